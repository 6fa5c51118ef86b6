// The browser commands at the dispatcher: the window-addressed ones (`browser.navigate` with a
// "windowId", `browser.reload`, `browser.history`, the quiet `browser.eval`, the element snapshot,
// locate and wait, the composed `browser.click` and `browser.type`), `viewer.show` and
// `system.surfaceEval`. Each decodes its arguments and calls the window manager, the agent page
// calls or the input operations with the core as host.
//
// Every other `browser.` name of the browser tool set (`orvex_browser::browser_parity::routed`),
// and `browser.navigate` whose arguments have no "windowId" key, goes with the caller and the raw
// arguments to the browser tools' dispatcher, whose answer is passed back unchanged.
//
// `browser.click` and `browser.type` act in stages: decode; in hard mode the caller's consent to
// real input (`ensure_consent`; a refusal is the answer and nothing is resolved or clicked); the
// target resolved once actionable (`browser_await_actionable`, the click's "timeoutMs" or 5000 ms
// for typing), its click point, and a highlight when it has a "ref"; then the click
// ({"clicked", "result"}), or for typing a click that gives the field focus, then a list's option
// chosen ({"into", "chosen"}), the text typed ({"into", "typed"}) or, for an empty text, one
// Backspace over the selected content ({"into", "cleared": true}). The first failing stage's error
// is the answer; a highlight already shown stays.
#pragma once

#include <vector>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::api {
class Core;
}

namespace orvex_desktop::browser_commands {

// The names of these commands, for the dispatcher's table.
std::vector<std::string_view> names();

// Whether the command goes to the browser tools' dispatcher: a routed name, or `browser.navigate`
// whose arguments have no "windowId" key (whatever they are otherwise).
bool to_browser_tools(std::string_view name, const orvex_json::Value& args);

// Runs the command; none when the name is not one of these.
orvex_engine::Task<std::optional<orvex_host::host::DispatchResult>> command(std::shared_ptr<api::Core> core,
                                                                           orvex_wm_types::caller::Caller caller,
                                                                           std::string name, orvex_json::Value args);

}  // namespace orvex_desktop::browser_commands
