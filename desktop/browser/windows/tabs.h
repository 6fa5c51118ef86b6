// The browser tools' view of the tab strips: the tabs' own listing, titles and off-screen steps,
// under the names the browser tools use, and the most group tabs one browser window takes.
#pragma once

#include <cstddef>

#include "desktop/browser/seams.h"
#include "desktop/tabs/browser.h"
#include "desktop/tabs/offscreen.h"
#include "desktop/tabs/strips.h"

namespace orvex_browser::windows::tabs {

// {"tabs": [{"id", "hostId", "kind", "index", "active", "dirty", "needsYou", "appId"?, "title"?,
// "url"?}]} of every member of every top-level window passing the filter, strip order.
using orvex_tabs::windows::tabs::list;
using orvex_tabs::windows::tabs::ListArgs;
using orvex_tabs::windows::tabs::shown_title;

namespace browser {
using orvex_tabs::windows::tabs::browser::title_of;
// The most tabs of a group that one browser window takes before a new one opens.
constexpr std::size_t limit() noexcept { return orvex_tabs::windows::tabs::browser::kTabLimit; }
}  // namespace browser

// Building and waiting for a hidden tab's page, its names and on-screen test, and asking the
// person before capturing, driving or showing it.
namespace offscreen = orvex_tabs::windows::tabs::offscreen;

}  // namespace orvex_browser::windows::tabs
