// The pieces that give a computer batch its shape: the camelCase rewriting of argument keys (also
// applied by the entry to every computer command, so "window_id" and "windowId" mean the same),
// the action list, the summary that applies to each action, the entry each action leaves in the
// answer and the answer with its stop rule. The runner that uses them belongs to the router.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::batch {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The actions that only look, wait or move and so need no summary.
inline constexpr std::string_view kObservations[] = {"zoom",      "wait",       "scroll",
                                                     "mouseMove", "screenshot", "cursorPosition"};

// The name in lower camel case: each underscore is dropped and upper-cases the next character that
// is not one ("left_click" gives "leftClick", "mouse__move" "mouseMove", "_x" "X"); upper-casing
// is Unicode's full mapping, so one character may become several.
std::string camel(std::string_view name);

// An object with every key in camel case, and its "action" value too when that is a string;
// values are copied unchanged, nested ones included. Of two keys that meet after the rewrite the
// later value wins in the earlier one's place. Any other value is returned as it is.
orvex_json::Value normalise(const orvex_json::Value& value);

// The batch's "actions", each normalised. Fails with "invalid_args" when it is not a list or is
// empty. The elements are not looked at here.
Result<std::vector<orvex_json::Value>> actions_of(const orvex_json::Value& args);

// The summary that applies to the action: its own "actionSummary" when that is a text (checked,
// then kept as the running summary for the actions after it); none for an action that only
// observes; otherwise the running summary, and without one "action_summary_required".
Result<std::optional<std::string>> summary_for(const orvex_json::Value& action, std::optional<std::string>& running);

// One element of the answer's "results", and whether the action failed.
struct Entry {
  orvex_json::Value value;
  bool failed = false;
};

// A failure gives {"action", "index", "result": "error", "code", "message"}; an object answer gets
// "action" and "index" (set in place when it has them already); any other answer stays as it is.
Entry entry(std::size_t index, std::string_view action, const Result<orvex_json::Value>& result);

// {"result": "success" or "stopped", "results"}, and when stopped "stoppedAt": `index` and "next".
orvex_json::Value finish(std::vector<orvex_json::Value> entries, bool stopped, std::size_t index);

}  // namespace orvex_computer_use::computer::batch
