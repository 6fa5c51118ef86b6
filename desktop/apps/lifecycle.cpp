#include "desktop/apps/lifecycle.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "desktop/apps/dev.h"
#include "desktop/apps/lookup.h"
#include "desktop/telemetry/timed.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/race.h"

namespace orvex_apps {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

void print_line(const std::string& line) {
  const std::string text = "[orvex-desktop] " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The workspace of an instance key: what follows the "@", none for "global".
std::optional<std::string> workspace_of_key(std::string_view key) {
  const std::string_view after = key.substr(key.find('@') + 1);
  return after == "global" ? std::nullopt : std::optional<std::string>(after);
}

Value started(std::string_view id, std::string_view key, const char* last, Value value) {
  return Value(Object{{"started", Value(std::string(id))}, {"instance", Value(std::string(key))}, {last, std::move(value)}});
}

}  // namespace

orvex_engine::Task<Answer> start(env::AppsEnv& env, std::string package_id) {
  co_return co_await start_in(env, std::move(package_id), std::nullopt);
}

orvex_engine::Task<Answer> start_in(env::AppsEnv& env, std::string package_id, std::optional<std::string> workspace_id) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  co_await held->seeded();
  auto manifest = load_installed(package_id);
  if (!manifest) co_return std::unexpected(std::move(manifest.error()));
  std::filesystem::path folder = app_dir(package_id);
  co_return co_await start_with(std::move(*manifest), std::move(folder), *held, std::move(package_id),
                                std::move(workspace_id));
}

orvex_engine::Task<Answer> start_with(AppManifest manifest, std::filesystem::path folder, env::AppsEnv& env,
                                      std::string package_id, std::optional<std::string> workspace_id) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  const bool global = manifest.is_global();
  const std::string key = workspace_id && !global ? running::instance_key(manifest.id, *workspace_id)
                                                  : key_for(*held, manifest);
  // One start per key at a time: a start that waited here finds the instance the first one made.
  const std::shared_ptr<orvex_engine::AsyncMutex> starting = held->apps().start_lock(key);
  orvex_engine::AsyncMutex::Guard guard = co_await starting->lock();
  if (held->apps().get(key)) co_return started(package_id, key, "alreadyRunning", Value(true));

  std::optional<orvex_desktop_model::Workspace> workspace = orvex_telemetry::perf::timed(
      "app.spawn.workspace", [&]() -> std::optional<orvex_desktop_model::Workspace> {
        if (!workspace_id || global) return held->workspace_for_app();
        auto found = held->enriched_workspace(*workspace_id);
        if (!found) return std::nullopt;
        return std::move(*found);
      });
  const bool has_ui = manifest.ui.has_value();
  env::AppsEnv::Spawned spawned = co_await held->spawn(std::move(manifest), std::move(folder), std::move(workspace), key);
  if (!spawned) {
    dev::report(*held, package_id, "start", spawned.error().code + ": " + spawned.error().message);
    co_return std::unexpected(std::move(spawned.error()));
  }
  held->apps().insert(key, std::move(*spawned));
  guard.unlock();

  std::size_t delivered = 0;
  if (!has_ui) {
    delivered = co_await held->deliver_pending(package_id);
    if (delivered > 0) print_line(package_id + ": delivered " + std::to_string(delivered) + " waiting message(s)");
  }
  co_return started(package_id, key, "delivered", Value(static_cast<std::uint64_t>(delivered)));
}

orvex_engine::Task<Answer> stop(env::AppsEnv& env, std::string package_id) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  auto manifest = load_installed(package_id);
  const std::string key = manifest ? key_for(*held, *manifest) : running::instance_key(package_id, std::nullopt);
  std::shared_ptr<running::RunningApp> instance = held->apps().remove(key);
  if (!instance) co_return std::unexpected(ApiError(code::not_found, "app " + package_id + " is not running"));

  const std::size_t held_back = co_await retire(kStopGrace, *held, package_id, std::move(instance));
  if (held_back > 0) {
    print_line(package_id + ": " + std::to_string(held_back) + " message(s) it was holding go back to the queue");
  }
  held->blobs().drop_owner("app:" + package_id);
  for (const orvex_desktop_model::WindowInfo& window : held->windows()) {
    if (window.kind == orvex_desktop_model::WindowKind::App && window.app_id == package_id) {
      held->close_window(window.id);
    }
  }
  co_return Value(Object{{"stopped", Value(package_id)}});
}

orvex_engine::Task<std::size_t> retire(std::chrono::nanoseconds grace, env::AppsEnv& env, std::string package_id,
                                       std::shared_ptr<running::RunningApp> instance) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  if (grace > std::chrono::nanoseconds::zero()) co_await ask_to_stop(grace, instance);
  instance->terminate();
  release_ptys(*held, *instance);
  const std::size_t held_back = held->handler_stopped(running::run_of(*instance));
  if (const std::optional<std::string>& token = instance->hook_token()) held->forget_hook_token(package_id, *token);
  co_return held_back;
}

orvex_engine::Task<void> stop_for_workspace(env::AppsEnv& env, std::string workspace_id) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  const std::string suffix = "@" + workspace_id;
  for (auto& [key, instance] : held->apps().entries()) {
    if (!key.ends_with(suffix) || !held->apps().remove_if(key, instance)) continue;
    (void)co_await retire(kStopGrace, *held, instance->manifest().id, instance);
  }
}

orvex_engine::Task<void> ask_to_stop(std::chrono::nanoseconds grace, std::shared_ptr<running::RunningApp> instance) {
  const orvex_clock::Clock& clock = instance->clock();
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(clock, grace);
  orvex_engine::Race<Answer> race(clock);
  race.add(instance->send("stop", std::nullopt, Value(), std::nullopt));
  (void)co_await race.next(deadline);
}

void release_ptys(env::AppsEnv& env, running::RunningApp& instance) { env.release_ptys(*instance.ptys()); }

orvex_engine::Task<std::expected<void, ApiError>> restart_instance(env::AppsEnv& env, std::string key,
                                                                  std::shared_ptr<running::RunningApp> instance,
                                                                  std::string reason) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  if (!instance || !held->apps().remove_if(key, instance)) co_return std::expected<void, ApiError>();
  const std::string package_id = instance->manifest().id;
  (void)co_await retire(std::chrono::nanoseconds::zero(), *held, package_id, std::move(instance));
  Answer again = co_await start_in(*held, package_id, workspace_of_key(key));
  if (!again) co_return std::unexpected(std::move(again.error()));
  print_line(package_id + ": restarted (" + reason + ")");
  co_return std::expected<void, ApiError>();
}

}  // namespace orvex_apps
