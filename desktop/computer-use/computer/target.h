// Which of the program's windows a background computer command acts on, and where in it.
//
// A command names an application (`app`, as `access::canonical` reads it) and optionally a window
// (`windowId`); without one the window is the one this caller last used for the application, else
// the focused window when it belongs to it, else its first window that is not a tab. The target is
// the window whose content web view shows the chosen window (the window itself, or the tab it
// shows now), and its surface says how actions reach it: through its page, through its frame
// page, or as bytes to a terminal's shell. The workbench's own panels are never targets.
//
// Where in the window: a point of the window's last screenshot (`coordinate`), a numbered element
// of it (`elementIndex`) or the keyboard focus (`target: "focused"`); without any of them, where
// the caller's previous action in that window landed. All points are logical points from the top
// left of the window's frame, as the last screenshot measured it.
//
// Every operation reads or changes the caller's session (keyed by `Caller::address`) through the
// short locked operations of `session`; registry lookups run outside the session lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/computer-use/computer/act.h"
#include "desktop/computer-use/computer/elements.h"
#include "desktop/computer-use/input/cursor.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/value.h"

namespace orvex_computer_use::computer::target {

using orvex_host::host::Host;

// How actions reach a window's content.
enum class Surface : std::uint8_t {
  page = 0,      // browser, PDF and package windows: a web page inside the frame
  frame = 1,     // viewer and editor windows (and any other kind): the frame page draws it all
  terminal = 2,  // keys and text go to the shell as bytes
};

// The surface of a window kind.
Surface surface_of(orvex_desktop_model::WindowKind kind);

struct WindowTarget {
  std::string app;        // canonical ("orvex", "orvex.browser", "orvex.app.notes", ...)
  std::string window_id;  // the content target: the window itself or the tab it shows
  Surface surface = Surface::page;

  // The window as the pointer decisions take it (terminal, viewer and editor windows: frame only).
  act::Window act_window() const { return act::Window{window_id, surface != Surface::page}; }
  friend bool operator==(const WindowTarget&, const WindowTarget&) = default;
};

// No aim was given and nothing was remembered.
struct Nowhere {
  friend bool operator==(const Nowhere&, const Nowhere&) = default;
};

// Where in the window an action goes.
struct Aim {
  std::variant<input::CanvasPoint, elements::Element, act::Focused, Nowhere> where;

  // The point, or an element's centre; none for the focus and for nowhere.
  std::optional<input::CanvasPoint> point() const;
  // The aim as the pointer decisions take it; none for nowhere.
  std::optional<act::Target> as_target() const;
  friend bool operator==(const Aim&, const Aim&) = default;
};

// The window the arguments name ("app", "windowId") for the caller's session; remembers it as the
// application's window of the session and locks its content target. Refusals: "invalid_args"
// without an app, "not_granted", "no_such_window" (none open, or an unknown id), "invalid_args" for a
// window of another application, "window_protected" for the workbench's panels.
Result<WindowTarget> window(Host& host, std::string_view key, const orvex_json::Value& args);

// The aim the arguments give ("coordinate", "elementIndex", "target"), read against the target
// window's last screenshot; see the top of this file.
Result<Aim> aim(std::string_view key, const WindowTarget& target, const orvex_json::Value& args);

// An action landed at (x, y) of the target window.
void landed(std::string_view key, const WindowTarget& target, double x, double y);

// The smallest element of the target window's last screenshot whose box holds (x, y); none
// without a screenshot or such an element.
std::optional<elements::Element> element_at(std::string_view key, const WindowTarget& target, double x, double y);

}  // namespace orvex_computer_use::computer::target
