#include "desktop/windows/panels.h"

namespace orvex_windows::windows {

void resize_console(orvex_host::host::Host&) {}
void place_brief(orvex_host::host::Host&) {}
void place_textbar(orvex_host::host::Host&) {}
void refresh_brief_item(orvex_host::host::Host&) {}

}  // namespace orvex_windows::windows
