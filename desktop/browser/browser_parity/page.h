// The small functions around the scripts the browser tools run in a page. Every verb that reads
// or changes a page calls one method of the page bridge that the window registry injects into
// content web views as `window.__wmParity`, and reads the method's answer: null when the bridge
// is not (yet) in the page, an object with a string "error" when the page refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/browser/browser_parity/args.h"
#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity::page {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;

using orvex_wm_types::error::ApiError;

// At most this many matches of the "find" verb reach the agent.
inline constexpr std::size_t kMatchLimit = 20;

// The body of a function that calls the bridge's `method` with `args` and returns its answer, or
// null when the page has no bridge:
// "const p = window.__wmParity; return p ? p.<method>.apply(p, <args as one compact JSON array>) : null".
// The method is one of the bridge's own names, placed as it is.
std::string script(std::string_view method, const orvex_json::Array& args);

// The refusal a bridge answer carries: none unless its "error" member is a string. "stale_ref"
// gives `errors::stale_ref` with the answer's "ref" (or "that ref"); any other code gives an error
// of that code with the answer's "message" (or "the page refused the call").
std::optional<ApiError> page_error(const orvex_json::Value& answer);

// Members of a bridge answer: whether the member is the boolean true, and the member as a number
// (none when it is missing or no number).
bool is_true(const orvex_json::Value& answer, std::string_view key);
std::optional<double> number_at(const orvex_json::Value& answer, std::string_view key);

// Whether the window shows no page yet: it is not found, or its address is missing, empty or
// exactly "about:blank".
bool is_blank(orvex_host::host::Host& host, std::string_view id);

// The "find" verb's answer from the page's: {"tabId", "matches": the first 20, "total"}, with a
// "message" when nothing matched or when more matched than are kept.
orvex_json::Value limit_matches(std::string_view tab_id, std::string_view query, const orvex_json::Value& answer);

// ---- reaching a tab's page ----

// The window id of a tab of the caller's group (`group::resolve`), after the site check
// (`site::check`, which does not ask inside a batch). Does not load the page.
orvex_engine::Task<std::expected<std::string, ApiError>> reach(Host& host, Caller caller, bool batch,
                                                               args::TabRef ref);

// Makes sure the tab's page exists and has loaded: at once when its content view is live, else
// the off-screen build and wait (at most 10 s).
orvex_engine::Task<std::expected<void, ApiError>> ensure_live(Host& host, std::string window_id);

// One function of the page bridge, with its arguments: `ensure_live`, then `eval` of `script`.
// A null answer: the bridge is not in the page (`errors::not_ready`); an answer with a string
// "error": `page_error`; else the answer unchanged.
orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> call(Host& host, std::string window_id,
                                                                    std::string function, orvex_json::Array args);

// The script's value in the window's content view, run without a user gesture; null when it gives
// none. A time-out becomes `errors::unresponsive`; other errors pass unchanged.
orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> eval(Host& host, std::string window_id,
                                                                    std::string script);

}  // namespace orvex_browser::browser_parity::page
