#include "desktop/browser/browser_parity/args.h"

#include "libs/platform/json/number.h"
#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::args {

std::string TabRef::id() const {
  if (const auto* text = std::get_if<std::string>(&value)) return std::string(orvex_text::trim(*text));
  return "p" + std::to_string(std::get<std::uint64_t>(value));
}

}  // namespace orvex_browser::browser_parity::args

namespace orvex_json {

// A string first, then a whole number that fits 64 bits unsigned; a negative number, one with a
// fraction or an exponent ("-0" and "1e2" included), and every other kind but null fail alike.
bool Codec<orvex_browser::browser_parity::args::TabRef>::decode(Value&& v,
                                                                 orvex_browser::browser_parity::args::TabRef& out,
                                                                 Failure& f) {
  if (v.is_string()) {
    out.value = std::move(v.as_string());
    return true;
  }
  if (v.is_number()) {
    const NumberClass c = classify_number(v.number_text());
    if (c.kind == NumberClass::Unsigned) {
      out.value = c.u;
      return true;
    }
  }
  // A null (a step that left its tab out by writing null) is told as the other fields tell it.
  if (v.is_null()) return fail_type(f, v, kTabExpected);
  return f.at(v, Anchor::End, "data did not match any variant of untagged enum TabRef");
}

}  // namespace orvex_json
