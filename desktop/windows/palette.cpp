#include "desktop/windows/palette.h"

namespace orvex_windows::windows {

bool palette_is_open(orvex_host::host::Host&) { return false; }
bool launcher_is_open(orvex_host::host::Host&) { return false; }
bool create_is_open(orvex_host::host::Host&) { return false; }
bool toggle_palette_state(orvex_host::host::Host&) { return false; }
void set_palette_open(orvex_host::host::Host&, bool) {}
bool set_sidebar_docked(orvex_host::host::Host&, bool docked) { return docked; }
bool toggle_sidebar(orvex_host::host::Host&) { return false; }
bool set_inbox_open(orvex_host::host::Host&, bool open) { return open; }
bool toggle_inbox(orvex_host::host::Host&) { return false; }

}  // namespace orvex_windows::windows
