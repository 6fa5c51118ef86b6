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

#include "desktop/app-host/env.h"
#include "desktop/consent/task_policy.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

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

}  // namespace orvex_app_host::op_app_wm
