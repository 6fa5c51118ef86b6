// What package code may call through the `wm` global, and how an admitted `app.wm` call reaches
// the command dispatcher.
//
// A package isolate's command policy is fixed when the isolate starts, from the manifest the
// person approved: the window and tab commands when `permissions.wm` is granted, the agent and
// inbox commands when the package declares an agent, the perf commands when `permissions.perf` is
// granted, and nothing else at all.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/env.h"
#include "desktop/app-host/offload.h"
#include "desktop/consent/task_policy.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::wm_policy {

// Granted with `permissions.wm` (true or a scope object).
inline constexpr std::array<std::string_view, 13> kWindowCommands{
    "window.list",   "tabs.list",     "tabs.activate",     "tabs.close",     "tabs.move",
    "window.move",   "window.resize", "window.setRect",    "window.focus",   "window.close",
    "workspace.current", "workspace.list", "system.viewport",
};
// Granted with an `agent` declaration.
inline constexpr std::array<std::string_view, 6> kAgentCommands{
    "agents.list", "agents.sendMessage", "agents.owed", "inbox.done", "inbox.failed", "inbox.defer",
};
// Granted with `permissions.perf`.
inline constexpr std::array<std::string_view, 11> kPerfCommands{
    "perf.ops",      "perf.traces",  "perf.trace",      "perf.live",   "perf.export",    "perf.settings",
    "perf.diagnose", "perf.overlay", "perf.setOverlay", "system.perf", "system.latency",
};

// The policy of the package isolate whose approved manifest is `manifest`: exactly the commands
// above that it is granted; no folders, hosts, uploads, origin or web search; the normal mode;
// lane `None`, with the first switch set and the second cleared.
orvex_policy::TaskPolicy isolate_policy(const orvex_wm_types::manifest::AppManifest& manifest);

}  // namespace orvex_app_host::wm_policy

namespace orvex_app_host::op_app_wm {

// Runs an admitted `app.wm` call: the command with its arguments through the environment's
// dispatcher, as the package `package_id`; its answer or error unchanged.
orvex_engine::Task<env::Result<orvex_json::Value>> call(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                        std::string command, orvex_json::Value args);

// Whether the approved manifest admits `command` through `app.wm`: one of the perf commands with
// `permissions.perf` granted, else one of the window commands with `permissions.wm` granted. Names
// are compared exactly. Refused with the coded "denied" error without `wm`, else with the plain
// error naming the command and the window commands.
std::expected<void, orvex_v8::OpError> admit(const orvex_wm_types::manifest::AppManifest& manifest,
                                             std::string_view command);

// What the script is answered once the call ended: the result's JSON text, or the plain error
// "<code>: <message>" of a failed command or of a call that did not finish (code "internal").
std::expected<std::string, orvex_v8::OpError> answer_of(offload::Ended<env::Result<orvex_json::Value>> ended);

// Gives `op_app_wm` its body: admitted, its arguments read as JSON (else the plain error
// "args must be JSON: " and the reader's message), traced, and dispatched off the isolate.
void add_to(app_ext::Bodies& bodies);

}  // namespace orvex_app_host::op_app_wm
