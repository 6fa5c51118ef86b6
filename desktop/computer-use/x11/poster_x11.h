// Real input on X11: the `Poster` over an XCB connection of its own with the XTEST extension, the
// key map read from the server through xkbcommon-x11.
//
// The connection is this poster's own (never GDK's Xlib one, whose error handler ends the
// process); requests are checked and their errors come back as values. One mutex serialises every
// request, so engine threads may call in at once; the poster never waits while it holds it (the
// pause before a keycode is bound anew is the caller's, `pause_before`).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "desktop/computer-use/input/poster.h"
#include "libs/platform/clock/clock.h"

namespace orvex_computer_use::x11 {

struct Options {
  // The display to connect to; empty: $DISPLAY.
  std::string display;
  // The X window of this program's main window, for `activate`; none while there is none.
  std::function<std::optional<std::uint32_t>()> main_window;
  // Presents the main window the toolkit's way (on its main thread); called by `activate` before
  // the window manager is asked.
  std::function<void()> present;
  // What `pause_before` is measured on: the real input's clock (the system's when null).
  std::shared_ptr<const orvex_clock::Clock> clock;
};

// A poster on the display. It connects on first use; a display that cannot be reached, or whose
// server has no XTEST 2.2, makes `injectable` (and every post) answer "injection_not_permitted".
std::shared_ptr<input::platform::Poster> open_poster(Options options);

}  // namespace orvex_computer_use::x11
