#include "desktop/windows/console.h"

namespace orvex_windows::windows {

void resize_console(orvex_host::host::Host&) {}

}  // namespace orvex_windows::windows
