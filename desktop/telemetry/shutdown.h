// The end of the program's life, kept bounded.
//
//   shutdown::arm("Quit");                                     // the process ends within 8.15 s
//   co_await shutdown::bounded(5s, "cleanup", core.cleanup()); // false: cleanup overran, went on
//
// `arm` starts the exit watchdog, a plain thread "wm-hard-exit" outside the engine that ends the
// process with status 0 once its time has passed, whatever the main thread, the engine or the log
// are doing; only the first arm of a process starts one. `bounded` runs one shutdown step under a
// time limit on the engine. `relaunch` starts a fresh copy of the program writing to the standard
// output and error this process was started with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "libs/platform/engine/task.h"

namespace orvex_telemetry::shutdown {

// The bound `arm` gives the watchdog.
inline constexpr std::chrono::milliseconds kWatchdogBound{8000};
// How long the watchdog lets its last log line be written before it ends the process.
inline constexpr std::chrono::milliseconds kLogGrace{150};

// `arm_hard_exit(name, kWatchdogBound)`.
bool arm(std::string_view name);

// Starts the exit watchdog: it ends the process with status 0 `after` (plus kLogGrace) from now.
// True when this call started it; false when one was already armed (nothing is logged) or its
// thread could not be started (logged; a later call may try again).
bool arm_hard_exit(std::string_view name, std::chrono::steady_clock::duration after);

// Ends the process at once with `status` through _exit: no exit handlers, no destructors, no
// flushing of buffered output.
[[noreturn]] void hard_exit(int status);

// Runs `step` on the current engine under a time limit: true when it finished within `limit`
// (an exception it ended by is rethrown), false when the limit passed first; the overrun is logged
// and the step is left behind (the engine cannot stop a task where it stands: it runs on detached,
// and whatever it ends with is dropped). The step keeps the caller's task-locals. Await it inside
// a task, or drive it with `block_on`.
orvex_engine::Task<bool> bounded(std::chrono::steady_clock::duration limit, std::string name,
                                 orvex_engine::Task<void> step);

// Starts `program` (a path, or a name looked up on PATH) with `arguments` after the program name,
// the environment of this process, standard input from the null device and standard output and
// error from `logging::successor_stdio`. Answers the new process's id without waiting for it; the
// child is not tracked further.
std::expected<pid_t, std::error_code> relaunch(const std::filesystem::path& program,
                                               std::span<const std::string> arguments);

}  // namespace orvex_telemetry::shutdown
