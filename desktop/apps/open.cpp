#include "desktop/apps/open.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "desktop/apps/claude_trust.h"
#include "desktop/apps/codex_trust.h"
#include "desktop/apps/lookup.h"
#include "libs/platform/json/codec.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/timed.h"

namespace orvex_apps::open {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;
using Isolation = orvex_workspaces::workspaces::isolation::Gate;

std::optional<Value> isolation_of(const Isolation& gate) {
  switch (gate.kind) {
    case Isolation::Kind::not_applicable:
      return std::nullopt;
    case Isolation::Kind::passed:
      return Value(Object{{"ok", Value(true)},
                          {"worktree", Value(gate.passed.worktree)},
                          {"branch", Value(gate.passed.branch)}});
    case Isolation::Kind::refused:
      return Value(Object{{"ok", Value(false)}, {"reason", Value(gate.message)}});
  }
  return std::nullopt;
}

}  // namespace

orvex_engine::Task<Answer> open(env::AppsEnv& env, std::string package_id) {
  co_return co_await open_named(std::nullopt, std::nullopt, env, std::move(package_id));
}

orvex_engine::Task<Answer> open_named(std::optional<std::string> agent, std::optional<std::string> role,
                                      env::AppsEnv& env, std::string package_id) {
  co_return co_await open_as(std::move(agent), std::move(role), std::nullopt, env, std::move(package_id), "window");
}

orvex_engine::Task<Answer> open_as(std::optional<std::string> agent, std::optional<std::string> role,
                                   std::optional<orvex_json::Value> params, env::AppsEnv& env, std::string package_id,
                                   std::string reason) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  auto manifest = orvex_telemetry::perf::timed("app.open.manifest", [&] { return load_installed(package_id); });
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  const std::string key = key_for(*held, *manifest);

  const auto start_began = std::chrono::steady_clock::now();
  Answer started = co_await start_with(std::move(*manifest), app_dir(package_id), *held, package_id, std::nullopt);
  orvex_telemetry::perf::record("app.open.start", std::chrono::steady_clock::now() - start_began);
  if (!started) co_return std::unexpected(std::move(started.error()));

  const std::shared_ptr<running::RunningApp> instance = held->apps().get(key);
  if (!instance) co_return std::unexpected(ApiError(code::internal, "app " + package_id + " vanished"));

  auto window = orvex_telemetry::perf::timed("app.open.window", [&] {
    return held->open_app_window(instance->manifest(), std::move(agent), std::move(role));
  });
  if (!window) co_return std::unexpected(std::move(window.error()));

  // From here on the window is open: nothing fails the open any more.
  (void)instance->notify("open", open_payload(*held, package_id, *window, reason, std::move(params)));
  const auto delivering = std::chrono::steady_clock::now();
  const std::size_t delivered = co_await held->deliver_pending(package_id);
  orvex_telemetry::perf::record("app.open.deliver", std::chrono::steady_clock::now() - delivering);
  co_return Value(Object{{"windowId", Value(*window)},
                         {"appId", Value(package_id)},
                         {"delivered", Value(static_cast<std::uint64_t>(delivered))}});
}

orvex_json::Value open_payload(env::AppsEnv& env, std::string_view package_id, std::string_view window_id,
                               std::string_view reason, std::optional<orvex_json::Value> params) {
  if (!params && reason == "restore") params = env.tab_restore(window_id);
  Value payload = orvex_telemetry::perf::timed("app.open.payload", [&] {
    const std::optional<env::WindowAgent> agent = env.agent_of_window(window_id);
    const std::optional<std::string> agent_name = agent ? agent->name : std::nullopt;
    Folder folder = folder_of(env, window_id);
    // An agent package starts its program in that folder once it reads this notification: the
    // person's trust in the folder is recorded for the program first, so that it does not ask.
    const std::optional<std::string_view> cwd =
        folder.cwd ? std::optional<std::string_view>(*folder.cwd) : std::nullopt;
    claude_trust::before_launch(package_id, cwd, folder.trusted);
    codex_trust::before_launch(package_id, cwd, folder.trusted);
    Value roster;
    if (agent) roster = orvex_json::to_value(env.roster_for(*agent));
    return Value(Object{
        {"windowId", Value(std::string(window_id))},
        {"mcp", env.mcp_for_agent(package_id, agent_name)},
        {"agent", orvex_json::to_value(agent_name)},
        {"role", agent ? orvex_json::to_value(agent->role) : Value()},
        {"roster", std::move(roster)},
        {"cwd", orvex_json::to_value(folder.cwd)},
        {"cwdTrusted", Value(folder.trusted)},
        {"isolation", folder.isolation ? std::move(*folder.isolation) : Value()},
        {"hostId", orvex_json::to_value(env.top_level_id(window_id))},
        {"reason", Value(std::string(reason))},
        {"params", params ? std::move(*params) : Value()},
        {"continuity", Value()},
    });
  });
  Value continuity =
      orvex_telemetry::perf::timed("app.open.continuity", [&] { return env.continuity_for_window(window_id); });
  payload.as_object().set("continuity", std::move(continuity));
  return payload;
}

Folder folder_of(env::AppsEnv& env, std::string_view window_id) {
  const std::optional<std::string> workspace_id = env.workspace_of_window(window_id);
  if (!workspace_id) return {};
  const auto workspace = env.workspace(*workspace_id);
  if (!workspace) return {};
  Folder folder;
  if (std::optional<std::string> primary = workspace->primary_path()) {
    std::error_code ec;
    if (std::filesystem::is_directory(*primary, ec)) folder.cwd = std::move(*primary);
  }
  folder.trusted = workspace->folder_trusted;
  folder.isolation = isolation_of(env.isolation(*workspace));
  return folder;
}

}  // namespace orvex_apps::open

namespace orvex_apps {

void notify_closed(env::AppsEnv& env, std::string_view package_id, std::string_view window_id,
                   std::optional<std::string> workspace_id) {
  env.forget_annotations(window_id);
  const Target target = workspace_id ? Target{Target::Workspace{std::move(*workspace_id)}} : Target{Target::Default{}};
  if (const Instance instance = instance_at(env, package_id, target)) {
    orvex_json::Object payload{{"windowId", orvex_json::Value(std::string(window_id))}};
    (void)instance->notify("close", orvex_json::Value(std::move(payload)));
  }
}

}  // namespace orvex_apps
