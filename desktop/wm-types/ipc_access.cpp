#include "desktop/wm-types/ipc_access.h"

#include <algorithm>
#include <array>

#include "desktop/wm-types/answer.h"
#include "libs/platform/json/quote.h"

namespace orvex_wm_types::ipc_access {
namespace {

// The system's own pages, by exact label.
constexpr std::array<std::string_view, 9> kOwnPages = {"host-ui",    "wm-console",    "wm-palette",
                                                       "wm-pill",    "wm-textbar",    "wm-brief",
                                                       "wm-permission", "wm-cursor", "wm-effects"};
constexpr std::array<std::string_view, 2> kCodePages = {"host-ui", "wm-console"};
constexpr std::string_view kFramePrefix = "wm-frame-";

constexpr std::array<std::string_view, 2> kCodeCommands = {"run_code", "cancel_code"};
constexpr std::array<std::string_view, 16> kWindowCommands = {
    "wm_call",      "tab_new",       "window_chrome",           "window_close",
    "tab_activate", "window_drag",   "window_move",             "tab_close",
    "plugin:opener|open_url",        "tab_move",                "app_shortcut",
    "focus_window", "app_ui_message", "toggle_console",         "toggle_palette",
    "workspace_step"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// A label that begins with the prefix and has at least one more character.
bool prefixed(std::string_view label, std::string_view prefix) {
  return label.size() > prefix.size() && label.starts_with(prefix);
}

std::string_view wording(Group g) {
  switch (g) {
    case Group::Code: return "the console and the host UI";
    case Group::Window: return "Orvex's own pages and window content pages";
    case Group::Other: return "Orvex's own pages";
  }
  return {};
}

}  // namespace

Group group_of(std::string_view command) {
  if (listed(kCodeCommands, command)) return Group::Code;
  if (listed(kWindowCommands, command)) return Group::Window;
  return Group::Other;
}

std::string Refused::to_string() const {
  return orvex_json::quoted(command) + " may not be invoked from webview " + orvex_json::quoted(label) +
         ": only " + std::string(wording(allowed)) + " may";
}

std::expected<void, Refused> may_invoke(std::string_view command, std::string_view label) {
  const Group g = group_of(command);
  bool ok = false;
  switch (g) {
    case Group::Code: ok = listed(kCodePages, label); break;
    case Group::Window:
      ok = listed(kOwnPages, label) || prefixed(label, kFramePrefix) || prefixed(label, labels::kContentPrefix);
      break;
    case Group::Other: ok = listed(kOwnPages, label) || prefixed(label, kFramePrefix); break;
  }
  if (ok) return {};
  return std::unexpected(Refused{std::string(command), std::string(label), g});
}

std::vector<std::string_view> webview_globs(std::string_view command) {
  const Group g = group_of(command);
  if (g == Group::Code) return {kCodePages.begin(), kCodePages.end()};
  std::vector<std::string_view> globs(kOwnPages.begin(), kOwnPages.end());
  globs.push_back("wm-frame-?*");
  if (g == Group::Window) globs.push_back("wm-content-?*");
  return globs;
}

}  // namespace orvex_wm_types::ipc_access
