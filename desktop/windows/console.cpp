#include "desktop/windows/console.h"

namespace orvex_windows::windows {

void set_console_open(orvex_host::host::Host&, bool) {}
double set_console_fraction(orvex_host::host::Host&, double fraction) { return fraction; }
void resize_console(orvex_host::host::Host&) {}
bool console_is_fullscreen(orvex_host::host::Host&) { return false; }
bool set_console_fullscreen(orvex_host::host::Host&, bool) { return false; }

}  // namespace orvex_windows::windows
