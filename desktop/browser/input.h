// Pointer and key input into a tab's page for the browser tools.
//
// Pointer actions go through the browser leaves, which the desktop wires to its input into a
// window; each wrapper asks the leaves for the operation and awaits it. Keys are never real
// keyboard events: the light key script of page input presses them in the page, and the same
// clipboard check refuses a key that would reach the system clipboard.
#pragma once

#include <string>

#include "desktop/browser/seams.h"
#include "desktop/computer-use/input/light_keys.h"

namespace orvex_browser::input {

using orvex_host::host::Host;

// Input mode word of the browser tools' pointer actions: into the tab's page, never the person's pointer.
inline constexpr std::string_view kSeat = "seat";

orvex_engine::Task<seams::Result<orvex_json::Value>> click_in(Host& host, std::string tab_id, seams::ClickInput click);
orvex_engine::Task<seams::Result<orvex_json::Value>> drag_in(Host& host, std::string tab_id, seams::DragInput drag);
orvex_engine::Task<seams::Result<orvex_json::Value>> move_in(Host& host, std::string tab_id, seams::PagePoint to);
// `dx` across, `dy` down, in CSS pixels.
orvex_engine::Task<seams::Result<orvex_json::Value>> scroll_in(Host& host, std::string tab_id, seams::PagePoint at,
                                                               double dx, double dy);

namespace edit {
using orvex_computer_use::input::edit::clipboard_refusal;
using orvex_computer_use::input::edit::key_js;
}  // namespace edit

}  // namespace orvex_browser::input
