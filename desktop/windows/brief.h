// The Brief rail: the active work item of the active workspace, docked at the right edge.
#pragma once

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::windows {

void place_brief(orvex_host::host::Host& host);
// Sets the registry's `brief_item` from the active workspace's active work item.
void refresh_brief_item(orvex_host::host::Host& host);

}  // namespace orvex_windows::windows
