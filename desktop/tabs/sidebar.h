// The tab sidebar of a top-level browser window: whether it is docked, peeking or closed, where the
// window's page sits beside it, which parts of the page are cut away so the frame shows through,
// how the page slides when the sidebar opens or closes, which zone of a browser window the pointer
// is over, and the `tabs.sidebar` command.
//
// The state lives in `TabsState` (sidebar_state.h). Every operation that needs the registry and the
// sidebars takes both with `lock` (registry first) and releases them before it evaluates frame
// scripts, applies geometry, pushes the state or starts a slide. A slide is an engine task on the
// registry's clock: a frame every 12 ms for 300 ms; only the task whose generation is the one
// recorded for the window applies geometry or removes the slide, so a superseded slide ends quietly.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/native-views/api.h"
#include "desktop/native-views/main_window.h"
#include "desktop/shared/chrome/rect.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/windows/page_layout.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_tabs::windows::tabs::sidebar {

using orvex_desktop_chrome::WindowRect;
using orvex_native_views::Point;
using orvex_wm_types::args::tabs::SidebarArgs;
template <class T>
using Result = std::expected<T, ApiError>;

inline constexpr std::chrono::milliseconds kSlideDuration{300};
inline constexpr std::chrono::milliseconds kSlideFrame{12};
// Two fractions closer than this are the same.
inline constexpr double kSlideEpsilon = std::numeric_limits<double>::epsilon();
// Pointer zones, in points from the window's left and top edges.
inline constexpr double kSidebarZoneWidth = 232;
inline constexpr double kBandDepth = 52;
inline constexpr double kBandEntryDepth = 14;
inline constexpr double kEdgeZoneWidth = 10;
inline constexpr int kTagHoles = 4;
inline constexpr double kDockedRadius = 8;
inline constexpr double kMaskInset = 3;
inline constexpr double kMaskTolerance = 0.01;
inline constexpr std::chrono::milliseconds kHoverTick{33};
inline constexpr std::chrono::milliseconds kHoverIdle{500};
inline constexpr std::uint32_t kOriginRefreshTicks = 15;
inline constexpr std::string_view kHoverThreadName = "wm-tab-sidebar-hover";
inline constexpr std::string_view kPeekAttribute = "data-wm-peek";
inline constexpr std::string_view kHoverAttribute = "data-wm-hover";

// Page frame commits on the main thread, and how long the last one took there (microseconds).
inline std::atomic<std::uint64_t> PAGE_COMMITS{0};
inline std::atomic<std::uint64_t> LAST_COMMIT_US{0};

// ---- the state's arithmetic ----

// How far the window's sidebar is shown, 0 to 1: the running slide's eased value, else 1 when
// docked or peeking, else 0.
double fraction(const Sidebars& sidebars, std::string_view id, bool docked, orvex_clock::SteadyTime now);

struct SlideStart {
  bool started = false;
  std::uint64_t generation = 0;
  friend bool operator==(const SlideStart&, const SlideStart&) = default;
};
// Records a slide from the current fraction toward `target`, replacing any earlier one of the
// window; nothing (not started, 0) when the fraction is already there and no slide runs.
SlideStart slide(Sidebars& sidebars, std::string_view id, bool docked, orvex_clock::SteadyTime now, double target);

// ---- page plans ----

// The page layout of one browser window, in window coordinates: the holes the frame shows
// through, the page rectangle, its shift, its corner radius and whether the band's grab area is live.
struct PagePlan {
  std::vector<WindowRect> holes;
  WindowRect page;
  double dx = 0;
  double dy = 0;
  double radius = kDockedRadius;
  bool band = false;
  friend bool operator==(const PagePlan&, const PagePlan&) = default;
};
PagePlan plan_for(const Sidebars& sidebars, std::string_view id, const WindowRect& rect, orvex_clock::SteadyTime now);
// Locks, checks that the window is a top-level browser window, and plans it at the registry's now.
std::optional<PagePlan> plan(Host& host, std::string_view id, const WindowRect& rect);

// ---- opening, closing, peeking ----

struct BrowserHost {
  std::string id;       // the browser window (a tab's host)
  bool narrow = false;  // narrower than 640
  friend bool operator==(const BrowserHost&, const BrowserHost&) = default;
};
// The window, or a tab's host; "not_found" "<id> is not a browser window" for anything else.
Result<BrowserHost> browser_host(Host& host, std::string_view id);
// {"windowId", "open", "docked", "peeking"}.
Result<orvex_json::Value> report(Host& host, std::string_view id);
Result<orvex_json::Value> set_open(Host& host, std::string_view id, bool open);
// Narrow windows peek or stop peeking; wide ones open or close.
Result<orvex_json::Value> toggle(Host& host, std::string_view id);
// Makes the sidebar visible; errors are dropped.
void reveal(Host& host, std::string_view id);
void peek_open(Host& host, std::string_view id);
void close_peek(Host& host, std::string_view id);
// Sets or clears an attribute on the root element of the window's frame page; nothing without the
// application handle or the frame view; the page's answer is not awaited.
void tell_frame(Host& host, std::string_view id, std::string_view name, bool value);

// ---- slides ----

// Starts the slide task on the engine. Without an engine or a host to hold, the slide ends at once:
// it is removed (when still this generation) and the geometry applied once.
void run_slide(std::shared_ptr<Host> host, std::string id, std::uint64_t generation);
// The slide's frames: geometry applied every 12 ms on the registry's clock until 300 ms after the
// request, then the slide removed. Answers the frames it applied: 0 when a newer slide (or none)
// was found at its first look.
orvex_engine::Task<std::uint32_t> slide_frames(std::shared_ptr<Host> host, std::string id, std::uint64_t generation);
// Slide tasks started and not yet ended.
std::size_t slides_running();

// ---- band presses and the command ----

// The band-press ledger's verdict (none: no press seen; true: posted by the program; false: the
// person's) as a refusal, or none for the person's press.
std::optional<ApiError> band_press_refusal(std::optional<bool> verdict);

// `tabs.sidebar`'s arguments from the raw JSON; "invalid_args" with the decoder's message.
Result<SidebarArgs> decode_args(orvex_json::Value raw);
// The command's body: hover word, peek, toggle or open, then the report with the page plan.
Result<orvex_json::Value> command(Host& host, const SidebarArgs& args);
// `command`, then the press and (with "snapshot" true) the pictures of the frame and the page, two
// new PNG files in the private capture folder.
orvex_engine::Task<Result<orvex_json::Value>> command_and_snapshot(Host& host, SidebarArgs args);
// `tabs.sidebar`: decodes the raw arguments and runs `command_and_snapshot`.
orvex_engine::Task<Result<orvex_json::Value>> tabs_sidebar(Host& host, orvex_json::Value args);

}  // namespace orvex_tabs::windows::tabs::sidebar

namespace orvex_tabs::windows::tabs::sidebar::hover {

// The window and zone under the pointer.
using Located = std::optional<std::pair<std::string, HoverZone>>;

struct Action {
  enum class Kind : std::uint8_t { Hover, Unhover };
  Kind kind = Kind::Hover;
  std::string window_id;
  friend bool operator==(const Action&, const Action&) = default;
};

// The zone under a point of the main window: the frontmost window containing it, when that is a
// browser window.
Located locate(Host& host, double x, double y);
// What a hover change means: unhover the old window's sidebar zones, hover the new one's.
std::vector<Action> react(const Located& old, const Located& now);
// Records the change and carries out `react`'s actions after the locks are released.
void moved(Host& host, Located now);
// A `tabs.sidebar` hover word: a zone, "none" (no zone), or none for "release"; "invalid_args"
// for any other word.
struct Word {
  bool release = false;
  std::optional<HoverZone> zone;
};
Result<Word> parse_word(std::string_view word);

// The hover tracker's loop: every 33 ms while a top-level browser window exists (else every
// 500 ms), the pointer relative to the main window located and `moved`, unless a command holds the
// hover. Ends when the host is gone.
void track(std::weak_ptr<Host> host);
// Starts `track` on the thread "wm-tab-sidebar-hover"; a warning when it cannot be started.
void spawn(Host& host);

}  // namespace orvex_tabs::windows::tabs::sidebar::hover

namespace orvex_tabs::windows::tabs::sidebar::page {

// The clip bounds of a mask, in main-window points.
struct Bounds {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;
};

struct Band {
  WindowRect top;   // the top area of the page
  WindowRect grab;  // where the band can be grabbed
  friend bool operator==(const Band&, const Band&) = default;
};

// What shows of a page: rectangles relative to the shifted page's origin.
struct Mask {
  std::optional<Band> band;
  std::vector<WindowRect> holes;
  WindowRect visible;
  double radius = 0;
  bool clipped = false;
  friend bool operator==(const Mask&, const Mask&) = default;

  // `page::apply`.
  void apply(orvex_native_views::NativeViews& views, std::string_view label, double dx, double dy) const;
  // After a page frame commit on the main thread: counted, and its time kept for the slide's log.
  static void note_commit(std::chrono::nanoseconds took);
};

// The plan made at window rectangle `window`, drawn now with the window's origin at `drawn`,
// clipped to `clip`.
Mask mask(const PagePlan& plan, const WindowRect& window, Point drawn, const Bounds& clip);
// Shifts the page's layer and hit testing by (dx, dy); shapes the page and its hit area unless the
// label already has an equal mask.
void apply(orvex_native_views::NativeViews& views, std::string_view label, const Mask& mask, double dx, double dy);
// Forgets the mask last applied to the label: its view's shape was reset or the view is new, so the
// next mask is applied in full.
void forget(std::string_view label);

}  // namespace orvex_tabs::windows::tabs::sidebar::page

namespace orvex_tabs::window_leaves {

// A browser window's page layout, as the registry asks for it: the plan made at the window's
// displayed rectangle.
class Layout final : public orvex_windows::windows::tabs::sidebar::PageLayout {
 public:
  explicit Layout(orvex_tabs::windows::tabs::sidebar::PagePlan plan) : plan_(std::move(plan)) {}
  // `page::mask`, boxed.
  std::unique_ptr<orvex_windows::windows::tabs::sidebar::PageMask> mask(const orvex_desktop_chrome::WindowRect& window,
                                                                       double drawn_x, double drawn_y, double left,
                                                                       double top, double right,
                                                                       double bottom) const override;
  // `page::forget`.
  void forget(std::string_view label) const override;

 private:
  orvex_tabs::windows::tabs::sidebar::PagePlan plan_;
};

// A page's mask, as the registry applies it.
class Mask final : public orvex_windows::windows::tabs::sidebar::PageMask {
 public:
  explicit Mask(orvex_tabs::windows::tabs::sidebar::page::Mask mask) : mask_(std::move(mask)) {}
  const orvex_tabs::windows::tabs::sidebar::page::Mask& value() const noexcept { return mask_; }
  // `page::apply`.
  void apply(orvex_native_views::NativeViews& views, std::string_view label, double dx, double dy) const override;
  // `page::Mask::note_commit`.
  void note_commit(std::chrono::nanoseconds took) const override;

 private:
  orvex_tabs::windows::tabs::sidebar::page::Mask mask_;
};

}  // namespace orvex_tabs::window_leaves
