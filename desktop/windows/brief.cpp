#include "desktop/windows/brief.h"

namespace orvex_windows::windows {

bool set_brief_open(orvex_host::host::Host&, bool) { return false; }
bool toggle_brief(orvex_host::host::Host&) { return false; }
void refresh_brief_item(orvex_host::host::Host&) {}
void place_brief(orvex_host::host::Host&) {}
void raise_brief(orvex_host::host::Host&) {}
double brief_width(orvex_host::host::Host&) { return 0; }
double set_brief_width(orvex_host::host::Host&, double) { return 0; }
double resize_brief_by(orvex_host::host::Host&, double) { return 0; }

}  // namespace orvex_windows::windows
