#include "desktop/telemetry/shutdown.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "desktop/telemetry/logging.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/thread/thread.h"


namespace orvex_telemetry::shutdown {

namespace {

constexpr std::string_view kTarget = "orvex_telemetry::shutdown";

using steady = std::chrono::steady_clock;

// Whether an exit watchdog has been started in this process.
std::atomic<bool> g_armed{false};

std::string error_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::int64_t whole_ms(steady::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); }

// What the watchdog and its log thread are given; they own it (the process ends under them).
struct Watch {
  std::string name;
  steady::duration after;
};

void* log_overrun(void* arg) {
  orvex_thread::ensure_signal_stack();
  const std::unique_ptr<Watch> watch(static_cast<Watch*>(arg));
  ORVEX_LOG_ERROR(kTarget, "shutdown: {} did not finish in {} ms; exiting now", watch->name, whole_ms(watch->after));
  return nullptr;
}

// Starts a detached thread named `name` with the default attributes, so the default stack size;
// 0 or the error. The name is set before this returns; the system keeps its first 15 bytes. The
// bodies give themselves an alternate signal stack first thing.
int start_detached(std::string_view name, void* (*body)(void*), void* arg) {
  pthread_t thread;
  const int rc = ::pthread_create(&thread, nullptr, body, arg);
  if (rc == 0) {
    orvex_thread::set_name(thread, name);
    ::pthread_detach(thread);
  }
  return rc;
}

[[noreturn]] void* watchdog(void* arg) {
  orvex_thread::ensure_signal_stack();
  const std::unique_ptr<Watch> watch(static_cast<Watch*>(arg));
  std::this_thread::sleep_for(watch->after);
  // The log may be stuck: its line is written by a thread of its own that the exit does not wait for.
  auto line = std::make_unique<Watch>(*watch);
  // Shown by the system as "wm-hard-exit-lo".
  if (start_detached("wm-hard-exit-log", &log_overrun, line.get()) == 0) line.release();
  std::this_thread::sleep_for(kLogGrace);
  hard_exit(0);
}

struct Finish {
  bool in_time = false;
  std::exception_ptr error;
};
using Race = orvex_engine::Channel<Finish>;

orvex_engine::Task<void> run_step(orvex_engine::Task<void> step, orvex_engine::Locals locals,
                                  std::shared_ptr<Race> race) {
  orvex_engine::current_locals() = std::move(locals);
  std::exception_ptr error;
  try {
    co_await std::move(step);
  } catch (...) {
    error = std::current_exception();
  }
  race->try_send(Finish{true, std::move(error)});
}

orvex_engine::Task<void> run_timer(steady::duration limit, std::shared_ptr<Race> race) {
  co_await orvex_engine::sleep_for(limit);
  race->try_send(Finish{false, nullptr});
}

}  // namespace

bool arm(std::string_view name) { return arm_hard_exit(name, kWatchdogBound); }

bool arm_hard_exit(std::string_view name, steady::duration after) {
  if (g_armed.exchange(true)) return false;
  auto watch = std::make_unique<Watch>(Watch{std::string(name), after});
  if (const int rc = start_detached("wm-hard-exit", &watchdog, watch.get()); rc != 0) {
    g_armed.store(false);
    ORVEX_LOG_ERROR(kTarget, "shutdown: could not start the exit watchdog: {}", error_text(rc));
    return false;
  }
  watch.release();
  ORVEX_LOG_INFO(kTarget, "shutdown: {} started; the process ends within {} ms", name, whole_ms(after));
  return true;
}

void hard_exit(int status) { ::_exit(status); }

orvex_engine::Task<bool> bounded(steady::duration limit, std::string name, orvex_engine::Task<void> step) {
  // A task only ever runs on a worker of its engine.
  orvex_engine::Engine& engine = *orvex_engine::Engine::current();
  auto race = std::make_shared<Race>(2);
  orvex_engine::spawn(engine, run_step(std::move(step), orvex_engine::current_locals(), race));
  orvex_engine::spawn(engine, run_timer(limit, race));
  const std::optional<Finish> first = co_await race->recv();
  if (first->in_time) {
    if (first->error) std::rethrow_exception(first->error);
    co_return true;
  }
  ORVEX_LOG_ERROR(kTarget, "shutdown: {} did not finish in {} ms; going on without it", name, whole_ms(limit));
  co_return false;
}

std::expected<pid_t, std::error_code> relaunch(const std::filesystem::path& program,
                                               std::span<const std::string> arguments) {
  const logging::SuccessorStdio stdio = logging::successor_stdio();
  auto pid = orvex_process::spawn(orvex_process::Spawn{
      .program = program.string(),
      .search_path = true,
      .args = std::vector<std::string>(arguments.begin(), arguments.end()),
      .stdout_fd = stdio.out,
      .stderr_fd = stdio.err,
  });
  if (stdio.out >= 0) ::close(stdio.out);
  if (stdio.err >= 0) ::close(stdio.err);
  return pid;
}

}  // namespace orvex_telemetry::shutdown
