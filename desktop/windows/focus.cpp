#include "desktop/windows/focus.h"

namespace orvex_windows::windows {

void focus_fallback(orvex_host::host::Host&) {}

}  // namespace orvex_windows::windows
