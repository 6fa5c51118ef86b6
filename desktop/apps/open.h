// Opening package windows: the instance is started when it does not run, a window of it is
// opened, and the package is told in an "open" notification which window it has and what it was
// opened with. The payload builder is shared with the tabs and the developer tools. A "close"
// notification follows when one of its windows has closed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/apps/env.h"
#include "desktop/apps/lifecycle.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::open {

// `open_named` with no agent name and no role.
orvex_engine::Task<Answer> open(env::AppsEnv& env, std::string package_id);
// `open_as` with no parameters and the reason "window".
orvex_engine::Task<Answer> open_named(std::optional<std::string> agent, std::optional<std::string> role,
                                      env::AppsEnv& env, std::string package_id);
// {"windowId", "appId", "delivered"}: started, window opened, "open" sent, waiting inbox messages
// handed over. Reasons: "window", "newTab", "script", "restore".
orvex_engine::Task<Answer> open_as(std::optional<std::string> agent, std::optional<std::string> role,
                                   std::optional<orvex_json::Value> params, env::AppsEnv& env, std::string package_id,
                                   std::string reason);
// The "open" notification: {"windowId", "mcp", "agent", "role", "roster", "cwd", "cwdTrusted",
// "isolation", "hostId", "reason", "params", "continuity"}.
orvex_json::Value open_payload(env::AppsEnv& env, std::string_view package_id, std::string_view window_id,
                               std::string_view reason, std::optional<orvex_json::Value> params);

// The folder the window's package works in, whether the person chose it, and the worktree
// isolation of the window's workspace ({"ok": true, "worktree", "branch"} or {"ok": false,
// "reason"}).
struct Folder {
  std::optional<std::string> cwd;
  bool trusted = false;
  std::optional<orvex_json::Value> isolation;
};
Folder folder_of(env::AppsEnv& env, std::string_view window_id);

}  // namespace orvex_apps::open

namespace orvex_apps {

// A package window closed: its annotation bindings forgotten, then "close" {"windowId"} sent to
// the instance serving the workspace (the default target without one). Nothing is started.
void notify_closed(env::AppsEnv& env, std::string_view package_id, std::string_view window_id,
                   std::optional<std::string> workspace_id);

}  // namespace orvex_apps
