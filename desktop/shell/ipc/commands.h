// The IPC commands that pages may invoke: every name the guard answers, which pages may send it
// and which part of the program answers it. Declared once, in byte order of the name, so the guard
// finds a row by exact lookup and tests can walk the whole table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "desktop/wm-types/ipc_access.h"
#include "libs/platform/text/sorted_table.h"

namespace orvex_desktop::ipc_guard {

// How an admitted command is answered: by the body its owner registers, or by the guard itself.
enum class Handling : std::uint8_t {
  Body,
  UiReady,
  ChromeDrag,
  ChromeButton,
  ToggleFullscreen,
  AppShortcut,
  OpenUrl,
};

using orvex_wm_types::ipc_access::Group;

struct Command {
  std::string_view name;
  // The pages that may send it, as the admission table groups commands.
  Group group;
  // The part of the program that answers it; names the missing part in "unavailable: <owner>".
  std::string_view owner;
  Handling handling;
};

// The link opener's command, named as the shell's link opener names it.
inline constexpr std::string_view kOpenUrl = "plugin:opener|open_url";

inline constexpr std::array<Command, 45> kCommands = {{
    {"app_action", Group::Other, "packages", Handling::Body},
    {"app_catalogue", Group::Other, "packages", Handling::Body},
    {"app_config", Group::Other, "packages", Handling::Body},
    {"app_configure", Group::Other, "packages", Handling::Body},
    {"app_dev", Group::Other, "packages", Handling::Body},
    {"app_inspect", Group::Other, "packages", Handling::Body},
    {"app_shortcut", Group::Window, "shortcuts", Handling::AppShortcut},
    {"app_ui_message", Group::Window, "packages", Handling::Body},
    {"cancel_code", Group::Code, "code runs", Handling::Body},
    {"chrome_button", Group::Other, "window chrome", Handling::ChromeButton},
    {"chrome_drag", Group::Other, "window chrome", Handling::ChromeDrag},
    {"focus_window", Group::Window, "window registry", Handling::Body},
    {"global_mute_status", Group::Other, "indicators", Handling::Body},
    {"indicator_settings", Group::Other, "indicators", Handling::Body},
    {"open_input_monitoring", Group::Other, "indicators", Handling::Body},
    {"palette_list", Group::Other, "palette entries", Handling::Body},
    {"palette_run", Group::Other, "palette entries", Handling::Body},
    {"pick_path", Group::Other, "file picker", Handling::Body},
    {kOpenUrl, Group::Window, "links", Handling::OpenUrl},
    {"run_code", Group::Code, "code runs", Handling::Body},
    {"set_console_fullscreen", Group::Other, "console", Handling::Body},
    {"set_console_open", Group::Other, "console", Handling::Body},
    {"set_indicator_settings", Group::Other, "indicators", Handling::Body},
    {"set_palette_open", Group::Other, "palette", Handling::Body},
    {"tab_activate", Group::Window, "tabs", Handling::Body},
    {"tab_close", Group::Window, "tabs", Handling::Body},
    {"tab_move", Group::Window, "tabs", Handling::Body},
    {"tab_new", Group::Window, "tabs", Handling::Body},
    {"tab_page_click", Group::Other, "tabs", Handling::Body},
    {"tab_sidebar", Group::Other, "tabs", Handling::Body},
    {"term_input", Group::Other, "terminal", Handling::Body},
    {"term_resize", Group::Other, "terminal", Handling::Body},
    {"toggle_console", Group::Window, "console", Handling::Body},
    {"toggle_fullscreen", Group::Other, "window chrome", Handling::ToggleFullscreen},
    {"toggle_palette", Group::Window, "palette", Handling::Body},
    {"toggle_sidebar", Group::Other, "window registry", Handling::Body},
    {"ui_ready", Group::Other, "start-up", Handling::UiReady},
    {"window_chrome", Group::Window, "window registry", Handling::Body},
    {"window_close", Group::Window, "window registry", Handling::Body},
    {"window_drag", Group::Window, "window registry", Handling::Body},
    {"window_move", Group::Window, "window registry", Handling::Body},
    {"window_resize", Group::Other, "window registry", Handling::Body},
    {"window_set_rect", Group::Other, "window registry", Handling::Body},
    {"wm_call", Group::Window, "page calls", Handling::Body},
    {"workspace_step", Group::Window, "workspaces", Handling::Body},
}};
static_assert(orvex_text::strictly_sorted(kCommands, &Command::name));

// The row of the command with exactly this name, or null.
inline const Command* find_command(std::string_view name) {
  return orvex_text::find_sorted(kCommands, name, &Command::name);
}

}  // namespace orvex_desktop::ipc_guard
