// The Brief rail (the overlay "wm-brief"): the active work item of the active workspace, docked at
// the right edge inboard of the asks sidebar and below the console drawer.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

// The value given; false without a registry.
bool set_brief_open(orvex_host::host::Host& host, bool open);
bool toggle_brief(orvex_host::host::Host& host);
// Sets the registry's `brief_item` from the active workspace's active work item.
void refresh_brief_item(orvex_host::host::Host& host);
void place_brief(orvex_host::host::Host& host);
void raise_brief(orvex_host::host::Host& host);
// The width in force; 0 without a registry.
double brief_width(orvex_host::host::Host& host);
double set_brief_width(orvex_host::host::Host& host, double width);
double resize_brief_by(orvex_host::host::Host& host, double dx);

}  // namespace orvex_windows::windows
