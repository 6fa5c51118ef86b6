// The guards of synthetic input, and the turn of a window point into the screen point real input
// goes to.
//
// Synthetic input never drives the workbench's own protected panels (the App Inspector, Apps,
// Settings and the onboarding windows: they change what is allowed and act with the person's
// authority), never lands on a permission card and never types into the console. Real pointer
// input is checked at its screen point (`hard_point`), real keys against whoever holds the
// keyboard (`hard_keys`), page input against its window (`soft_target`).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/computer-use/input/cursor.h"
#include "desktop/computer-use/input/poster.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_computer_use::input {

using orvex_desktop_model::WindowKind;
using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

namespace guard {

using Result = std::expected<void, ApiError>;

// The name refusals give a protected kind ("App Inspector", "Apps", "Settings", "onboarding and
// activation"); none for every other kind.
std::optional<std::string_view> protected_name(WindowKind kind);

// The name the assistant goes by now (the active persona's, from the settings): what every text of
// computer use that names the assistant says.
std::string assistant_name(Host& host);

// Admits the system caller and task callers; everyone else (the console too: real input is never
// posted on its behalf) is "real_input_is_zarav", naming the assistant and who may not.
Result real_input(Host& host, const Caller& caller);

// "window_protected" for the window of that kind ("own" for a kind that is not protected).
// (`protected` is a C++ keyword.)
ApiError protected_window(std::string_view window_id, WindowKind kind);
// The same refusal around a name instead of a window id.
ApiError protected_app(std::string_view name, WindowKind kind);

// Page input: an unknown window passes, a protected one is refused.
Result soft_target(Host& host, std::string_view window_id);
// Real pointer input at a screen point: refused without a main window to check against, on the
// permission card, and over a protected window; a point over another program passes.
Result hard_point(Host& host, platform::ScreenPoint at);
// Real keys: refused while the console or the permission card holds the keyboard, or while a
// protected window has the focus. Without a registry, the registry's "internal" error.
Result hard_keys(Host& host);

// The window that has the focus, as `keys_refusal` looks at it.
struct FocusedWindow {
  std::string id;
  WindowKind kind = WindowKind::Browser;
};
// The decision of `hard_keys` on what it read: the keyboard target's label ("wm-console",
// "wm-permission") first, then the focused window's kind; no focused window passes.
Result keys_refusal(const std::optional<std::string>& keyboard_label, const std::optional<FocusedWindow>& focused);

}  // namespace guard

// Where real input aimed at a window point goes.
struct Resolved {
  platform::ScreenPoint screen;
  CanvasPoint canvas;
  friend bool operator==(const Resolved&, const Resolved&) = default;
};

// The screen and canvas points of the point (CSS pixels from the top left of the window's page),
// refusing points that would not land where the caller meant: a bad point, an unknown window, one
// covered by the launcher, on another workspace, mid-slide or drawn as a widget, a point outside
// the page (right and bottom edges outside), another window in front, a tab that is not shown,
// and no main window.
std::expected<Resolved, ApiError> resolve(Host& host, std::string_view window_id, double x, double y);

}  // namespace orvex_computer_use::input
