// The browser tool set's front door and its command bodies.
//
// `dispatch` receives every command of the set by its full name ("browser.find"), runs `batch`
// itself and hands every other verb to `run`, which decodes the verb's argument record and runs its
// body. Verbs are matched exactly (case-sensitive). The bodies of the page-reading and acting verbs
// (navigation, page reads, logs, forms, page JavaScript, GIFs, the computer tool) are not part of
// this build: they answer "unavailable" naming what is missing, after their arguments decoded.
#pragma once

#include <span>

#include <cstddef>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_browser::browser_parity {

using orvex_host::host::DispatchResult;
using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;

// A batch takes at most this many actions.
inline constexpr std::size_t kBatchLimit = 100;

// The body of one verb. `batch` is true for an action of `browser.batch`: the site check then
// refuses instead of asking. An unknown verb: "invalid_args" "wm.browser has no <verb>; see
// docs/browser.md for the list".
orvex_engine::Task<DispatchResult> run(Host& host, Caller caller, std::string verb, orvex_json::Value args,
                                       bool batch);

// A command of the set: the name loses one leading "browser." (a name longer than 7 bytes); "batch"
// runs the actions one by one, each vetted by `batch::refuse`, stopping at the first failure, and
// answers {"ok", "completed", ...} (a failed action is part of the answer, not an error of the
// command); anything else is `run` with the batch flag off.
orvex_engine::Task<DispatchResult> dispatch(Host& host, Caller caller, std::string name, orvex_json::Value args);

// The names the command dispatcher hands to `dispatch` whatever their arguments, in byte order;
// "browser.navigate" goes there too when its arguments have no "windowId".
bool routed(std::string_view name) noexcept;
// The names `routed` takes, in byte order.
std::span<const std::string_view> routed_names() noexcept;

}  // namespace orvex_browser::browser_parity
