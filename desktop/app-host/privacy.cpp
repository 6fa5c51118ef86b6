#include "desktop/app-host/privacy.h"

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>
#include <cstdint>
#include <expected>
#include <utility>
#include <vector>

#include "desktop/app-host/ctx.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "desktop/shared/text/moderation.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::privacy {

namespace {

using orvex_desktop_text::moderation::ModerationFinding;
using orvex_desktop_text::moderation::Options;
using orvex_desktop_text::privacy::PublicMode;
using orvex_json::Value;

// The UTF-16 offsets of a UTF-8 text's character boundaries, found in one walk.
class Utf16Offsets {
 public:
  explicit Utf16Offsets(std::string_view text) : units_(text.size() + 1, kNotBoundary) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return;  // more than a script string holds
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t at = 0;
    std::uint32_t units = 0;
    while (at < length) {
      units_[static_cast<std::size_t>(at)] = units;
      UChar32 c = 0;
      U8_NEXT(bytes, at, length, c);
      // An ill-formed sequence stands for one replacement character.
      units += c < 0 ? 1u : static_cast<std::uint32_t>(U16_LENGTH(c));
    }
    units_[text.size()] = units;
  }

  // The offset in code units; 0 for a byte offset inside a character or past the text.
  std::uint32_t of(std::size_t byte) const {
    if (byte >= units_.size() || units_[byte] == kNotBoundary) return 0;
    return units_[byte];
  }

 private:
  static constexpr std::uint32_t kNotBoundary = UINT32_MAX;
  std::vector<std::uint32_t> units_;
};

Value finding_json(const ModerationFinding& finding, const Utf16Offsets& offsets) {
  orvex_json::Object out;
  out.reserve(6);
  out.push_back("start", Value(static_cast<std::uint64_t>(offsets.of(finding.start))));
  out.push_back("end", Value(static_cast<std::uint64_t>(offsets.of(finding.end))));
  out.push_back("category", Value(std::string(finding.category)));
  out.push_back("source", orvex_json::to_value(finding.source));
  out.push_back("severity", orvex_json::to_value(finding.severity));
  out.push_back("label", Value(std::string(finding.label)));
  return Value(std::move(out));
}

}  // namespace

PublicMode current(env::AppHostEnv& host) { return host.settings().get()->privacy.mode(); }

std::string op_app_public_mode(env::AppHostEnv& host) { return orvex_json::to_json(current(host)); }

std::string op_app_redact(env::AppHostEnv& host, std::string_view text, bool always) {
  PublicMode mode = current(host);
  if (always) mode.on = true;
  return mode.redact(text);
}

std::string op_app_moderate_scan(std::string_view text, std::string_view options) {
  const Options chosen = orvex_json::from_text<Options>(options).value_or(Options{});
  const orvex_desktop_text::moderation::Scan scan = orvex_desktop_text::moderation::scan(text, chosen);
  orvex_json::Array findings;
  if (!scan.findings.empty()) {
    const Utf16Offsets offsets(text);
    findings.reserve(scan.findings.size());
    for (const ModerationFinding& finding : scan.findings) findings.push_back(finding_json(finding, offsets));
  }
  orvex_json::Object out;
  out.push_back("findings", Value(std::move(findings)));
  out.push_back("masked", Value(scan.text));
  return orvex_json::to_string(Value(std::move(out)));
}

void add_to(app_ext::Bodies& bodies) {
  bodies.sync("op_app_public_mode", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return orvex_v8::Value(op_app_public_mode(*call.state.get<AppCtx>()->env));
  });
  bodies.sync("op_app_redact", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return orvex_v8::Value(op_app_redact(*call.state.get<AppCtx>()->env, call.args.text(0), call.args.boolean(1)));
  });
  bodies.sync("op_app_moderate_scan", [](app_ext::Call& call) -> orvex_v8::OpResult {
    return orvex_v8::Value(op_app_moderate_scan(call.args.text(0), call.args.text(1)));
  });
}

}  // namespace orvex_app_host::privacy
