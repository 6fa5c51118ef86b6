#include "desktop/shell/startup/startup.h"

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "desktop/chat-lanes/task_commands.h"
#include "desktop/chat/jobs.h"
#include "desktop/codemode/prewarm.h"
#include "desktop/consent/gate.h"
#include "desktop/crash-reports/evidence.h"
#include "desktop/crash-reports/reporter.h"
#include "desktop/inbox/sweeper.h"
#include "desktop/inbox/wake.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/shell/endpoint/command_api.h"
#include "desktop/shell/run_context/run_context.h"
#include "desktop/shell/server/server.h"
#include "desktop/shell/startup/shell.h"
#include "desktop/shell/startup/starting_card.h"
#include "desktop/shell/startup/windowed.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "desktop/telemetry/env_path.h"
#include "desktop/telemetry/fd_limit.h"
#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/instance.h"
#include "desktop/telemetry/logging.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/resources.h"
#include "desktop/telemetry/shutdown.h"
#include "desktop/telemetry/timed.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/workers.h"
#include "libs/platform/log/log.h"
#include "libs/platform/priority/priority.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"

namespace orvex_desktop {
namespace {

constexpr std::string_view kTarget = "orvex_desktop";
// The blocking threads the pool never goes below, and the most it grows to under load.
constexpr std::size_t kBlockingThreads = 64;
constexpr std::size_t kMaxBlockingThreads = 512;

namespace perf = orvex_telemetry::perf;
namespace shutdown = orvex_telemetry::shutdown;

// A launch that asked this instance to come forward. Without windows there is nothing to raise:
// the answer lets that launch end.
void come_forward() {
  ORVEX_LOG_INFO(kTarget, "another launch asked this instance to come forward");
  orvex_telemetry::instance::acknowledge();
}

// Ends the process right after an orderly end: the log is flushed first, since exit handlers are
// not run (other threads still run and may hold what they would tear down).
[[noreturn]] void end_process(int status) {
  orvex_telemetry::logging::log().flush();
  std::fflush(nullptr);
  shutdown::hard_exit(status);
}

// Tidies what a previous run left behind, off the main thread, each step measured under its name:
// the inbox drops settled mail past its keep and sets aside backlog no agent should be handed
// now; the chat's job records that a previous process left running are settled as interrupted,
// and expired ones deleted. Then the sweeper starts.
void start_housekeeping(const std::shared_ptr<api::Core>& core) {
  std::shared_ptr<orvex_chat::core::ChatCore> env = core->chat_env();
  if (!env) return;
  try {
    orvex_thread::start("boot-housekeeping", [env = std::move(env), weak = std::weak_ptr<api::Core>(core)] {
      if (std::shared_ptr<api::Core> strong = weak.lock()) {
        perf::timed("startup.housekeeping.inbox", [&] { strong->inbox_housekeeping(); });
      }
      perf::timed("startup.housekeeping.reap", [&] { orvex_chat::jobs::reap_and_prune(*env); });
      // The assistant's badge counts what waits now; the sweeper keeps the inbox moving from here.
      if (std::shared_ptr<api::Core> strong = weak.lock()) {
        orvex_inbox::wake::refresh_pending(*strong);
        orvex_inbox::wake::sweep_forever(strong->inbox_arc());
      }
    }).detach();
  } catch (const std::exception& e) {
    ORVEX_LOG_ERROR(kTarget, "the start-up housekeeping could not start: {}", e.what());
  }
}

// The setup hook of the headless shell: what the windowed setup does that stands without windows.
bool setup(std::shared_ptr<api::Core> core, std::string token, std::uint16_t port,
           const run_context::RunContext& context, orvex_engine::Engine& engine) {
  perf::startup("setup");
  // The first script run should not pay for V8's and the bootstrap's first use.
  orvex_codemode_host::codemode::prewarm::prewarm();
  perf::inflight::mark_main_thread();
  perf::start_resource_sampler();
  perf::frames::start_main_lag_probe(std::make_shared<perf::frames::MainThreadFn>());

  const auto& updater = context.config.plugins.updater;
  if (!updater || !updater->pubkey || orvex_text::trim(*updater->pubkey).empty()) {
    ORVEX_LOG_WARN(kTarget, "the self-updater has no public key: downloaded updates will be refused");
  }

  start_housekeeping(core);
  orvex_engine::spawn(engine, signal_shutdown(core));
  orvex_engine::spawn(engine, second_launch_listener());
  ws::Env env;
  env.host = core;
  env.record = [weak = std::weak_ptr<api::Core>(core)](std::uint16_t bound, const std::string&) {
    if (auto strong = weak.lock()) strong->record_command_port(bound);
  };
  orvex_engine::spawn(engine, ws::run(port, std::move(token), std::move(env)));
  return true;
}

}  // namespace

orvex_engine::Task<bool> bounded_cleanup(std::shared_ptr<api::Core> core) {
  co_return co_await shutdown::bounded(kCleanupBound, "cleanup", api::Core::cleanup(std::move(core)));
}

orvex_engine::Task<void> signal_shutdown(std::shared_ptr<api::Core> core) {
  std::optional<orvex_engine::SignalWaiter> signals;
  try {
    signals.emplace(*orvex_engine::Engine::current(), std::initializer_list<int>{SIGTERM, SIGINT});
  } catch (const std::exception& e) {
    ORVEX_LOG_ERROR(kTarget, "could not install SIGTERM/SIGINT handlers: {}", e.what());
    co_return;
  }
  const int signal = co_await signals->next();
  ORVEX_LOG_INFO(kTarget, "shutting down on signal {}", signal);
  shutdown::arm("the shutdown on SIGTERM/SIGINT");
  co_await bounded_cleanup(std::move(core));
  end_process(0);
}

orvex_engine::Task<void> second_launch_listener() {
  std::optional<orvex_engine::SignalWaiter> signals;
  try {
    signals.emplace(*orvex_engine::Engine::current(), std::initializer_list<int>{SIGUSR1});
  } catch (const std::exception& e) {
    ORVEX_LOG_ERROR(kTarget, "could not listen for a second launch (SIGUSR1): {}", e.what());
    co_return;
  }
  if (orvex_telemetry::instance::take_pending()) come_forward();
  for (;;) {
    co_await signals->next();
    come_forward();
  }
}

int main() {
  namespace priority = orvex_native_views::priority;
  // Out of background scheduling and the main thread raised before any other work, so that the
  // window shows quickly after launch.
  priority::leave_background();
  const priority::QosClass launched = priority::thread_qos();
  starting_card::LAUNCH_THREAD_WAS.set(launched);
  if (launched != priority::QosClass::UserInteractive) {
    priority::enter_thread("main", priority::QosClass::UserInteractive);
  }

  // The previous run's log, before this run's log starts writing over it.
  auto previous_log = orvex_crash_reports::evidence::read_previous_log(orvex_telemetry::logging::path());
  perf::process_started();
  orvex_telemetry::logging::start();

  // One instance per profile: a second launch hands over and ends here.
  const auto claim = orvex_telemetry::instance::claim(
      orvex_telemetry::instance::lock_path(orvex_settings::settings::settings_path()));
  if (std::holds_alternative<orvex_telemetry::instance::CameForward>(claim)) {
    orvex_telemetry::logging::log().flush();
    return 0;
  }

  priority::log_process_class();
  orvex_telemetry::fd_limit::raise();
  // Every running script holds a blocking thread for its whole life (its isolate lives there), so
  // the blocking pool keeps enough threads for many scripts beside the SQLite and file work, and
  // grows (to its bound) rather than keep a script waiting behind others that sleep. The workers
  // enter their class as they start; should that engine not build, one without the hook serves.
  const priority::EngineSize size{.workers = orvex_engine::kProcessWorkers,
                                  .blocking_threads = kBlockingThreads,
                                  .max_blocking_threads = kMaxBlockingThreads};
  orvex_engine::Engine* installed = priority::install_engine_runtime(size);
  if (installed == nullptr) {
    static orvex_engine::Engine fallback(size.workers, size.blocking_threads, size.max_blocking_threads);
    orvex_engine::Engine::install(fallback);
    installed = &fallback;
  }
  orvex_engine::Engine& engine = *installed;

  const std::string version(api::system::version());
  auto reporter = orvex_crash_reports::Reporter("orvex-desktop", "Orvex", version)
                      .with_previous_log(std::move(previous_log))
                      .with_log_tail([](std::size_t n) { return orvex_telemetry::logging::log().tail(n); });
  orvex_crash_reports::Reporter::install(std::move(reporter));

  orvex_telemetry::env_path::repair();
  orvex_policy::permissions::consent_gate::settle_route();

  // Every command's result is held to the reply its declaration promises.
  orvex_surface::contract::install(orvex_surface::builtin());
  for (const std::string& problem : orvex_surface::builtin_problems()) {
    ORVEX_LOG_ERROR(kTarget, "the wm surface disagrees with the dispatcher: {}", problem);
  }

  const auto core = perf::timed("startup.core", [] { return api::Core::new_arc(); });
  perf::startup("core");
  // Every state change and step of a task reaches the UI as an event.
  orvex_chat_lanes::lanes::watch(core->bus_handle());

  std::string token = command_api::command_token();
  const std::uint16_t port = command_api::command_port();

  auto context = run_context::build_context(kShellConfig);
  if (!context) {
    std::fprintf(stderr, "[orvex] the run-time context could not be built: %s\n", context.error().c_str());
    orvex_telemetry::logging::log().flush();
    return 1;
  }

  shell::Shell::SetupHook setup_hook = [&] { return setup(core, std::move(token), port, *context, engine); };
  shell::Shell::RunEventCallback on_event = [&](shell::RunEvent event) {
    if (event == shell::RunEvent::Ready) {
      perf::startup("eventLoop");
      return;
    }
    shutdown::arm("the exit");
    orvex_engine::block_on(engine, bounded_cleanup(core));
  };
  // With a display the windowed shell's loop owns the main thread and the window opens; without one
  // (or without the module) the program runs headless on the main queue.
  if (const char* display = std::getenv("DISPLAY"); display != nullptr && *display != '\0') {
    if (const windowed::Entry entry = windowed::load()) {
      const int status = entry(core, *context, setup_hook, on_event);
      if (status >= 0) end_process(status);
    }
  }
  shell::HeadlessShell shell;
  end_process(shell.run(std::move(setup_hook), std::move(on_event)));
}

}  // namespace orvex_desktop
