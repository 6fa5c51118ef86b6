// An `AppsEnv` for tests of the package system: a real registry, event bus and blob store, a
// `FakeHost`, and every other operation a stub the test sets (each `std::function` member below;
// an unset one gives the empty answer: none, false, zero, an empty list, JSON null, nothing done).
// The operations that change something are also recorded, in order, in `calls`.
//
//   auto env = orvex_testing::FakeAppsEnv::make();
//   env->on_window = [](std::string_view id) { return orvex_desktop_model::WindowInfo{...}; };
//   env->on_spawn = [](auto manifest, auto, auto, auto) -> orvex_engine::Task<Spawned> { ... };
//
// The stubs are set before the code under test runs; the recording is safe from any thread.
// Header only.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/wm-types/error.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_testing {

// The fake over `Base`: the package environment itself, or an interface that extends it (the
// package host's environment, libs/testing/fake_app_host_env.h).
template <class Base>
class BasicFakeAppsEnv : public Base, public std::enable_shared_from_this<BasicFakeAppsEnv<Base>> {
 public:
  using AppsEnv = orvex_apps::env::AppsEnv;
  using Host = AppsEnv::Host;
  using ApiError = AppsEnv::ApiError;
  using AppManifest = AppsEnv::AppManifest;
  using Workspace = AppsEnv::Workspace;
  using WindowInfo = AppsEnv::WindowInfo;
  using InputTarget = AppsEnv::InputTarget;
  using Gate = AppsEnv::Gate;
  using Passed = AppsEnv::Passed;
  using Spawned = AppsEnv::Spawned;
  using WindowAgent = orvex_apps::env::WindowAgent;
  template <class T>
  using Fn = std::function<T>;

  static std::shared_ptr<BasicFakeAppsEnv> make() { return std::make_shared<BasicFakeAppsEnv>(); }

  // ---- what the environment answers ----
  std::shared_ptr<FakeHost> fake_host = FakeHost::make();
  orvex_apps::AppRegistry registry;
  orvex_host::blobs::BlobStore blob_store;
  // The developer rings `app_errors` and `app_logs` answer; none until the test hands them in.
  orvex_apps::dev::ErrorLog* error_log = nullptr;
  orvex_apps::dev::LogLog* console_log = nullptr;

  Fn<orvex_engine::Task<Spawned>(AppManifest, std::filesystem::path, std::optional<Workspace>, std::string)> on_spawn;
  Fn<std::expected<void, ApiError>(const AppManifest&, const std::filesystem::path&)> on_check_entry;
  Fn<std::optional<orvex_json::Value>(std::string_view, const orvex_json::Value&, std::optional<std::string>)>
      on_command_ctx;
  Fn<void(orvex_apps::running::Ptys&)> on_release_ptys;
  Fn<bool(std::string_view)> on_pty_alive;
  Fn<bool(std::string_view)> on_socket_held_by;
  Fn<bool(std::string_view)> on_browser_views_open;
  Fn<orvex_engine::Task<void>()> on_seeded;
  Fn<std::vector<WindowInfo>()> on_windows;
  Fn<std::optional<WindowInfo>(std::string_view)> on_window;
  Fn<std::optional<orvex_json::Value>(std::string_view)> on_tab_restore;
  Fn<std::optional<std::string>(std::string_view)> on_workspace_of_window;
  Fn<std::vector<std::string>(std::string_view)> on_windows_of_app;
  Fn<std::optional<WindowInfo>(std::string_view)> on_host_of;
  Fn<std::optional<std::string>(std::string_view)> on_top_level_id;
  Fn<std::expected<InputTarget, ApiError>(std::string_view, std::optional<std::string_view>)> on_input_target;
  Fn<std::expected<std::string, ApiError>(const AppManifest&, std::optional<std::string>, std::optional<std::string>)>
      on_open_app_window;
  Fn<std::expected<std::string, ApiError>(const AppManifest&, std::optional<std::string>, std::optional<std::string>,
                                          std::string)>
      on_open_app_window_in;
  Fn<std::optional<std::string>(std::string_view)> on_home_of_app;
  Fn<std::optional<Workspace>()> on_active_or_default;
  Fn<std::optional<std::string>()> on_active_workspace_id;
  Fn<std::expected<Workspace, ApiError>(std::string_view)> on_workspace;
  Fn<Gate(const Workspace&)> on_isolation;
  Fn<std::optional<std::string>(const Passed&, std::string_view)> on_confirm_isolated_launch;
  Fn<std::expected<Workspace, ApiError>(std::string_view)> on_enriched_workspace;
  Fn<std::optional<Workspace>()> on_workspace_for_app;
  Fn<std::size_t(std::string_view)> on_deliver_pending;
  Fn<std::size_t(std::string_view)> on_handler_stopped;
  Fn<std::optional<WindowAgent>(std::string_view)> on_agent_of_window;
  Fn<std::optional<std::string>(const WindowAgent&)> on_roster_for;
  Fn<orvex_json::Value(std::string_view)> on_continuity_for_window;
  Fn<orvex_json::Value(std::string_view, std::optional<std::string>)> on_mcp_for_agent;
  Fn<std::string(std::string_view)> on_redact;
  Fn<orvex_json::Value(std::string_view)> on_revealed;

  // ---- what the code under test did: "operation argument..." in call order ----
  std::vector<std::string> calls_seen() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // ---- the interface ----
  Host& host() override { return *fake_host; }
  orvex_apps::AppRegistry& apps() override { return registry; }
  orvex_apps::dev::ErrorLog* app_errors() override { return error_log; }
  orvex_apps::dev::LogLog* app_logs() override { return console_log; }
  std::shared_ptr<AppsEnv> env_arc() override { return this->shared_from_this(); }
  orvex_host::events::EventBus& bus() override { return fake_host->bus(); }
  orvex_host::blobs::BlobStore& blobs() override { return blob_store; }
  orvex_engine::Task<Spawned> spawn(AppManifest manifest, std::filesystem::path folder,
                                    std::optional<Workspace> workspace, std::string key) override {
    record("spawn " + manifest.id + " " + key);
    if (on_spawn) return on_spawn(std::move(manifest), std::move(folder), std::move(workspace), std::move(key));
    return refuse_spawn(manifest.id);
  }
  std::expected<void, ApiError> check_entry(const AppManifest& manifest,
                                            const std::filesystem::path& folder) override {
    return on_check_entry ? on_check_entry(manifest, folder) : std::expected<void, ApiError>();
  }
  std::optional<orvex_json::Value> command_ctx(std::string_view package_id, const orvex_json::Value& args,
                                               std::optional<std::string> caller) override {
    return on_command_ctx ? on_command_ctx(package_id, args, std::move(caller)) : std::nullopt;
  }
  void release_ptys(orvex_apps::running::Ptys& ptys) override {
    record("release_ptys");
    if (on_release_ptys) return on_release_ptys(ptys);
    std::lock_guard lock(ptys.mu);
    ptys.closed = true;
    ptys.ids.clear();
  }
  bool pty_alive(std::string_view id) override { return on_pty_alive && on_pty_alive(id); }
  bool socket_held_by(std::string_view id) override { return on_socket_held_by && on_socket_held_by(id); }
  bool browser_views_open(std::string_view id) override { return on_browser_views_open && on_browser_views_open(id); }
  void forget_annotations(std::string_view window_id) override {
    record("forget_annotations " + std::string(window_id));
  }
  void forget_hook_token(std::string_view package_id, std::string_view token) override {
    record("forget_hook_token " + std::string(package_id) + " " + std::string(token));
  }
  orvex_engine::Task<void> seeded() override { return on_seeded ? on_seeded() : done(); }
  std::vector<WindowInfo> windows() override { return on_windows ? on_windows() : std::vector<WindowInfo>{}; }
  std::optional<WindowInfo> window(std::string_view id) override { return on_window ? on_window(id) : std::nullopt; }
  std::optional<orvex_json::Value> tab_restore(std::string_view id) override {
    return on_tab_restore ? on_tab_restore(id) : std::nullopt;
  }
  std::optional<std::string> workspace_of_window(std::string_view id) override {
    return on_workspace_of_window ? on_workspace_of_window(id) : std::nullopt;
  }
  std::vector<std::string> windows_of_app(std::string_view id) override {
    return on_windows_of_app ? on_windows_of_app(id) : std::vector<std::string>{};
  }
  std::optional<WindowInfo> host_of(std::string_view id) override { return on_host_of ? on_host_of(id) : std::nullopt; }
  std::optional<std::string> top_level_id(std::string_view id) override {
    return on_top_level_id ? on_top_level_id(id) : std::nullopt;
  }
  std::expected<InputTarget, ApiError> input_target(std::string_view package_id,
                                                    std::optional<std::string_view> window_id) override {
    return on_input_target ? on_input_target(package_id, window_id)
                           : std::expected<InputTarget, ApiError>(InputTarget{});
  }
  std::expected<std::string, ApiError> open_app_window(const AppManifest& manifest, std::optional<std::string> agent,
                                                       std::optional<std::string> role) override {
    record("open_app_window " + manifest.id);
    if (on_open_app_window) return on_open_app_window(manifest, std::move(agent), std::move(role));
    return std::unexpected(ApiError("unavailable", "no windows in this test"));
  }
  std::expected<std::string, ApiError> open_app_window_in(const AppManifest& manifest, std::optional<std::string> agent,
                                                          std::optional<std::string> role,
                                                          std::string workspace_id) override {
    record("open_app_window_in " + manifest.id + " " + workspace_id);
    if (on_open_app_window_in) {
      return on_open_app_window_in(manifest, std::move(agent), std::move(role), std::move(workspace_id));
    }
    return std::unexpected(ApiError("unavailable", "no windows in this test"));
  }
  void close_window(std::string_view id) override { record("close_window " + std::string(id)); }
  void reload_content(std::string_view id) override { record("reload_content " + std::string(id)); }
  std::optional<std::string> home_of_app(std::string_view id) override {
    return on_home_of_app ? on_home_of_app(id) : std::nullopt;
  }
  std::optional<Workspace> active_or_default() override {
    return on_active_or_default ? on_active_or_default() : std::nullopt;
  }
  std::optional<std::string> active_workspace_id() override {
    return on_active_workspace_id ? on_active_workspace_id() : std::nullopt;
  }
  std::expected<Workspace, ApiError> workspace(std::string_view id) override {
    if (on_workspace) return on_workspace(id);
    return std::unexpected(ApiError("not_found", "no workspace " + std::string(id)));
  }
  Gate isolation(const Workspace& workspace) override { return on_isolation ? on_isolation(workspace) : Gate{}; }
  std::optional<std::string> confirm_isolated_launch(const Passed& passed, std::string_view terminal_id) override {
    return on_confirm_isolated_launch ? on_confirm_isolated_launch(passed, terminal_id) : std::nullopt;
  }
  std::expected<Workspace, ApiError> enriched_workspace(std::string_view id) override {
    if (on_enriched_workspace) return on_enriched_workspace(id);
    return std::unexpected(ApiError("not_found", "no workspace " + std::string(id)));
  }
  std::optional<Workspace> workspace_for_app() override {
    return on_workspace_for_app ? on_workspace_for_app() : std::nullopt;
  }
  orvex_engine::Task<std::size_t> deliver_pending(std::string id) override {
    record("deliver_pending " + id);
    co_return on_deliver_pending ? on_deliver_pending(id) : 0;
  }
  std::size_t handler_stopped(std::string_view run_id) override {
    record("handler_stopped " + std::string(run_id));
    return on_handler_stopped ? on_handler_stopped(run_id) : 0;
  }
  void replay_card(std::string_view id) override { record("replay_card " + std::string(id)); }
  std::optional<WindowAgent> agent_of_window(std::string_view id) override {
    return on_agent_of_window ? on_agent_of_window(id) : std::nullopt;
  }
  std::optional<std::string> roster_for(const WindowAgent& agent) override {
    return on_roster_for ? on_roster_for(agent) : std::nullopt;
  }
  orvex_json::Value continuity_for_window(std::string_view id) override {
    return on_continuity_for_window ? on_continuity_for_window(id) : orvex_json::Value();
  }
  orvex_json::Value mcp_for_agent(std::string_view id, std::optional<std::string> agent) override {
    return on_mcp_for_agent ? on_mcp_for_agent(id, std::move(agent)) : orvex_json::Value();
  }
  std::string redact(std::string_view text) override { return on_redact ? on_redact(text) : std::string(text); }
  void deliver_privacy_to_window(std::string_view id) override {
    record("deliver_privacy_to_window " + std::string(id));
  }
  orvex_json::Value revealed(std::string_view id) override {
    record("revealed " + std::string(id));
    return on_revealed ? on_revealed(id)
                       : orvex_json::Value(orvex_json::Object{{"revealed", orvex_json::Value(false)}});
  }
  void trace(std::string_view kind, std::string_view event, const orvex_json::Value&) override {
    record("trace " + std::string(kind) + " " + std::string(event));
  }
  void package_linked(Host&, std::string_view package_id, const std::filesystem::path& path, bool flow) override {
    record("package_linked " + std::string(package_id) + " " + path.string() + (flow ? " flow" : ""));
  }
  void package_unlinked(Host&, std::string_view package_id) override {
    record("package_unlinked " + std::string(package_id));
  }

 protected:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

 private:
  static orvex_engine::Task<Spawned> refuse_spawn(std::string id) {
    co_return std::unexpected(ApiError("unavailable", "app " + id + " cannot start in this test"));
  }
  static orvex_engine::Task<void> done() { co_return; }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

using FakeAppsEnv = BasicFakeAppsEnv<orvex_apps::env::AppsEnv>;

}  // namespace orvex_testing
