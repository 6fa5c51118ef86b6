// Whether a caller may use real input at all, whether the display lets this program post it, and
// whether the person has said yes.
//
// Only the system assistant and her tasks may ask to drive the real pointer and keyboard
// (`guard::real_input`). Real input needs an X11 display whose server offers XTEST; without one
// the person is shown a notice (no permission card) and the caller is told to stay with page
// input. Consent is a literal grant of the capability "input" for the caller's consent subject in
// the active workspace: a stored grant lets the action through; otherwise a permission card asks
// the person, and an approval is kept with the scope they chose.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::input {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

// The capability word of real input in grants and on the card.
inline constexpr std::string_view kInputCapability = "input";
// What the card says the consent is for.
inline constexpr std::string_view kConsentReason = "drive the keyboard and mouse as real hardware input";

// "synthetic keyboard & mouse for " and, for the grant requester "system" (the assistant and her
// tasks), the name the assistant goes by now (`guard::assistant_name`), else the requester itself.
std::string input_subject(Host& host, std::string_view requester);

// In order: `guard::real_input`, `os_ready::check`, then a stored literal "input" grant for the
// caller's subject in the active workspace (for the assistant, one given under any name it goes
// by: consent to one of its personas holds for the others), else the person's answer on a card
// (suggesting once,
// session and workspace). An approval records the grant with the chosen scope (once when none is
// named); a refusal records the denial; either refusal, and a card nobody answered or that was
// withdrawn (which records nothing), is "permission_denied".
orvex_engine::Task<std::expected<void, ApiError>> ensure_consent(Host& host, Caller caller);

// Revokes the caller's session-scoped "input" grants of exactly its subjects (the assistant's under
// every name it goes by); answers how many.
std::size_t clear_session_consent(Host& host, const Caller& caller);

namespace os_ready {

// The texts of the notice and of the refusal when the display takes no real input.
inline constexpr std::string_view kNoticeCapability = "notice.accessibility";
inline constexpr std::string_view kNoticeSubject = "full-screen control";
inline constexpr std::string_view kNoticeTitleTail = " needs full-screen control, which this display does not allow";
inline constexpr std::string_view kNoticeExcludes =
    "Start Orvex on an X11 display whose server offers the XTEST extension, then ask again. Nothing was clicked or "
    "typed.";
inline constexpr std::string_view kNotGrantedMessage =
    "This display does not let Orvex post real input (it needs an X11 display whose server offers the XTEST "
    "extension), so full-screen control cannot work, and the person was not asked to approve it. They have been "
    "shown a notice: start Orvex on an X11 display whose server offers the XTEST extension, then ask again. Until "
    "then stay in background mode.";

// Passes when real input can be posted now. Otherwise sends the person a notice without waiting
// (capability "notice.accessibility", titled after the caller's address) and fails with
// "not_granted".
std::expected<void, ApiError> check(Host& host, std::string_view address);

}  // namespace os_ready

}  // namespace orvex_computer_use::input
