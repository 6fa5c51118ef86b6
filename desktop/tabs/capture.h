// Pictures of one tab taken without showing it (`tabs.capture`): the tab's own content web view is
// pictured by WebKit wherever it is stacked, after its page has loaded. A picture of one flat
// colour is taken again for a while, as a page that has not painted yet looks like that.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "desktop/native-views/snapshot.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_tabs::windows::tabs::capture {

using orvex_host::host::Host;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
// "tabId" (required) and "scale" (optional: the picture's width as a fraction of the page's).
using CaptureArgs = orvex_wm_types::args::tabs::CaptureArgs;

// How often and how long a flat picture is taken again.
inline constexpr std::chrono::milliseconds kFlatRetry{100};
inline constexpr std::chrono::milliseconds kFlatLimit{1500};

// One picture of a tab's page.
struct Shot {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool uniform = false;  // one flat colour, still so after the retries
};

// One picture of the tab's content web view as it is now, with the snapshot's options: "internal"
// "app not ready" without the application handle, the native views or the registry (whose clock
// times the wait); "screenshot_failed" with the snapshot's message. The page is not loaded first.
orvex_engine::Task<std::expected<orvex_native_views::snapshot::WebviewSnapshot, ApiError>> picture(
    Host& host, std::string tab_id, orvex_native_views::snapshot::SnapshotOptions options);

// The tab's page, loaded (`offscreen::ensure_page`, whose errors it answers), pictured as a PNG at
// the scale (none: the whole width); a flat picture is taken again every 100 ms for 1.5 s on the
// registry's clock. "internal" "app not ready" without the application handle or the native
// views; "screenshot_failed" with the snapshot's message.
orvex_engine::Task<std::expected<Shot, ApiError>> shoot(Host& host, std::string tab_id, std::optional<double> scale);

// `tabs.capture`: checks the scale ("invalid_args") and the window ("not_found"; "unsupported" for a
// kind drawn without a page of its own) before anything is asked, asks the person for a hidden tab
// ("tab.capture"), then {"tabId", "hostId", "onScreen", "width", "height", "mime", "png" (standard
// Base64), "uniform", and "note" when uniform}. The tab is never brought on screen.
orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> capture(Host& host, Caller caller, CaptureArgs args);

}  // namespace orvex_tabs::windows::tabs::capture
