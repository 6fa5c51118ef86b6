#include "desktop/computer-use/computer/summary.h"

#include <algorithm>
#include <array>

#include "desktop/shared/text/privacy.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_computer_use::computer::summary {

namespace {

namespace privacy = orvex_desktop_text::privacy;

constexpr std::string_view kRequired =
    "actionSummary is required on acting calls: a few words stating the effect, for example \"Opens the Filters "
    "menu\" or \"Submits the search form\"";
constexpr std::string_view kSecret =
    "actionSummary looks like it contains a secret (a key, token, password or card number). It is shown on screen "
    "and kept in the audit log: state the effect only, for example \"Signs in to the dashboard\"";

constexpr std::array<privacy::Category, 2> kScanned{privacy::Category::Secrets, privacy::Category::Financial};
// The financial findings that refuse a summary; amounts of money do not.
constexpr std::array<std::string_view, 2> kRefusedLabels{"[account hidden]", "[card hidden]"};

// Unicode general category Cc.
bool control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::string spaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto [c, length] = orvex_json::decode_utf8_at(text, at);
    if (control(c)) {
      out += ' ';
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

bool secret_like(std::string_view text) {
  return std::ranges::any_of(privacy::redact::find(text, privacy::Strictness::Standard, kScanned),
                             [](const privacy::PrivateSpan& found) {
                               return found.category == privacy::Category::Secrets ||
                                      std::ranges::find(kRefusedLabels, found.label) != kRefusedLabels.end();
                             });
}

}  // namespace

Result<std::string> validate(std::optional<std::string_view> summary) {
  const std::string_view trimmed = summary ? orvex_text::trim(*summary) : std::string_view();
  if (trimmed.empty()) return std::unexpected(ApiError(code::action_summary_required, kRequired));
  std::string cleaned = spaced(trimmed);
  if (const std::size_t chars = orvex_json::utf8_length(cleaned); chars > kMaxChars) {
    return std::unexpected(ApiError(code::invalid_action_summary, "actionSummary is " + std::to_string(chars) +
                                                                      " characters; keep it to a few words (at most " +
                                                                      std::to_string(kMaxChars) +
                                                                      ") stating the effect"));
  }
  if (secret_like(cleaned)) return std::unexpected(ApiError(code::invalid_action_summary, kSecret));
  return cleaned;
}

}  // namespace orvex_computer_use::computer::summary
