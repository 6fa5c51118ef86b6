#include "desktop/shell/startup/menu.h"

#include <atomic>
#include <memory>
#include <utility>

#include "desktop/shell/core/system_commands.h"
#include "desktop/telemetry/shutdown.h"

namespace orvex_desktop {

namespace {

using orvex_native_views::menu::Item;
using orvex_native_views::menu::Menu;
using Role = Item::Role;

Item standard(Role role) { return Item{.role = role, .text = {}, .id = {}}; }

// Runs the clean-up, then ends the shell's loop. Takes what it needs as parameters: the frame
// keeps them for the whole run.
orvex_engine::Task<void> clean_up_then_exit(std::function<orvex_engine::Task<bool>()> cleanup, shell::Shell& shell) {
  orvex_engine::Task<bool> step = cleanup();
  (void)co_await std::move(step);
  shell.exit(0);
}

}  // namespace

Menu menu_model(std::string_view version) {
  Menu menu;
  menu.about_name = std::string(api::system::kProgram);
  menu.about_version = std::string(version);
  menu.submenus = {
      {"orvex-desktop",
       {Item{.role = Role::About, .text = "About orvex-desktop", .id = {}}, standard(Role::Separator),
        standard(Role::Hide), standard(Role::Separator),
        Item{.role = Role::Own, .text = "Quit orvex-desktop", .id = std::string(kQuitItem)}}},
      {"Edit",
       {standard(Role::Undo), standard(Role::Redo), standard(Role::Separator), standard(Role::Cut),
        standard(Role::Copy), standard(Role::Paste), standard(Role::SelectAll)}},
      {"Window", {standard(Role::Minimize)}},
  };
  return menu;
}

std::function<void(std::string_view id)> menu_handler(std::function<void()> quit) {
  // The program ends once: a quit chosen again while the first one's clean-up runs does nothing.
  auto quitting = std::make_shared<std::atomic<bool>>(false);
  return [quit = std::move(quit), quitting](std::string_view id) {
    if (id == kQuitItem && quit && !quitting->exchange(true)) quit();
  };
}

std::expected<void, std::string> install_menu(shell::Windowing& windowing, std::function<void()> quit) {
  return windowing.install_menu(menu_model(api::system::version()), menu_handler(std::move(quit)));
}

void arm_exit_watchdog(std::string_view name) { (void)orvex_telemetry::shutdown::arm(name); }

void quit(orvex_engine::Engine& engine, std::function<orvex_engine::Task<bool>()> cleanup, shell::Shell& shell,
          const ArmWatchdog& arm) {
  if (arm) arm(kQuitWatchdog);
  orvex_engine::Task<void> run = clean_up_then_exit(std::move(cleanup), shell);
  (void)orvex_engine::spawn(engine, std::move(run));
}

}  // namespace orvex_desktop
