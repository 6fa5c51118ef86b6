// The pill of the assistant's voice calls ("wm-pill") and the text bar ("wm-textbar"), the two
// small overlays at the bottom of the main window.
#pragma once

#include <cstdint>
#include <optional>

#include "desktop/shared/chrome/rect.h"
#include "desktop/windows/windows.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

void place_pill(orvex_host::host::Host& host, std::uint8_t shape);
// The pill's rectangle for these facts, posted to its view (position, then size); not shown here.
void place_pill_docked(orvex_host::host::Host& host, bool docked, bool call_live, std::uint16_t task_height,
                       bool task_present, double width);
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
void set_textbar_open(orvex_host::host::Host& host, bool open);
void set_textbar_height(orvex_host::host::Host& host, double height);
void place_textbar(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
