// The check of the "actionSummary" that every acting computer call carries: a few words stating
// the effect, shown on screen while the agent acts and kept in the audit log, so it must be short
// and must not carry a secret.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_computer_use::computer::summary {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The most characters (Unicode scalar values) a summary may have.
inline constexpr std::size_t kMaxChars = 160;

namespace code {
inline constexpr std::string_view action_summary_required = "action_summary_required";
inline constexpr std::string_view invalid_action_summary = "invalid_action_summary";
}  // namespace code

// The summary trimmed of white space, each control character in it replaced by one space.
// Refused with "action_summary_required" when missing or blank, and with "invalid_action_summary"
// when longer than `kMaxChars` or when the privacy finder sees a key, token, account or card
// number in it (amounts and e-mail addresses pass). The text must be valid UTF-8.
Result<std::string> validate(std::optional<std::string_view> summary);

}  // namespace orvex_computer_use::computer::summary
