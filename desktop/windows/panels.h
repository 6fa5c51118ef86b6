// The side panels' own views: the console drawer, the Brief rail and the text bar. Their overlays
// land with the panels themselves; until then there is no view to place.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

void resize_console(orvex_host::host::Host& host);
void place_brief(orvex_host::host::Host& host);
void place_textbar(orvex_host::host::Host& host);
// Sets the registry's `brief_item` from the active workspace's active work item.
void refresh_brief_item(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
