#include "desktop/windows/pill.h"

namespace orvex_windows::windows {

void place_textbar(orvex_host::host::Host&) {}

}  // namespace orvex_windows::windows
