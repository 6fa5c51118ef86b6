// The pill of the assistant's voice calls ("wm-pill") and the text bar ("wm-textbar"), the two
// small overlays at the bottom of the main window.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "desktop/shared/chrome/rect.h"
#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

namespace pill {

// The pill's geometry in logical points.
inline constexpr double kBarHeight = 34;
inline constexpr double kCompactWidth = 34;
inline constexpr double kExpandedWidth = 200;
inline constexpr double kDockedLeft = 18;
inline constexpr double kDockedBottom = 12;
inline constexpr double kDockedWidth = 232;
inline constexpr double kDockedLiveHeight = 68;
inline constexpr double kFloatingLeft = 20;
inline constexpr double kFloatingBottom = 20;
inline constexpr double kShelfGap = 16;
inline constexpr double kShelfMinWidth = 232;
inline constexpr double kShelfMaxHeight = 240;
// The width animation: 190 ms, ease-out cubic, a frame every 12 ms.
inline constexpr std::chrono::milliseconds kAnimation{190};
inline constexpr std::chrono::milliseconds kFrame{12};

// The text bar: at most 560 wide, 20 above the free area's bottom.
inline constexpr double kTextbarMaxWidth = 560;
inline constexpr double kTextbarLift = 20;

// How many width animations exist now (made and not yet ended or freed).
std::size_t animations_running();

}  // namespace pill

// Shows and places the pill for a shape, or hides it while the console fills the window.
void place_pill(orvex_host::host::Host& host, std::uint8_t shape);
// The pill's rectangle for these facts, posted to its view (position, then size); not shown here.
void place_pill_docked(orvex_host::host::Host& host, bool docked, bool call_live, std::uint16_t task_height,
                       bool task_present, double width);
// Records the shape and animates the pill's width towards it (an engine task on the registry's
// clock); an unchanged shape does nothing.
void set_pill_shape(orvex_host::host::Host& host, std::uint8_t shape);
std::uint8_t pill_shape(orvex_host::host::Host& host);
bool pill_is_hovered(orvex_host::host::Host& host);
bool set_pill_hovered(orvex_host::host::Host& host, bool hovered);
// The pill's own bar, without its task shelf.
std::optional<orvex_desktop_chrome::WindowRect> pill_anchor_rect(orvex_host::host::Host& host);

namespace pill_tasks {

// The shelf for the `voice.tasks` arguments: not present gives 0; present with a finite height
// above 0 gives it rounded, at most 240; any other height 0, still present.
TaskArea make(bool present, std::optional<double> height);
TaskArea task_area(orvex_host::host::Host& host);
void set_task_area(orvex_host::host::Host& host, TaskArea area);

}  // namespace pill_tasks

bool textbar_is_open(orvex_host::host::Host& host);
// Records the flag, places and restacks the bar, tells its page, and gives it the keyboard when
// opening (re-aims the keyboard when closing).
void set_textbar_open(orvex_host::host::Host& host, bool open);
// Records the clamped height (52 … 220) and places the bar; a change below 0.5 does nothing.
void set_textbar_height(orvex_host::host::Host& host, double height);
// Shows the open bar centred at the bottom of the free area, at most 560 wide; hides it when closed
// or while the console fills the window.
void place_textbar(orvex_host::host::Host& host);

// ---- what the voice commands do here ----
// `voice.hover`: records the hover, then expands the pill when hovered during a live call.
void voice_hover(orvex_host::host::Host& host, bool over, bool call_live_phase);
// `voice.report`, after the call's phase was recorded: the shape follows hover and phase, and the
// pill is placed again when the phase went from or to live.
void voice_phase_changed(orvex_host::host::Host& host, bool was_live, bool is_live);

}  // namespace orvex_windows::windows
