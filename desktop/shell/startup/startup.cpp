#include "desktop/shell/startup/startup.h"
#include "desktop/telemetry/voice_playback.h"

#include <csignal>
#include <expected>
#include <functional>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "desktop/apps/dev_watch.h"
#include "desktop/mcp-server/lib.h"
#include "desktop/canvas/annotate.h"
#include "desktop/chat-lanes/task_commands.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/seat/watch.h"
#include "desktop/diagnostics/crash.h"
#include "desktop/diagnostics/perf_reads.h"
#include "desktop/diagnostics/ring.h"
#include "desktop/host/hooks.h"
#include "desktop/memory-engine/boot_adapter.h"
#include "desktop/codemode/prewarm.h"
#include "desktop/consent/gate.h"
#include "desktop/settings/store.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/provider/linux_updater.h"
#include "desktop/shell/endpoint/command_api.h"
#include "desktop/shell/startup/shell_app.h"
#include "desktop/shell/startup/update_notice.h"
#include "desktop/shell/run_context/run_context.h"
#include "desktop/shell/server/server.h"
#include "desktop/shell/startup/background.h"
#include "desktop/shell/startup/remote_control.h"
#include "desktop/shell/startup/boot.h"
#include "desktop/shell/startup/menu.h"
#include "desktop/shell/startup/panic_logger.h"
#include "desktop/shell/startup/shell.h"
#include "desktop/shell/startup/starting_card.h"
#include "desktop/shell/startup/windowed.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/windows/api.h"
#include "desktop/windows/click_raise.h"
#include "desktop/telemetry/env_path.h"
#include "desktop/telemetry/fd_limit.h"
#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/heap.h"
#include "desktop/telemetry/housekeeping.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/instance.h"
#include "desktop/telemetry/logging.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/resources.h"
#include "desktop/telemetry/shutdown.h"
#include "desktop/telemetry/timed.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/scheduler.h"
#include "desktop/workspaces/setup.h"
#include "desktop/workspaces/work_sync.h"
#include "desktop/workspaces/naming.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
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

// Ends the process right after an orderly end: the log is flushed first, since exit handlers are
// not run (other threads still run and may hold what they would tear down).
[[noreturn]] void end_process(int status) {
  orvex_telemetry::logging::log().flush();
  std::fflush(nullptr);
  shutdown::hard_exit(status);
}

// The start-up stages of the setup hook that make the window and its furniture, each timed under
// its name; a failure names the step and stops the start-up.
bool timed_step(std::string_view static_name, std::string_view what,
                const std::function<std::expected<void, std::string>()>& step) {
  auto done = perf::timed(static_name, step);
  if (done) return true;
  ORVEX_LOG_ERROR(kTarget, "{} could not be made: {}", what, done.error());
  std::fprintf(stderr, "[orvex-desktop] %.*s could not be made: %s\n", static_cast<int>(what.size()), what.data(),
               done.error().c_str());
  return false;
}

// The long-term memory opens on the main thread, which waits for it: attaching the chat's
// transcript rebuilds the chat's window from the memory, so nothing may speak into the chat
// before. Without it the program goes on and the conversation is not kept.
void boot_memory(const std::shared_ptr<api::Core>& core, orvex_engine::Engine& engine) {
  std::shared_ptr<orvex_host::host::Host> host = core;
  auto booted = orvex_engine::block_on(engine, orvex_memory_engine::boot_adapter::boot(std::move(host), core->conversation()));
  if (!booted) ORVEX_LOG_WARN(kTarget, "memory: the conversation is not being kept: {}", booted.error());
}

// The seat watch: its window hooks join the core's, then its sink and its two tasks start.
void start_seat_watch(const std::shared_ptr<api::Core>& core, orvex_engine::Engine& engine) {
  // The core's window hooks are a set that fans each call out to its observers.
  if (auto* set = dynamic_cast<orvex_host::hooks::WindowHookSet*>(&core->window_hooks())) {
    set->register_observer(orvex_computer_use::seat::watch::Hooks::make(core));
  }
  orvex_computer_use::seat::watch::start(engine, core, core->clock_handle());
}

// The shipped packages are installed or updated on "wm-seed"; package commands wait for it. With
// windows this starts once the start card shows, before the menu and the desktop web view.
void seed_shipped_packages(const std::shared_ptr<api::Core>& core) {
  orvex_workspaces::setup::background::seed_in_background(core);
}

}  // namespace

bool make_the_window(const std::shared_ptr<api::Core>& core, shell::Shell& shell, shell::Windowing& windowing,
                     orvex_engine::Engine& engine, const std::function<void()>& seed) {
  if (!timed_step("startup.window", "the main window", [&] { return windowing.make_main_window(); })) return false;
  if (std::shared_ptr<orvex_native_views::MainWindow> window = orvex_windows::api::main_window(*core)) {
    orvex_workspaces::setup::main_window::appear_without_animation(*window);
  }
  starting_card::show(windowing.start_card());
  windowing.follow_main_window();
  seed();
  const auto quit_now = [&engine, &shell, weak = std::weak_ptr<api::Core>(core)] {
    std::shared_ptr<api::Core> held = weak.lock();
    if (!held) return;
    quit(engine, [held] { return bounded_cleanup(held); }, shell);
  };
  if (!timed_step("startup.menu", "the application menu", [&] { return install_menu(windowing, quit_now); })) {
    return false;
  }
  if (!timed_step("startup.webview.desktop", "the desktop web view",
                  [&] { return windowing.add_desktop_webview(); })) {
    return false;
  }
  perf::startup("desktopWebview");
  windowing.arrange_furniture();
  perf::timed("startup.keyMonitor", [&] { windowing.install_key_monitor(); });
  perf::startup("keyMonitor");
  windowing.install_global_keys();
  start_seat_watch(core, engine);
  windowing.hand_keyboard_to_desktop();
  return true;
}

namespace {

// The setup hook, on the main thread before the loop. With windows it makes the main window and
// its furniture first; without them nothing will ever draw, so the first frame counts as come.
// Then it starts every background activity.
bool setup(std::shared_ptr<api::Core> core, std::string token, std::uint16_t port,
           const run_context::RunContext& context, orvex_engine::Engine& engine, shell::Shell& shell,
           shell::Windowing* windowing) {
  perf::startup("setup");
  perf::inflight::mark_main_thread();
  // The MCP server names this build's version to its clients.
  orvex_mcp_server::set_app_version(api::system::version());
  // The mail, health and stall records of earlier runs, then the trace files and the sink of
  // kept traces.
  const std::filesystem::path settings_file = core->settings_store().path();
  orvex_diagnostics::attach(settings_file);
  const auto perf_settings = core->settings_store().read([](const auto& s) { return s.perf; });
  orvex_diagnostics::perf_reads::attach(settings_file, perf_settings.retention_days, perf_settings.file_recording,
                                        core->bus_handle());
  starting_card::log_launch_priority();
  perf::start_resource_sampler();
  // The first script run should not pay for V8's and the bootstrap's first use.
  orvex_codemode_host::codemode::prewarm::prewarm();
  perf::frames::start_main_lag_probe(std::make_shared<perf::frames::MainThreadFn>());
  // Every state change and step of a task reaches the UI as an event; a task that ended for good
  // leaves no computer-use session behind.
  orvex_chat_lanes::lanes::watch(core->bus_handle(), [](std::string_view id) {
    orvex_computer_use::computer::session::forget("task:" + std::string(id));
  });

  // The shell as the updater sees it, and the one orderly end of `system.shutdown` and the signals.
  core->set_shell_app(shell_app::make(shell, context));
  core->set_shutdown([weak = std::weak_ptr<api::Core>(core)]() -> orvex_engine::Task<void> {
    if (std::shared_ptr<api::Core> held = weak.lock()) co_await orderly_exit(std::move(held));
  });
  const auto& updater = context.config.plugins.updater;
  if (!updater || !updater->pubkey || orvex_text::trim(*updater->pubkey).empty()) {
    ORVEX_LOG_WARN(kTarget,
                   "updates are disabled: the shell configuration file has no updater public key, so every "
                   "downloaded update would fail its signature check and be refused");
    std::fprintf(stderr, "[orvex-desktop] updates are disabled: the shell configuration file has no updater public key\n");
  }

  if (windowing != nullptr) {
    if (!make_the_window(core, shell, *windowing, engine, [&core] { seed_shipped_packages(core); })) return false;
    // The tab sidebars follow the pointer; only a run with windows has one.
    orvex_tabs::windows::tabs::sidebar::hover::spawn(*core);
  } else {
    seed_shipped_packages(core);
    orvex_diagnostics::housekeeping::first_frame();
    start_seat_watch(core, engine);
  }
  // After the window and its furniture, before the command port and every activity that can
  // record into the chat (a wake turn about waiting mail speaks in it).
  // The main thread waits here by the start-up's order: the boot's time is a start-up stage, and
  // the wait is no stall of the running program.
  {
    const perf::frames::OrderedWait ordered;
    perf::timed("startup.memory", [&] { boot_memory(core, engine); });
  }
  perf::startup("memory");

  // Boot chores off the main thread; the restore waits for the inbox to settle, at most 30 s.
  const orvex_diagnostics::housekeeping::Settled settled = orvex_diagnostics::housekeeping::spawn(
      [core] { boot::settle_inbox(core); }, [core] { boot::sweep_scratch(core); });
  const background::Session session = windowing != nullptr ? background::Session::Kept : background::Session::Left;
  orvex_engine::spawn(engine, background::restore_and_greet(core, [settled] { return settled.wait(); }, session));
  orvex_engine::spawn(engine, orvex_windows::windows::raise_clicked_content(core));
  orvex_engine::spawn(engine, signal_shutdown(core));
  orvex_engine::spawn(engine, second_launch_listener(core));
  // Saves in linked package folders reload their packages.
  core->keep_dev_watcher(orvex_apps::dev::watch(core->apps_env().env_arc(), engine, core->clock_handle()));
  // The workspaces' git facts, read now and again 6 s after each read.
  core->keep_git_refresh(orvex_workspaces::workspaces::GitRefreshLoop::start(core, engine, core->clock()));
  // Schedules mint their due occurrences; provider items are refreshed every 90 s.
  orvex_workspaces::scheduler::spawn(core);
  // Page comments and the annotation store are kept in step by one pass every 600 ms.
  orvex_canvas::windows::annotate::spawn_poll(core);
  orvex_workspaces::work::spawn_refresh_loop(core);
  ws::Env env;
  env.host = core;
  // What the pages report of their playback goes to the voice playback record.
  env.page_report = [](std::string_view text) { orvex_telemetry::perf::voice::page_window(text); };
  env.record = [weak = std::weak_ptr<api::Core>(core)](std::uint16_t bound, const std::string& token) {
    if (auto strong = weak.lock()) {
      strong->record_command_port(bound);
      strong->record_command_token(token);
      strong->keep_port_token(token);
    }
  };
  orvex_engine::spawn(engine, ws::run(port, std::move(token), std::move(env)));
  remote_control::start(core, context, engine);
  update_notice::spawn(core, engine);
  return true;
}

}  // namespace

orvex_engine::Task<bool> bounded_cleanup(std::shared_ptr<api::Core> core) {
  co_return co_await shutdown::bounded(kCleanupBound, "cleanup", api::Core::cleanup(std::move(core)));
}

orvex_engine::Task<void> orderly_exit(std::shared_ptr<api::Core> core) {
  co_await bounded_cleanup(std::move(core));
  end_process(0);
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
  co_await orderly_exit(std::move(core));
}

void come_forward(std::shared_ptr<api::Core> core) {
  std::function<void()> job = [weak = std::weak_ptr<api::Core>(core)] {
    if (std::shared_ptr<api::Core> held = weak.lock()) {
      if (std::shared_ptr<orvex_native_views::MainWindow> window = orvex_windows::api::main_window(*held)) {
        (void)window->unminimize();
        (void)window->show();
        (void)window->focus();
      }
    }
    orvex_telemetry::instance::acknowledge();
    ORVEX_LOG_WARN(kTarget, "instance: another launch on this profile asked this Orvex to come forward");
  };
  if (!orvex_engine::MainQueue::global().post(std::move(job))) {
    ORVEX_LOG_ERROR(kTarget, "instance: could not come forward for a second launch: the main loop has ended");
  }
}

orvex_engine::Task<void> second_launch_listener(std::shared_ptr<api::Core> core) {
  std::optional<orvex_engine::SignalWaiter> signals;
  try {
    signals.emplace(*orvex_engine::Engine::current(), std::initializer_list<int>{SIGUSR1});
  } catch (const std::exception& e) {
    ORVEX_LOG_ERROR(kTarget, "could not listen for a second launch (SIGUSR1): {}", e.what());
    co_return;
  }
  if (orvex_telemetry::instance::take_pending()) come_forward(core);
  for (;;) {
    co_await signals->next();
    come_forward(core);
  }
}

int main() {
  namespace priority = orvex_native_views::priority;
  // Out of background scheduling and the main thread raised before any other work, so that the
  // window shows quickly after launch.
  priority::leave_background();
  orvex_thread::name_current("main");
  const priority::QosClass launched = priority::thread_qos();
  starting_card::LAUNCH_THREAD_WAS.set(launched);
  if (launched != priority::QosClass::UserInteractive) {
    priority::enter_thread("main", priority::QosClass::UserInteractive);
  }

  // The previous run's log, before this run's log starts writing over it.
  auto previous_log = orvex_diagnostics::crash::read_previous_log();
  perf::process_started();
  orvex_telemetry::logging::start();
  // Every panic is logged, then handed to the hook before it (the crash reporter, installed below,
  // goes in front of this one).
  install_panic_logger();

  // One instance per profile: a second launch hands over and ends here.
  const auto claim = orvex_telemetry::instance::claim(
      orvex_telemetry::instance::lock_path(orvex_settings::settings::settings_path()));
  if (std::holds_alternative<orvex_telemetry::instance::CameForward>(claim)) {
    orvex_telemetry::logging::log().flush();
    return 0;
  }
  if (const auto* refused = std::get_if<orvex_telemetry::instance::Refused>(&claim)) {
    std::fprintf(stderr, "[orvex-desktop] cannot claim this profile: %s\n", refused->reason.c_str());
    orvex_telemetry::logging::log().flush();
    return 1;
  }

  // What an update's hand-over left: the outcome is told once and its record removed.
  if (auto handed = orvex_provider::updates::linux_updater::settle_previous(orvex_settings::settings::settings_path())) {
    ORVEX_LOG_WARN(kTarget, "{}", *handed);
  }
  priority::log_process_class();
  orvex_telemetry::fd_limit::raise();
  orvex_telemetry::heap::give_back_large_blocks();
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
  orvex_diagnostics::set_app_version(version);
  // The crash folder is the per-user folder's, the one the identifier names on this system.
  if (std::optional<std::string> unclean = orvex_diagnostics::crash::install("orvex-desktop", std::move(previous_log))) {
    ORVEX_LOG_WARN("orvex_desktop", "{}", *unclean);
  }

  orvex_telemetry::env_path::repair();
  orvex_policy::permissions::consent_gate::settle_route();

  // Every command's result is held to the reply its declaration promises.
  orvex_surface::contract::install(orvex_surface::builtin());
  for (const std::string& problem : orvex_surface::builtin_problems()) {
    ORVEX_LOG_ERROR(kTarget, "the wm surface disagrees with the dispatcher: {}", problem);
  }

  const auto core = perf::timed("startup.core", [] { return api::Core::new_arc(); });
  perf::startup("core");
  // Workspaces still named by an earlier naming scheme get their derived names once.
  orvex_workspaces::workspaces::naming::migrate_names(*core);

  std::string token = command_api::command_token();
  const std::uint16_t port = command_api::command_port();

  auto context = run_context::build_context(kShellConfig);
  if (!context) {
    std::fprintf(stderr, "[orvex] the run-time context could not be built: %s\n", context.error().c_str());
    orvex_telemetry::logging::log().flush();
    return 1;
  }

  shell::Shell::SetupHook setup_hook = [&](shell::Shell& shell, shell::Windowing* windowing) {
    return setup(core, std::move(token), port, *context, engine, shell, windowing);
  };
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
