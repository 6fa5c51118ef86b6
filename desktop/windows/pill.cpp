#include "desktop/windows/pill.h"

namespace orvex_windows::windows {

void place_pill(orvex_host::host::Host&, std::uint8_t) {}
void place_pill_docked(orvex_host::host::Host&, bool, bool, std::uint16_t, bool, double) {}
void set_pill_shape(orvex_host::host::Host&, std::uint8_t) {}
std::uint8_t pill_shape(orvex_host::host::Host&) { return 0; }
bool pill_is_hovered(orvex_host::host::Host&) { return false; }
bool set_pill_hovered(orvex_host::host::Host&, bool hovered) { return hovered; }
std::optional<orvex_desktop_chrome::WindowRect> pill_anchor_rect(orvex_host::host::Host&) { return std::nullopt; }

namespace pill_tasks {

TaskArea make(bool, std::optional<double>) { return {}; }
TaskArea task_area(orvex_host::host::Host&) { return {}; }
void set_task_area(orvex_host::host::Host&, TaskArea) {}

}  // namespace pill_tasks

bool textbar_is_open(orvex_host::host::Host&) { return false; }
void set_textbar_open(orvex_host::host::Host&, bool) {}
void set_textbar_height(orvex_host::host::Host&, double) {}
void place_textbar(orvex_host::host::Host&) {}

}  // namespace orvex_windows::windows
