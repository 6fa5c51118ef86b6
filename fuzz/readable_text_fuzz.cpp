// The readable text of any bytes, as `web.fetch` makes it of a downloaded page. It never crashes or
// trips a sanitizer, whatever the nesting; the text is valid UTF-8, trimmed as a whole and line by
// line, with no carriage return and never two empty lines in a row.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "desktop/browser/web/web.h"
#include "libs/platform/text/utf8_check.h"
#include "libs/platform/text/white_space.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)orvex_browser::web::looks_like_html(bytes);
  const std::string text = orvex_browser::web::readable_text(bytes);
  orvex_text::Utf8Check utf8;
  utf8.feed(text);
  check(utf8.valid());
  check(orvex_text::trim(text) == text);
  check(text.find('\r') == std::string::npos);
  check(text.find("\n\n\n") == std::string::npos);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    check(orvex_text::trim(line) == line);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return 0;
}
