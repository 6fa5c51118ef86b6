// The snapshot of the window manager's state that the UI draws from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/ui.h"
#include "desktop/shared/model/window.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/shared/permissions/permission.h"
#include "libs/platform/json/record.h"

namespace orvex_desktop_model {

struct UiState {
  std::vector<WindowInfo> windows;
  std::vector<Workspace> workspaces;
  std::optional<std::string> active_workspace;
  std::optional<std::string> focused;
  bool launcher = false;
  bool create_open = false;
  bool expose = false;
  bool fullscreen = false;
  bool console_open = false;
  bool console_fullscreen = false;
  bool sidebar_docked = false;
  double canvas_left = 0;  // how much of the canvas the docked panels take at each edge
  double canvas_top = 0;
  double canvas_right = 0;
  bool inbox_open = false;
  bool brief_open = false;
  std::uint32_t inbox_pending = 0;
  std::vector<orvex_desktop_permissions::PermissionRequest> pending_permissions;
  std::optional<CanvasBackground> background;
  double fx_slow = 1;  // slow-down factor of the visual effects

  // The slow-down factor from the text of ORVEX_FX_SLOW: a decimal number above zero, else 1.
  static double fx_slow_of(const char* env_value);

  static auto json_record() {
    using orvex_json::field;
    using S = UiState;
    return orvex_json::record<S>(
        "UiState", field("windows", &S::windows), field("workspaces", &S::workspaces),
        field("activeWorkspace", &S::active_workspace), field("focused", &S::focused), field("launcher", &S::launcher),
        field("createOpen", &S::create_open), field("expose", &S::expose), field("fullscreen", &S::fullscreen),
        field("consoleOpen", &S::console_open), field("consoleFullscreen", &S::console_fullscreen),
        field("sidebarDocked", &S::sidebar_docked), field("canvasLeft", &S::canvas_left),
        field("canvasTop", &S::canvas_top), field("canvasRight", &S::canvas_right), field("inboxOpen", &S::inbox_open),
        field("briefOpen", &S::brief_open), field("inboxPending", &S::inbox_pending),
        field("pendingPermissions", &S::pending_permissions), field("background", &S::background),
        field("fxSlow", &S::fx_slow));
  }
};

}  // namespace orvex_desktop_model
