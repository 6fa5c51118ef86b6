// The application menu and the quit it offers.
//
// The menu bar has three menus: "orvex-desktop" (About, Hide, and the program's own quit item
// "wm-quit", which has no accelerator of its own), "Edit" (Undo, Redo, Cut, Copy, Paste, Select All)
// and "Window" (Minimize). The desktop has no global application bar, so the items that only make
// sense there (a services menu, hiding the other programs, showing them all) have no place in it.
//
// Quitting from the menu arms the exit watchdog "Quit", runs the bounded clean-up on the engine and
// then asks the shell to end its loop with status 0; the loop's exit runs the clean-up once more.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/native-views/menu_model.h"
#include "desktop/shell/startup/shell.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace orvex_desktop {

// The id of the quit item, which the menu's handler is told.
inline constexpr std::string_view kQuitItem = "wm-quit";
// The exit watchdog's name on the quit road.
inline constexpr std::string_view kQuitWatchdog = "Quit";

// The menu bar, its About item showing "orvex-desktop" and `version`.
orvex_native_views::menu::Menu menu_model(std::string_view version);

// The handler of the menu's own items: runs `quit` for the first "wm-quit" (a second one while the
// program ends does nothing); other ids do nothing.
std::function<void(std::string_view id)> menu_handler(std::function<void()> quit);

// Builds the menu with the program's version and installs it in `windowing`, choosing "wm-quit"
// running `quit` (on the main thread). Answers the windowing's error when it could not.
std::expected<void, std::string> install_menu(shell::Windowing& windowing, std::function<void()> quit);

// Arms the exit watchdog.
using ArmWatchdog = std::function<void(std::string_view name)>;
// `orvex_telemetry::shutdown::arm`.
void arm_exit_watchdog(std::string_view name);

// The quit road: arms the watchdog "Quit" with `arm`, then on `engine` runs `cleanup` and
// afterwards asks `shell` to exit with status 0. Returns at once; `shell` must outlive the run.
void quit(orvex_engine::Engine& engine, std::function<orvex_engine::Task<bool>()> cleanup, shell::Shell& shell,
          const ArmWatchdog& arm = arm_exit_watchdog);

}  // namespace orvex_desktop
