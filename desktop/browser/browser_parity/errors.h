// The errors the browser tools answer agents with. Each text names the object at fault and,
// where there is one, the next call to make; the agent reads it unchanged. Values given to the
// constructors (tab ids, refs, names) are placed into the text as they are: no trimming, quoting
// or escaping. Every constructor is pure and cannot fail.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "desktop/wm-types/error.h"

namespace orvex_browser::browser_parity::errors {

using orvex_wm_types::error::ApiError;

// The codes of the browser tools' own refusals, beside the shared ones of `error::code`.
namespace code {
inline constexpr std::string_view invalid_tab = "invalid_tab";
inline constexpr std::string_view stale_ref = "stale_ref";
inline constexpr std::string_view site_refused = "site_refused";
inline constexpr std::string_view native_picker_refused = "native_picker_refused";
inline constexpr std::string_view page_unresponsive = "page_unresponsive";
inline constexpr std::string_view dialog_refused = "dialog_refused";
}  // namespace code

// The error as the failure of a verb's result.
inline std::unexpected<ApiError> failed(ApiError error) { return std::unexpected(std::move(error)); }

// The tab id is not a member of the caller's tab group.
ApiError invalid_tab(std::string_view id);

// The element ref no longer names an element of the page.
ApiError stale_ref(std::string_view ref);

// Acting on the site needs the person's permission: `declined` when the person said no, else the
// site is not allowed yet and a batch step does not stop to ask.
ApiError site_refused(std::string_view subject, bool declined);

// The action would open the native file picker.
ApiError picker_refused();

// The tab's page gave no answer to read yet (a null answer of a page script).
ApiError not_ready(std::string_view name);

// The tab's page did not answer a page script; `detail` says how.
ApiError unresponsive(std::string_view name, std::string_view detail);

// The script calls a JavaScript dialog (alert, confirm, prompt ...).
ApiError dialog_refused(std::string_view dialog);

// An argument a verb needs was not given: "<who> needs <what>", for example who = "wait" and
// what = "a duration".
ApiError missing(std::string_view what, std::string_view who);

}  // namespace orvex_browser::browser_parity::errors
