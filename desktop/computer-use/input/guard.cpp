#include "desktop/computer-use/input/guard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/console.h"
#include "desktop/windows/drag.h"
#include "desktop/windows/permission_layer.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"

namespace orvex_computer_use::input {
namespace {

namespace code = orvex_wm_types::error::code;
namespace wapi = orvex_windows::api;
namespace win = orvex_windows::windows;
using orvex_desktop_chrome::WindowRect;

constexpr std::string_view kConsoleLabel = "wm-console";
constexpr std::string_view kOwnPanels =
    " window, and synthetic input never drives Orvex's own panels: they change what is allowed and act with the "
    "person's authority. Ask the person to do it, or use the command for the setting itself";

// Left and top edges inside, right and bottom edges outside.
bool holds(const WindowRect& r, double x, double y) {
  return r.x <= x && x < r.x + r.width && r.y <= y && y < r.y + r.height;
}

// A coordinate printed with no decimals.
std::string whole(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", v);
  return text;
}

std::string kind_name(WindowKind kind) { return std::string(guard::protected_name(kind).value_or("own")); }

// Who a refusal of real input names.
std::string who(const Caller& caller) {
  if (caller.holds<Caller::Console>()) return "the console";
  if (const auto* package = caller.get_if<Caller::Package>()) return "the package " + package->id;
  if (const auto* agent = caller.get_if<Caller::Agent>()) return "the agent " + agent->name;
  return "a command-port client";
}

// The cards waiting for the person, asked of the window leaves with the registry locked, as that
// call expects (unlocked without a registry).
std::vector<orvex_desktop_permissions::waiting::Waiting> waiting_cards(Host& host) {
  const std::shared_ptr<orvex_windows::seams::WindowLeaves> leaves = orvex_windows::seams::leaves_arc(host);
  const win::StateLock state = wapi::win_state(host);
  return leaves->pending_cards(host);
}

// The overlay drawn over the windows at a canvas point, as the refusal of real pointer input
// there: the console drawer ("target_is_console"), then the command palette; none over neither.
std::optional<ApiError> overlay_at(Host& host, double x, double y) {
  bool console = false;
  bool palette = false;
  {
    const win::StateLock state = wapi::win_state(host);
    if (!state) return std::nullopt;
    console = state->console_open;
    palette = state->palette_open;
  }
  if (!console && !palette) return std::nullopt;
  const auto [w, h] = win::window_inner_size(host);
  if (console && holds(WindowRect{0, 0, w, win::drawer_content_height(host)}, x, y)) {
    return ApiError("target_is_console",
                    "(" + whole(x) + ", " + whole(y) +
                        ") is on the console drawer, and Orvex never posts real input into the console: code run "
                        "there runs with the person's authority, so only the person clicks there");
  }
  const WindowRect palette_rect{std::max((w - win::kPaletteWidth) / 2, 0.0),
                                std::min(h * win::kPaletteTopShare, win::kPaletteTopMax),
                                std::min(w, win::kPaletteWidth), win::kPaletteHeight};
  if (palette && holds(palette_rect, x, y)) {
    return ApiError(code::target_occluded, "(" + whole(x) + ", " + whole(y) +
                                               ") is on the command palette, which is open over the windows; close "
                                               "it first");
  }
  return std::nullopt;
}

}  // namespace

namespace guard {

std::optional<std::string_view> protected_name(WindowKind kind) {
  switch (kind) {
    case WindowKind::Inspector:
      return "App Inspector";
    case WindowKind::Apps:
      return "Apps";
    case WindowKind::Settings:
      return "Settings";
    case WindowKind::Onboarding:
      return "onboarding and activation";
    default:
      return std::nullopt;
  }
}

std::string assistant_name(Host& host) { return std::string(host.settings().get()->prompt.behavior.name()); }

Result real_input(Host& host, const Caller& caller) {
  if (caller.holds<Caller::System>() || caller.holds<Caller::Task>()) return {};
  return std::unexpected(ApiError("real_input_is_zarav",
                                  "only " + assistant_name(host) +
                                      ", the system assistant, and her tasks may ask to use the real mouse and "
                                      "keyboard; " +
                                      who(caller) +
                                      " may not. Use light input (mode: \"light\") or wm.computer.app.*, which drive "
                                      "one window without the person's pointer"));
}

ApiError protected_window(std::string_view window_id, WindowKind kind) {
  return ApiError(code::window_protected,
                  "window " + std::string(window_id) + " is Orvex's " + kind_name(kind) + std::string(kOwnPanels));
}

ApiError protected_app(std::string_view name, WindowKind kind) {
  return ApiError(code::window_protected,
                  std::string(name) + " names Orvex's " + kind_name(kind) + std::string(kOwnPanels));
}

Result soft_target(Host& host, std::string_view window_id) {
  const std::expected<win::WindowInfo, ApiError> found = win::find_window(host, window_id);
  if (found && protected_name(found->kind)) return std::unexpected(protected_window(window_id, found->kind));
  return {};
}

Result hard_point(Host& host, platform::ScreenPoint at) {
  const std::optional<win::ScreenOrigin> origin = win::main_window_origin(host);
  if (!origin) {
    return std::unexpected(ApiError(
        "no_workbench_window", "there is no workbench window to check the point against, so no real input is posted"));
  }
  const std::optional<WindowRect> card = orvex_windows::permission_layer::card_rect(host, waiting_cards(host));
  const double x = at.x - origin->x;
  const double y = at.y - origin->y;
  const std::optional<std::string> under = win::window_at_point(host, x, y);
  if (card && holds(*card, x, y)) {
    return std::unexpected(ApiError("target_is_permission_card",
                                    "(" + whole(x) + ", " + whole(y) +
                                        ") is on the permission card, and Orvex never posts real input onto a "
                                        "permission card: only the person's own click or keyboard answers it"));
  }
  if (std::optional<ApiError> overlay = overlay_at(host, x, y)) return std::unexpected(std::move(*overlay));
  if (under) {
    if (const auto found = win::find_window(host, *under); found && protected_name(found->kind)) {
      return std::unexpected(protected_window(*under, found->kind));
    }
  }
  return {};
}

Result hard_keys(Host& host) {
  std::optional<std::string> label;
  std::optional<FocusedWindow> focused;
  {
    const win::StateLock state = wapi::win_state(host);
    if (!state) return std::unexpected(wapi::no_registry());
    label = state->keyboard_target;
    if (state->focused) {
      if (const win::WindowInfo* record = state->find(*state->focused)) focused = FocusedWindow{record->id, record->kind};
    }
  }
  return keys_refusal(label, focused);
}

Result keys_refusal(const std::optional<std::string>& keyboard_label, const std::optional<FocusedWindow>& focused) {
  if (keyboard_label == kConsoleLabel) {
    return std::unexpected(ApiError("target_is_console",
                                    "the console has the keyboard, and Orvex never posts real keys into the console: "
                                    "code typed there runs with the person's authority, so only the person types "
                                    "there"));
  }
  if (keyboard_label == orvex_windows::permission_layer::kLabel) {
    return std::unexpected(ApiError("target_is_permission_card",
                                    "the permission card has the keyboard, and Orvex never posts real keys into a "
                                    "permission card: only the person answers it"));
  }
  if (focused && protected_name(focused->kind)) return std::unexpected(protected_window(focused->id, focused->kind));
  return {};
}

}  // namespace guard

std::expected<Resolved, ApiError> resolve(Host& host, std::string_view window_id, double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || y < 0) {
    return std::unexpected(ApiError(code::invalid_args, "coordinates must be finite and non-negative"));
  }
  const std::string id(window_id);
  const std::optional<win::ContentPlacement> placement = win::content_placement(host, id);
  if (!placement) return std::unexpected(ApiError("no_such_target", "no clickable content window " + id));
  if (placement->covered) {
    return std::unexpected(
        ApiError("target_covered", "a full-screen layer (the launcher) is over the windows; close it first"));
  }
  if (!placement->on_screen) {
    return std::unexpected(ApiError("target_offscreen", "that window is on another workspace; switch to it first"));
  }
  if (placement->sliding) {
    return std::unexpected(ApiError("target_in_motion", "the canvas is animating; let it settle and retry"));
  }
  if (placement->compact) {
    return std::unexpected(
        ApiError("target_is_widget", "that window is too small to show a page; make it bigger first"));
  }
  const WindowRect& page = placement->page;
  const CanvasPoint canvas{page.x + x, page.y + y};
  if (!holds(page, canvas.x, canvas.y)) {
    return std::unexpected(ApiError(code::point_out_of_bounds, "that point is outside the window's content area"));
  }
  // Only the part of the page inside the free area shows: what lies under the panels (the
  // console drawer, the sidebar, the rails) or beyond the canvas is not the window's to be clicked.
  if (std::optional<ApiError> overlay = overlay_at(host, canvas.x, canvas.y)) return std::unexpected(std::move(*overlay));
  if (const win::FreeArea shown = win::live_canvas(host);
      !(shown.left <= canvas.x && canvas.x < shown.right && shown.top <= canvas.y && canvas.y < shown.bottom)) {
    return std::unexpected(ApiError(code::target_occluded, "that point of " + id +
                                                               " is not shown: the workbench's panels cover it there"));
  }
  const std::string top = win::tabs::top_level_id(host, id);
  if (const std::optional<std::string> hit = win::window_at_point(host, canvas.x, canvas.y); hit && *hit != top) {
    return std::unexpected(ApiError(code::target_occluded, "window " + *hit + " is in front of " + id + " at that point"));
  }
  if (const std::string shown = win::tabs::content_target_of(host, top); shown != id) {
    return std::unexpected(ApiError(code::target_occluded, id + " is a tab behind " + shown + "; wm.tabs.activate it first"));
  }
  const std::optional<win::ScreenOrigin> origin = win::main_window_origin(host);
  if (!origin) return std::unexpected(ApiError(code::internal, "no main window"));
  return Resolved{platform::ScreenPoint{canvas.x + origin->x, canvas.y + origin->y}, canvas};
}

}  // namespace orvex_computer_use::input
