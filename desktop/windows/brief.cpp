#include "desktop/windows/brief.h"

namespace orvex_windows::windows {

void place_brief(orvex_host::host::Host&) {}
void refresh_brief_item(orvex_host::host::Host&) {}

}  // namespace orvex_windows::windows
