// Page readiness: before a window is captured, whether the page it shows is worth capturing. A
// page not built yet, still blank, or whose web process died shows an empty frame, so the capture
// first waits a little for the page, then describes its state beside the image or refuses with
// "page_not_ready" instead of answering a blank picture.
//
// The page health of content views is the native layer's (`NativeViews::page_health`); without a
// layer every page reads as having no record.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "desktop/native-views/page_health.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_windows::page_capture {

using orvex_native_views::page_health::PageHealth;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// The page a window shows: its tab's id and the content view's label.
struct ShownPage {
  std::string tab_id;
  std::string label;
  friend bool operator==(const ShownPage&, const ShownPage&) = default;
};

// The page the window (a tab: its host) shows: the active member's content; none for an unknown
// window, a kind without content, or a window whose content is not on screen.
std::optional<ShownPage> shown_page(orvex_host::host::Host& host, std::string_view window_id);

// One look at the page: not yet (look again), ready (the readiness object), or refused.
struct NotYet {
  friend bool operator==(const NotYet&, const NotYet&) = default;
};
using Judgement = std::variant<NotYet, orvex_json::Value, ApiError>;

inline constexpr std::chrono::seconds kSettleWait{2};  // a loading or unknown page answers after this
inline constexpr std::chrono::seconds kBuildWait{5};   // a missing or dead page is refused after this
inline constexpr std::chrono::milliseconds kLookEvery{100};
inline constexpr std::string_view kLoadingNote = "the page is still loading: what it shows may be incomplete or blank";

// Judges one look at the page of `tab_id`, `waited` after the first.
Judgement judge(std::string_view tab_id, bool view_exists, const std::optional<PageHealth>& health,
                std::chrono::nanoseconds waited, orvex_clock::SteadyTime now);

// Waits for the page the window shows, looking every 100 ms on the registry's clock: the readiness
// object ({"tabId", "state", "sinceMs"?, "note"?}), none at once when the window shows no page, or
// "page_not_ready".
orvex_engine::Task<Result<std::optional<orvex_json::Value>>> page_ready(std::shared_ptr<orvex_host::host::Host> host,
                                                                        std::string window_id);

}  // namespace orvex_windows::page_capture
