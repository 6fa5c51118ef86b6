// What the package system asks of the program around it: the one interface through which the
// package lifecycle (and through it the package services, runtime, store and developer tools)
// reaches the core's shared objects, the window registry, tabs, workspaces, agents, delivery,
// privacy and tracing. The core implements it once; package code holds it as a shared reference
// and never holds the core.
//
// A table of operations without data. Every operation may be called from any task or isolate
// thread; `spawn` and `seeded` answer a task to await, the rest answer at once. A missing window,
// workspace or package gives the empty answer (none, false, zero, an empty list), or an error
// where the answer says so. The window-registry operations copy under the registry's lock and hand
// out nothing that points into it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/apps/running.h"
#include "desktop/host/blobs.h"
#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/tabs/ops.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/workspaces/isolation.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

// The developer tools' rings and loop state: they come with the developer tools.
namespace orvex_apps::dev {
class ErrorLog;
class LogLog;
}  // namespace orvex_apps::dev
namespace orvex_apps::dev_loop {
class DevState;
}  // namespace orvex_apps::dev_loop

namespace orvex_apps::env {

// The coding agent shown in a window, as far as a package needs it.
struct WindowAgent {
  orvex_agents::Instance identity;  // the running agent, for its roster
  std::optional<std::string> name;
  std::optional<std::string> role;
  friend bool operator==(const WindowAgent&, const WindowAgent&) = default;
};

class AppsEnv {
 public:
  using Host = orvex_host::host::Host;
  using ApiError = orvex_wm_types::error::ApiError;
  using AppManifest = orvex_wm_types::manifest::AppManifest;
  using Workspace = orvex_desktop_model::Workspace;
  using WindowInfo = orvex_desktop_model::WindowInfo;
  using InputTarget = orvex_tabs::windows::tabs::ops::InputTarget;
  using Gate = orvex_workspaces::workspaces::isolation::Gate;
  using Passed = orvex_workspaces::workspaces::isolation::Passed;
  using Spawned = std::expected<std::shared_ptr<running::RunningApp>, ApiError>;

  virtual ~AppsEnv() = default;

  // ---- the core's shared objects ----
  // The core, for what this interface does not carry (settings, the application handle).
  virtual Host& host() = 0;
  // The one registry of running instances of the process.
  virtual AppRegistry& apps() = 0;
  // The developer tools' error ring and console ring; null while the build has no developer tools.
  virtual dev::ErrorLog* app_errors() = 0;
  virtual dev::LogLog* app_logs() = 0;
  // An owning handle to this environment, for background tasks and isolate threads. Never null.
  virtual std::shared_ptr<AppsEnv> env_arc() = 0;
  virtual orvex_host::events::EventBus& bus() = 0;
  virtual orvex_host::blobs::BlobStore& blobs() = 0;

  // ---- isolates ----
  // Starts the package's isolate on a thread of its own and answers its instance once the isolate
  // is ready. The caller registers it.
  virtual orvex_engine::Task<Spawned> spawn(AppManifest manifest, std::filesystem::path folder,
                                            std::optional<Workspace> workspace, std::string key) = 0;
  // Nothing when the package's entry script reads and transpiles, else why not: "not_found"
  // "cannot read entry ..." or "transpile_error" with the transpiler's message.
  virtual std::expected<void, ApiError> check_entry(const AppManifest& manifest,
                                                    const std::filesystem::path& folder) = 0;
  // The developer loop's state: one object for the whole process, whichever environment asks.
  // Never null.
  virtual dev_loop::DevState* dev_state();
  // {"windowId", "hostId", "caller"} of a package command: the window or tab it is about and its
  // host window; `caller` when given, else the caller of the current task, else "core". None
  // without a window registry.
  virtual std::optional<orvex_json::Value> command_ctx(std::string_view package_id, const orvex_json::Value& args,
                                                       std::optional<std::string> caller) = 0;
  // Closes every terminal in `ptys` and marks the list closed.
  virtual void release_ptys(running::Ptys& ptys) = 0;
  virtual bool pty_alive(std::string_view pty_id) = 0;
  virtual bool socket_held_by(std::string_view package_id) = 0;
  virtual bool browser_views_open(std::string_view package_id) = 0;
  virtual void forget_annotations(std::string_view window_id) = 0;
  virtual void forget_hook_token(std::string_view package_id, std::string_view hook_token) = 0;
  // Ends once the first-run seeding of the shipped packages is over (at once when it is).
  virtual orvex_engine::Task<void> seeded() = 0;

  // ---- windows and tabs ----
  // Every window record, tabs included.
  virtual std::vector<WindowInfo> windows() = 0;
  virtual std::optional<WindowInfo> window(std::string_view window_id) = 0;
  // The restore value the package stored for the tab.
  virtual std::optional<orvex_json::Value> tab_restore(std::string_view window_id) = 0;
  // A tab answers its host's workspace.
  virtual std::optional<std::string> workspace_of_window(std::string_view window_id) = 0;
  virtual std::vector<std::string> windows_of_app(std::string_view package_id) = 0;
  // The record of the top-level window hosting it (itself when top-level).
  virtual std::optional<WindowInfo> host_of(std::string_view window_id) = 0;
  virtual std::optional<std::string> top_level_id(std::string_view window_id) = 0;
  // Where a text input to the package goes, resolved like `command_ctx`.
  virtual std::expected<InputTarget, ApiError> input_target(std::string_view package_id,
                                                            std::optional<std::string_view> window_id) = 0;
  // Opens the package's window (in the workspace the window registry chooses, or in `workspace_id`
  // without switching to it) and answers its id.
  virtual std::expected<std::string, ApiError> open_app_window(const AppManifest& manifest,
                                                               std::optional<std::string> agent,
                                                               std::optional<std::string> role) = 0;
  virtual std::expected<std::string, ApiError> open_app_window_in(const AppManifest& manifest,
                                                                  std::optional<std::string> agent,
                                                                  std::optional<std::string> role,
                                                                  std::string workspace_id) = 0;
  // A window already gone is no error.
  virtual void close_window(std::string_view window_id) = 0;
  virtual void reload_content(std::string_view window_id) = 0;
  // The home workspace of the package's sticky window.
  virtual std::optional<std::string> home_of_app(std::string_view package_id) = 0;

  // ---- workspaces ----
  // The active workspace, else the first (made active), else a new one.
  virtual std::optional<Workspace> active_or_default() = 0;
  virtual std::optional<std::string> active_workspace_id() = 0;
  virtual std::expected<Workspace, ApiError> workspace(std::string_view workspace_id) = 0;
  // Before a coding agent starts for the workspace (its git facts as read now): whether the
  // workspace is a linked worktree the agent may work in, and on which branch. Runs git.
  virtual Gate isolation(const Workspace& workspace) = 0;
  // Once the agent runs in the terminal `terminal_id`: nothing when its working folder lies inside
  // the gate's worktree on the gate's branch, else what is wrong. Runs git.
  virtual std::optional<std::string> confirm_isolated_launch(const Passed& passed, std::string_view terminal_id) = 0;
  // The workspace with the live git facts of its sources.
  virtual std::expected<Workspace, ApiError> enriched_workspace(std::string_view workspace_id) = 0;
  // The workspace holding the current package's folder, else the active one, with live facts.
  virtual std::optional<Workspace> workspace_for_app() = 0;

  // ---- agents and delivery ----
  // How many waiting inbox messages went to the package now that it runs. The hand-over blocks on
  // the task database: the task runs it on a blocking worker.
  virtual orvex_engine::Task<std::size_t> deliver_pending(std::string package_id) = 0;
  // How many messages the stopped run ("run-<n>") held and gave back to the queue.
  virtual std::size_t handler_stopped(std::string_view run_id) = 0;
  virtual void replay_card(std::string_view window_id) = 0;
  virtual std::optional<WindowAgent> agent_of_window(std::string_view window_id) = 0;
  // The other agents this one can reach, as text for its instructions.
  virtual std::optional<std::string> roster_for(const WindowAgent& agent) = 0;
  // The continuity record kept for the window's agent through a restart, or null.
  virtual orvex_json::Value continuity_for_window(std::string_view window_id) = 0;
  // The MCP servers the package's agent gets.
  virtual orvex_json::Value mcp_for_agent(std::string_view package_id, std::optional<std::string> agent) = 0;

  // ---- privacy and tracing ----
  // The text with private names hidden while public mode is on.
  virtual std::string redact(std::string_view text) = 0;
  virtual void deliver_privacy_to_window(std::string_view window_id) = 0;
  // The answer to a package's request to show what public mode hides for a while.
  virtual orvex_json::Value revealed(std::string_view package_id) = 0;
  // One entry of the process's trace ring.
  virtual void trace(std::string_view kind, std::string_view event, const orvex_json::Value& detail) = 0;

  // ---- package links ----
  // A package folder was linked for development (`flow`: by the package flow, which may link from
  // outside the workspace's sources) or unlinked: the active workspace records it, or every
  // workspace forgets it.
  virtual void package_linked(Host& host, std::string_view package_id, const std::filesystem::path& path,
                              bool flow) = 0;
  virtual void package_unlinked(Host& host, std::string_view package_id) = 0;
};

}  // namespace orvex_apps::env
