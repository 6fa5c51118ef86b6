// The package system's environment as the wiring serves it: the core's registry, bus and blobs,
// the window registry's records and the tab layer's answers, the workspaces, the terminals, the
// delivery ledger, public mode and the trace log; the coding agents' launch gate and running check
// of the workspaces, and the package developer tools' link notices.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/mcp-server/proxy.h"
#include "desktop/agents/card.h"
#include "desktop/agents/restore.h"
#include "desktop/agents/summary.h"
#include "desktop/app-host/isolate.h"
#include "desktop/app-host/pty.h"
#include "desktop/app-host/scripts.h"
#include "desktop/app-host/socket.h"
#include "desktop/app-host/tabs.h"
#include "desktop/canvas/sticky.h"
#include "desktop/consent/public_mode.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/ports.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/tabs/ops.h"
#include "desktop/windows/api.h"
#include "desktop/windows/app_window.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/isolation.h"
#include "desktop/workspaces/packages.h"
#include "desktop/workspaces/queries.h"
#include "desktop/workspaces/records.h"
#include "desktop/workspaces/setup.h"

namespace orvex_desktop::wiring {

namespace isolation = orvex_workspaces::workspaces::isolation;
namespace wins = orvex_windows::windows;
namespace workspaces = orvex_workspaces::workspaces;
using orvex_wm_types::error::ApiError;

std::shared_ptr<api::Core> Wired::held_core() {
  if (std::shared_ptr<api::Core> core = core_.lock()) return core;
  std::lock_guard lock(stand_in_mu_);
  if (!stand_in_) {
    std::fputs("[orvex-desktop] core handle requested during shutdown\n", stderr);
    stand_in_ = api::Core::new_arc();
  }
  return stand_in_;
}

Wired::Host& Wired::host() { return *held_core(); }

orvex_apps::AppRegistry& Wired::apps() { return held_core()->app_registry(); }

std::shared_ptr<orvex_apps::env::AppsEnv> Wired::env_arc() {
  std::shared_ptr<api::Core> core = held_core();
  auto* env = orvex_host::host::state<std::shared_ptr<orvex_apps::env::AppsEnv>>(*core);
  // Shares the core's ownership: the core lives as long as the handle.
  return std::shared_ptr<orvex_apps::env::AppsEnv>(core, env != nullptr && *env ? env->get() : this);
}

orvex_host::events::EventBus& Wired::bus() { return held_core()->bus(); }

orvex_host::blobs::BlobStore& Wired::blobs() { return held_core()->blobs(); }

orvex_engine::Task<Wired::Spawned> Wired::spawn(AppManifest manifest, std::filesystem::path folder,
                                                std::optional<Workspace> workspace, std::string key) {
  // The isolate holds the core as its environment, sharing the core's ownership.
  std::shared_ptr<api::Core> core = held_core();
  auto* held = orvex_host::host::state<std::shared_ptr<orvex_app_host::env::AppHostEnv>>(*core);
  std::shared_ptr<orvex_app_host::env::AppHostEnv> env(core, held != nullptr && *held ? held->get() : this);
  return orvex_app_host::spawn(std::move(env), std::move(manifest), std::move(folder), std::move(workspace),
                               std::move(key));
}

std::expected<void, Wired::ApiError> Wired::check_entry(const AppManifest& manifest,
                                                        const std::filesystem::path& folder) {
  return orvex_app_host::scripts::check_entry(manifest, folder);
}

std::optional<orvex_json::Value> Wired::command_ctx(std::string_view package_id, const orvex_json::Value& args,
                                                    std::optional<std::string> caller) {
  std::shared_ptr<api::Core> core = held_core();
  // Given none, the caller is whoever the running command was called by ("core" when none is set).
  return orvex_tabs::windows::tabs::ops::command_ctx(*core, package_id, args,
                                                     caller ? *caller : orvex_app_host::tabs::caller());
}

void Wired::release_ptys(orvex_apps::running::Ptys& ptys) { orvex_app_host::pty::release(*this, ptys); }

bool Wired::pty_alive(std::string_view pty_id) { return held_core()->terminals().has(pty_id); }

bool Wired::socket_held_by(std::string_view package_id) { return orvex_app_host::socket::held_by(package_id); }

bool Wired::browser_views_open(std::string_view package_id) {
  std::shared_ptr<api::Core> core = held_core();
  // The views a package opens through `app.browser` are its own, whichever window asked.
  if (orvex_windows::opening::app_browser_views_open(*core, package_id)) return true;
  for (const std::string& window : wins::windows_of_app(*core, package_id)) {
    if (orvex_windows::opening::app_browser_views_open(*core, window)) return true;
  }
  return false;
}

orvex_engine::Task<void> Wired::seeded() { return orvex_workspaces::setup::background::seeded(); }

std::vector<Wired::WindowInfo> Wired::windows() {
  std::shared_ptr<api::Core> core = held_core();
  wins::StateLock state = orvex_windows::api::win_state(*core);
  if (!state) return {};
  return state->windows;
}

std::optional<Wired::WindowInfo> Wired::window(std::string_view window_id) {
  std::shared_ptr<api::Core> core = held_core();
  std::expected<WindowInfo, ApiError> found = wins::find_window(*core, window_id);
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<orvex_json::Value> Wired::tab_restore(std::string_view window_id) {
  std::shared_ptr<api::Core> core = held_core();
  wins::StateLock state = orvex_windows::api::win_state(*core);
  if (!state) return std::nullopt;
  return state->tab_restore_of(window_id);
}

std::optional<std::string> Wired::workspace_of_window(std::string_view window_id) {
  return wins::workspace_of_window(*held_core(), window_id);
}

std::vector<std::string> Wired::windows_of_app(std::string_view package_id) {
  return wins::windows_of_app(*held_core(), package_id);
}

std::optional<Wired::WindowInfo> Wired::host_of(std::string_view window_id) {
  std::shared_ptr<api::Core> core = held_core();
  wins::StateLock state = orvex_windows::api::win_state(*core);
  if (!state) return std::nullopt;
  const WindowInfo* hosting = wins::tabs::host_of(*state, window_id);
  if (hosting == nullptr) return std::nullopt;
  return *hosting;
}

std::optional<std::string> Wired::top_level_id(std::string_view window_id) {
  return wins::tabs::top_level_id(*held_core(), window_id);
}

std::expected<Wired::InputTarget, ApiError> Wired::input_target(std::string_view package_id,
                                                                std::optional<std::string_view> window_id) {
  return orvex_tabs::windows::tabs::ops::input_target(*held_core(), package_id, window_id);
}

std::expected<std::string, ApiError> Wired::open_app_window(const AppManifest& manifest,
                                                            std::optional<std::string> agent,
                                                            std::optional<std::string> role) {
  return orvex_windows::opening::app_window::open_app_window(*held_core(), manifest, std::move(agent), std::move(role));
}

std::expected<std::string, ApiError> Wired::open_app_window_in(const AppManifest& manifest,
                                                               std::optional<std::string> agent,
                                                               std::optional<std::string> role,
                                                               std::string workspace_id) {
  return orvex_windows::opening::app_window::open_app_window_in(*held_core(), manifest, std::move(agent),
                                                                std::move(role), std::move(workspace_id));
}

void Wired::close_window(std::string_view window_id) { (void)wins::close_window(*held_core(), window_id); }

void Wired::reload_content(std::string_view window_id) { wins::reload_content(*held_core(), window_id); }

std::optional<std::string> Wired::home_of_app(std::string_view package_id) {
  return orvex_canvas::windows::sticky::home_of_app(*held_core(), package_id);
}

std::optional<Wired::Workspace> Wired::active_or_default() {
  auto found = workspaces::active_or_default(*held_core());
  if (!found) return std::nullopt;
  return std::move(*found);
}

std::optional<std::string> Wired::active_workspace_id() { return workspaces::active_id(*held_core()); }

std::expected<Wired::Workspace, ApiError> Wired::workspace(std::string_view workspace_id) {
  std::optional<Workspace> found = workspaces::get(*held_core(), workspace_id);
  if (!found) return std::unexpected(ApiError("not_found", "no workspace " + std::string(workspace_id)));
  return std::move(*found);
}

Wired::Gate Wired::isolation(const orvex_desktop_model::Workspace& workspace) {
  return isolation::launch_gate(workspace);
}

std::optional<std::string> Wired::confirm_isolated_launch(const Passed& passed, std::string_view terminal_id) {
  return isolation::confirm_running(passed, held_core()->terminals().cwd_of(terminal_id));
}

std::expected<Wired::Workspace, ApiError> Wired::enriched_workspace(std::string_view workspace_id) {
  std::optional<Workspace> found = workspaces::enriched_one(*held_core(), workspace_id);
  if (!found) return std::unexpected(ApiError("not_found", "no workspace " + std::string(workspace_id)));
  return std::move(*found);
}

std::optional<Wired::Workspace> Wired::workspace_for_app() {
  auto found = workspaces::active_or_default_for_app(*held_core());
  if (!found) return std::nullopt;
  return std::move(*found);
}

orvex_engine::Task<std::size_t> Wired::deliver_pending(std::string package_id) {
  std::shared_ptr<api::Core> core = held_core();
  auto deliver = [core = std::move(core), package_id = std::move(package_id)] {
    return core->deliver_pending(package_id);
  };
  co_return co_await orvex_engine::blocking(std::move(deliver));
}

std::size_t Wired::handler_stopped(std::string_view run_id) {
  return held_core()->delivery_state().deliveries.handler_stopped(run_id);
}

std::optional<orvex_apps::env::WindowAgent> Wired::agent_of_window(std::string_view window_id) {
  for (orvex_agents::Instance& instance : held_core()->all_instances()) {
    if (instance.window_id != window_id) continue;
    std::optional<std::string> name = instance.name;
    std::optional<std::string> role = instance.role;
    return orvex_apps::env::WindowAgent{std::move(instance), std::move(name), std::move(role)};
  }
  return std::nullopt;
}

void Wired::replay_card(std::string_view window_id) { orvex_agents::card::replay(*held_core(), window_id); }

std::optional<std::string> Wired::roster_for(const orvex_apps::env::WindowAgent& agent) {
  const std::string& name = agent.name ? *agent.name : agent.identity.name;
  return orvex_agents::roster::roster_for(*held_core(), name);
}

orvex_json::Value Wired::continuity_for_window(std::string_view window_id) {
  std::optional<orvex_json::Value> restore = orvex_agents::continuity::for_window(*held_core(), window_id);
  return restore ? std::move(*restore) : orvex_json::Value();
}

orvex_json::Value Wired::mcp_for_agent(std::string_view package_id, std::optional<std::string> agent) {
  std::shared_ptr<api::Core> core = held_core();
  if (!core) return orvex_json::Value();
  return orvex_mcp_server::proxy::for_agent(*core, package_id,
                                            agent ? std::optional<std::string_view>(*agent) : std::nullopt);
}

std::string Wired::redact(std::string_view text) {
  std::shared_ptr<orvex_consent::workbench::Workbench> wb = held_core()->workbench();
  if (!wb) return std::string(text);
  return orvex_consent::privacy::for_display(*wb, text);
}

void Wired::deliver_privacy_to_window(std::string_view window_id) {
  std::shared_ptr<orvex_consent::workbench::Workbench> wb = held_core()->workbench();
  if (wb) orvex_consent::privacy::deliver_to_window(*wb, std::string(window_id));
}

orvex_json::Value Wired::revealed(std::string_view package_id) {
  std::shared_ptr<orvex_consent::workbench::Workbench> wb = held_core()->workbench();
  if (!wb) return orvex_json::Value(orvex_json::Object{{"revealed", orvex_json::Value(false)}});
  return orvex_consent::privacy::revealed(*wb, std::string(package_id));
}

void Wired::trace(std::string_view kind, std::string_view event, const orvex_json::Value& detail) {
  held_core()->trace_log().record(ports::leak(kind), ports::leak(event), detail);
}

void Wired::package_linked(Host& host, std::string_view package_id, const std::filesystem::path& path, bool flow) {
  if (core_of(host) == nullptr) return;
  (void)orvex_workspaces::packages::record(host, package_id, path, flow);
}

void Wired::package_unlinked(Host& host, std::string_view package_id) {
  if (core_of(host) == nullptr) return;
  (void)orvex_workspaces::packages::forget(host, package_id);
}

}  // namespace orvex_desktop::wiring
