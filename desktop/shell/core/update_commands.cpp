#include "desktop/shell/core/update_commands.h"

#include <array>
#include <chrono>
#include <utility>

#include "desktop/agents/watch.h"
#include "desktop/app-host/isolate.h"
#include "desktop/diagnostics/reset.h"
#include "desktop/memory-engine/boot_adapter.h"
#include "desktop/memory-engine/sourcebooks_boot.h"
#include "desktop/provider/updates.h"
#include "desktop/shell/core/core.h"
#include "desktop/telemetry/shutdown.h"
#include "desktop/terminal/manager.h"
#include "desktop/wm-types/args.h"
#include "desktop/workspaces/work.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/value.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::update_commands {
namespace {

namespace code = orvex_wm_types::error::code;
namespace reset = orvex_diagnostics::reset;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_desktop::api";
constexpr std::string_view kResetReason = "the restart after a factory reset";
// What the reset answers for the work-item files it took back from the workspaces' folders.
constexpr std::string_view kProjectionsLabel = "Work item files for coding agents";
constexpr auto kShutdownPause = std::chrono::milliseconds(200);
// How long the reset waits for the package isolates to end once they were told to.
constexpr auto kStopWait = std::chrono::milliseconds(10'000);

constexpr auto kNames = std::to_array<std::string_view>({
    "system.checkForUpdates",
    "system.factoryReset",
    "system.installUpdate",
    "system.resetPlan",
    "system.shutdown",
});
static_assert(orvex_text::strictly_sorted(kNames), "the update commands stay in byte order");

// Where the person's memory and SourceBooks are kept.
reset::Memory memory_folders() {
  return reset::Memory{orvex_memory_engine::boot_adapter::folder(), orvex_memory_engine::sourcebooks::folder()};
}

// Stops what writes into the profile besides the memory, and waits for it: the package instances
// (their isolates end, and with them the packages' stores and records), the terminals of packages
// and tasks (their shells and whatever runs in them, killed with their groups), and the agents'
// health rounds; then the profile's write gate closes, so that a write still under way ends
// before anything is removed and every later one is refused until the restart. Nothing the process
// still holds is saved by its clean-up either.
void stop_writers(api::Core& core) {
  // A clean-up that runs from now on (a shutdown asked for meanwhile) saves nothing either.
  core.mark_reset();
  orvex_agents::health::stop_watch(core);
  core.app_registry().stop_all();
  if (!orvex_app_host::wait_for_isolates_to_end(kStopWait)) {
    ORVEX_LOG_WARN(kTarget, "factory reset: a package did not stop in time; its writes into the profile are refused");
  }
  core.terminals().close_all();
  orvex_fs::profile_writes().close();
}

orvex_engine::Task<DispatchResult> factory_reset(std::shared_ptr<api::Core> core, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::system::FactoryResetArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) co_return std::unexpected(std::move(decoded.error()));
  if (orvex_text::trim(decoded->confirm) != "reset") {
    co_return std::unexpected(ApiError(code::invalid_args, "a factory reset needs confirm:\"reset\" — it cannot be undone"));
  }
  const bool include_models = decoded->include_models;
  const std::optional<std::string> shown = decoded->plan;
  struct Done {
    bool changed = false;
    reset::Outcome outcome;
  };
  auto work = [core, include_models, shown] {
    const reset::Memory memory = memory_folders();
    // The plan the person saw must still be what would go.
    if (shown && reset::plan(memory).token() != *shown) return Done{.changed = true, .outcome = {}};
    // What writes into the profile stops first, so that nothing is written back into a folder
    // while it goes. The running memory and library keep their files open and the memory its
    // writer lock: on this system a removed file stays theirs until the restart lets go of it, and
    // a new start finds neither the files nor the lock.
    orvex_memory_engine::boot_adapter::close();
    stop_writers(*core);
    // The files the program wrote into the workspaces' folders go with the settings that name
    // those folders, read before the settings file is removed.
    const std::size_t projections = orvex_workspaces::work::remove_projections(core->settings().get()->workspaces);
    Done done{.changed = false, .outcome = reset::perform(include_models, memory)};
    if (projections > 0) done.outcome.removed.emplace_back(kProjectionsLabel);
    return done;
  };
  Done done;
  try {
    done = co_await orvex_engine::blocking(std::move(work));
  } catch (const std::exception& e) {
    co_return std::unexpected(ApiError(code::internal, e.what()));
  }
  if (done.changed) {
    co_return std::unexpected(ApiError(code::plan_changed,
                                       "what would be removed changed since it was shown; nothing was removed. Look again"));
  }
  const reset::Outcome& outcome = done.outcome;
  std::string line = "factory reset: removed " + std::to_string(outcome.removed.size()) + " item(s)";
  if (!outcome.failed.empty()) {
    line += ", " + std::to_string(outcome.failed.size()) + " failed: ";
    for (std::size_t i = 0; i < outcome.failed.size(); ++i) line += (i == 0 ? "" : "; ") + outcome.failed[i];
  }
  ORVEX_LOG_WARN(kTarget, "{}", line);
  // A restart only when it will happen: a shutdown asked for before ends the process without one.
  std::shared_ptr<orvex_provider::updates::AppHandle> app = core->shell_app();
  const bool restarting = app != nullptr && core->claim_ending(api::Core::Ending::restart) == api::Core::Ending::restart;
  if (restarting) {
    orvex_provider::updates::restart_soon(std::move(app), kResetReason);
  } else if (app != nullptr) {
    ORVEX_LOG_WARN(kTarget, "factory reset: the program is shutting down, so it does not restart");
  }
  orvex_json::Array removed;
  for (const std::string& label : outcome.removed) removed.push_back(Value(label));
  orvex_json::Array failed;
  for (const std::string& text : outcome.failed) failed.push_back(Value(text));
  co_return Value(Object{{"removed", Value(std::move(removed))},
                         {"failed", Value(std::move(failed))},
                         {"restarting", Value(restarting)}});
}

DispatchResult shutdown(std::shared_ptr<api::Core> core) {
  // The restart a factory reset promised ends this process as well; a shutdown now would leave
  // the person without the program the reset answered would come back.
  if (core->claim_ending(api::Core::Ending::shutdown) == api::Core::Ending::restart) {
    ORVEX_LOG_WARN(kTarget, "system.shutdown: the program restarts after a factory reset; this process ends with it");
    return Value(Object{{"shuttingDown", Value(true)}});
  }
  orvex_telemetry::shutdown::arm("system.shutdown");
  api::Core::Shutdown orderly = core->shutdown();
  if (orvex_engine::Engine* engine = orvex_engine::Engine::current(); engine != nullptr && orderly) {
    orvex_engine::spawn(*engine, [](api::Core::Shutdown orderly) -> orvex_engine::Task<void> {
      // The answer leaves before the process goes.
      co_await orvex_engine::sleep_for(kShutdownPause);
      co_await orderly();
    }(std::move(orderly)));
  } else {
    ORVEX_LOG_WARN(kTarget, "system.shutdown: no orderly shutdown is set up; the watchdog ends the process");
  }
  return Value(Object{{"shuttingDown", Value(true)}});
}

}  // namespace

std::vector<std::string_view> names() { return {kNames.begin(), kNames.end()}; }


orvex_engine::Task<std::optional<DispatchResult>> command(std::shared_ptr<api::Core> core, std::string name,
                                                          Value args) {
  if (name == "system.checkForUpdates") {
    co_return co_await orvex_provider::updates::check(core->shell_app(), core->clock());
  }
  if (name == "system.installUpdate") {
    std::weak_ptr<api::Core> weak = core;
    orvex_provider::updates::Cleanup cleanup = [weak]() -> orvex_engine::Task<void> {
      if (std::shared_ptr<api::Core> held = weak.lock()) co_await api::Core::cleanup(std::move(held));
    };
    co_return co_await orvex_provider::updates::install(core->shell_app(), std::move(args), std::move(cleanup));
  }
  if (name == "system.shutdown") co_return shutdown(std::move(core));
  if (name == "system.resetPlan") {
    co_return co_await orvex_engine::blocking([] { return DispatchResult(reset::plan(memory_folders()).to_json()); });
  }
  if (name == "system.factoryReset") co_return co_await factory_reset(std::move(core), std::move(args));
  co_return std::nullopt;
}

}  // namespace orvex_desktop::update_commands
