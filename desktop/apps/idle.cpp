#include "desktop/apps/idle.h"

#include <utility>

#include "desktop/apps/lifecycle.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_apps::idle {

namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;

std::int64_t whole_seconds(std::chrono::nanoseconds span) {
  return std::chrono::duration_cast<std::chrono::seconds>(span).count();
}

// Whether a window of the package is open in the workspace: a window counts where its top-level
// host is, and a window that is in no workspace at all counts everywhere.
bool window_open_in(env::AppsEnv& env, std::string_view package_id, std::string_view workspace_id) {
  for (const WindowInfo& window : env.windows()) {
    if (window.app_id != package_id) continue;
    std::optional<std::string> where = window.workspace_id;
    if (std::optional<WindowInfo> host = env.host_of(window.id); host && host->workspace_id) where = host->workspace_id;
    if (!where || *where == workspace_id) return true;
  }
  return false;
}

bool terminal_alive(env::AppsEnv& env, running::Ptys& ptys) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(ptys.mu);
    ids = ptys.ids;
  }
  for (const std::string& id : ids) {
    if (env.pty_alive(id)) return true;
  }
  return false;
}

orvex_engine::Task<void> reap_loop(std::shared_ptr<env::AppsEnv> env, std::shared_ptr<const orvex_clock::Clock> clock) {
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kPeriod);
    (void)co_await reap_once(*env, kQuiet);
  }
}

}  // namespace

void reap_forever(std::shared_ptr<env::AppsEnv> env, std::shared_ptr<const orvex_clock::Clock> clock) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_ERROR(kLogTarget, "the idle reaper did not start: no engine runs background tasks");
    return;
  }
  (void)orvex_engine::spawn(*engine, reap_loop(std::move(env), std::move(clock)));
}

orvex_engine::Task<std::vector<std::string>> reap_once(env::AppsEnv& env, std::chrono::nanoseconds quiet) {
  const std::shared_ptr<env::AppsEnv> held = env.env_arc();
  std::vector<std::string> reaped;
  for (auto& [key, instance] : idle_instances(*held, quiet)) {
    if (keep_reason(*held, *instance, quiet)) continue;
    if (!held->apps().remove_if(key, instance)) continue;
    // Read before the "stop" request, which counts as a use of its own.
    const std::int64_t quiet_seconds = whole_seconds(instance->idleness()->quiet_for());
    co_await ask_to_stop(kStopGrace, instance);
    instance->terminate();
    release_ptys(*held, *instance);
    (void)held->handler_stopped(running::run_of(*instance));
    ORVEX_LOG_INFO(kLogTarget, "idle isolate stopped: {} (nothing sent for {}s)", key, quiet_seconds);
    reaped.push_back(key);
  }
  co_return reaped;
}

std::vector<std::pair<std::string, std::shared_ptr<running::RunningApp>>> idle_instances(
    env::AppsEnv& env, std::chrono::nanoseconds quiet) {
  std::vector<std::pair<std::string, std::shared_ptr<running::RunningApp>>> idle;
  for (auto& entry : env.apps().entries()) {
    if (!keep_reason(env, *entry.second, quiet)) idle.push_back(std::move(entry));
  }
  return idle;
}

std::optional<std::string> keep_reason(env::AppsEnv& env, const running::RunningApp& instance,
                                       std::chrono::nanoseconds quiet) {
  const AppManifest& manifest = instance.manifest();
  if (manifest.is_global()) return "a global package";
  if (manifest.agent) return "an agent package";
  if (!manifest.ui) return "a package without a window";
  if (manifest.commands.contains("context")) return "a context provider";
  if (!instance.workspace()) return "no workspace";
  if (window_open_in(env, manifest.id, instance.workspace()->id)) return "a window is open";
  if (terminal_alive(env, *instance.ptys())) return "a terminal is open";
  if (instance.pending_requests() > 0) return "a request is pending";
  if (const std::int64_t ops = instance.idleness()->ops(); ops > 0) return std::to_string(ops) + " op(s) in flight";
  if (env.socket_held_by(manifest.id)) return "a socket is open";
  if (env.browser_views_open(manifest.id)) return "a browser view is open";
  if (const std::chrono::nanoseconds since = instance.idleness()->quiet_for(); since < quiet) {
    return "used " + std::to_string(whole_seconds(since)) + "s ago";
  }
  return std::nullopt;
}

}  // namespace orvex_apps::idle
