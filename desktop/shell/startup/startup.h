// The desktop program's entry: the start-up sequence, the setup hook and the orderly ends.
//
// `main` runs on the main thread and takes the process from its first instruction to the shell's
// event loop, which then owns the main thread until the process ends: it starts the process log,
// claims the single-instance lock (a second launch on the same profile exits 0 after the running
// one has answered), builds and installs the engine, installs crash recording, builds the core,
// fixes the command token and port, builds the run-time context and runs the shell. The setup hook
// then starts the background activities, the command server among them.
//
// Every orderly end arms the exit watchdog first (the process ends within its bound whatever
// hangs), then runs the core's clean-up bounded to 5 seconds: SIGTERM and SIGINT exit with status 0
// right after it; the event loop's exit runs it on the main thread before the process ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "libs/platform/engine/task.h"

namespace orvex_desktop::api {
class Core;
}
namespace orvex_desktop::shell {
class Shell;
class Windowing;
}  // namespace orvex_desktop::shell
namespace orvex_engine {
class Engine;
}

namespace orvex_desktop {

// The shell configuration file's name.
inline constexpr const char* kShellConfig = "orvex.conf.json";
// How long the clean-up may take.
inline constexpr std::chrono::seconds kCleanupBound{5};

// The program entry; answers the process's exit status when it returns at all.
int main();

// The setup hook's steps with windows, in the order the first frame needs them: the main window,
// the start card, following the window's size, `seed` (the shipped packages' seeding starts here,
// before the menu and the desktop web view), the menu, the desktop web view, the furniture, the
// key monitor, the global keys, the seat watch and the keyboard handed to the desktop. False when
// the window, the menu or the desktop web view could not be made (nothing after it is done).
bool make_the_window(const std::shared_ptr<api::Core>& core, shell::Shell& shell, shell::Windowing& windowing,
                     orvex_engine::Engine& engine, const std::function<void()>& seed);

// The bounded clean-up: `Core::cleanup` under the 5-second bound, step name "cleanup".
orvex_engine::Task<bool> bounded_cleanup(std::shared_ptr<api::Core> core);

// The orderly end: the bounded clean-up, then the process ends with status 0.
orvex_engine::Task<void> orderly_exit(std::shared_ptr<api::Core> core);

// The signal shutdown task: waits for SIGTERM or SIGINT, arms the watchdog ("the shutdown on
// SIGTERM/SIGINT"), runs the bounded clean-up and ends the process with status 0.
orvex_engine::Task<void> signal_shutdown(std::shared_ptr<api::Core> core);

// Brings the main window forward for a second launch: on the main thread it is un-minimised,
// shown and focused (each failure dropped), then the waiting launch is told so it can end. Any
// thread; returns at once.
void come_forward(std::shared_ptr<api::Core> core);

// The second-launch listener: comes forward once for a request that came before it listened and
// once per SIGUSR1 after.
orvex_engine::Task<void> second_launch_listener(std::shared_ptr<api::Core> core);

}  // namespace orvex_desktop
