// The tab sidebar on the real GTK layer and WebKitGTK under the test's X server: the registry lays
// a browser window's page out through the tabs' page plan and mask, so a peeking narrow window's
// page is shifted beside the sidebar and clipped 3 points inside the window, the tag holes of a
// hovered sidebar let the frame show through, a slide runs its frames on the registry's clock for
// 300 ms and a superseded one ends without a frame, `tabs.sidebar` with "snapshot" writes two new
// pictures into the capture folder, and the hover tracker follows the real pointer.
//
// The frame page is a page of one colour whose title tells whether its root element carries
// "data-wm-hover"; each window's page is a colour page of the frontend folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/native-views/gtk/main_window_gtk.h"
#include "desktop/native-views/gtk/tests/stage_fixture.h"
#include "desktop/native-views/screen.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/shell/run_context/assets.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/planned_leaves.h"
#include "desktop/tabs/tests/display/tabs_stage.h"
#include "desktop/tabs/window_leaves.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/visibility.h"
#include "libs/platform/engine/engine.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/programs.h"

namespace orvex_tabs::testing {
namespace {

namespace gtk_support = orvex_native_views::gtk::testing_support;
namespace sidebar = orvex_tabs::windows::tabs::sidebar;
namespace live = orvex_tabs::windows::tabs::live;
namespace reg = orvex_windows::windows;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_native_views::NativeView;
using sidebar::HoverZone;
using namespace std::chrono_literals;

constexpr gtk_support::Rgb kFrameColour{255, 160, 0};

const std::string kFramePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>frame</title><style>html, body { margin: 0; "
    "width: 100%; height: 100%; background: rgb(255,160,0); }</style></head><body><script>\n"
    "new MutationObserver(() => { document.title = document.documentElement.hasAttribute('data-wm-hover') ? "
    "'frame hover' : 'frame'; }).observe(document.documentElement, {attributes: true});\n"
    "</script></body></html>";

// Where slides and frame scripts go: the process's engine, which outlives every test.
orvex_engine::Engine& background_engine() {
  static orvex_engine::Engine* engine = new orvex_engine::Engine(2);
  return *engine;
}

class SidebarDisplayTest : public TabsStageTest {
 protected:
  void SetUp() override {
    set_up_registry(kFramePage);
    if (HasFatalFailure()) return;
    orvex_engine::Engine::install(background_engine());
    registry_.host->put_state(window_leaves_);
    views_held_ = views_.use_count();
  }

  void TearDown() override {
    // Slides hold the host until their time is over; the clock is moved on until they end (a
    // slide task counts as running only once it has begun: its record is waited for too).
    EXPECT_TRUE(settled([&] {
      if (sidebar::slides_running() == 0 && !sliding()) return live::builds_running() == 0;
      registry_.clock->advance(50ms);
      return false;
    }));
    // The host goes (and with it the hover tracker, which ends once it cannot reach it), and the
    // frame scripts let go of the layer, before the layer itself goes on this thread.
    std::weak_ptr<Host> gone = registry_.host;
    registry_.host.reset();
    EXPECT_TRUE(settled([&] { return gone.expired(); }));
    EXPECT_TRUE(settled([&] { return views_.use_count() <= views_held_; }));
    tear_down_registry();
  }

  // A top-level browser window `id` at `rect` showing a red page, with its frame and page views
  // made as the program makes them; waits until both pages are ready and the window is placed.
  void browser(const std::string& id, WindowRect rect) {
    write_page(id + ".html", gtk_support::colour_page(id, gtk_support::kRed));
    WindowInfo record;
    {
      auto state = registry_.registry->lock();
      WindowInfo w;
      w.id = id;
      w.kind = WindowKind::Browser;
      w.url = "wm://ui/" + id + ".html";
      w.rect = rect;
      w.z = ++state->top_z;
      state->windows.push_back(w);
      state->created.insert(id);
      record = std::move(w);
    }
    std::shared_ptr<Host> host = registry_.host;
    bool framed = false;
    ASSERT_TRUE(build_views(record, framed));
    ASSERT_TRUE(framed) << "the frame view was not made";
    ASSERT_TRUE(settled([&] { return title(reg::content_label(id)) == id + " ready"; }))
        << title(reg::content_label(id));
    ASSERT_TRUE(settled([&] { return title(reg::frame_label(id)) == "frame"; })) << title(reg::frame_label(id));
    place(id);
    const std::optional<WindowRect> shown = reg::displayed_rect(*host, id);
    ASSERT_TRUE(shown.has_value());
    shown_ = *shown;
  }

  void place(const std::string& id) {
    reg::apply_geometry(*registry_.host, id);
    registry_.main_queue.run_pending();
  }

  std::optional<NativeView> probe(const std::string& label) {
    for (NativeView& view : run(views_->native_views({label}))) {
      if (view.label == label) return std::move(view);
    }
    return std::nullopt;
  }

  // Waits until the layer holds the page view with bounds `hit`, drawn at `drawn`.
  ::testing::AssertionResult page_at(const std::string& id, const orvex_native_views::Rect& hit,
                                     const orvex_native_views::Rect& drawn) {
    std::optional<NativeView> seen;
    const bool ok = settled([&] {
      seen = probe(reg::content_label(id));
      return seen && seen->hit == hit && seen->drawn == drawn;
    });
    if (ok) return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    if (!seen) return failure << "no page view";
    return failure << "the page is at " << seen->hit.x << "," << seen->hit.y << " " << seen->hit.width << "x"
                   << seen->hit.height << " drawn at " << seen->drawn.x << "," << seen->drawn.y;
  }

  // The colour shown at (x, y) of the window's displayed rectangle.
  ::testing::AssertionResult shows_at(double x, double y, gtk_support::Rgb colour) {
    return shows(static_cast<int>(shown_.x + x), static_cast<int>(shown_.y + y), colour);
  }

  // Whether any slide is recorded.
  bool sliding() {
    const std::lock_guard lock(tabs_state_.mu);
    return !tabs_state_.sidebars.slides.empty();
  }

  std::optional<std::pair<std::string, HoverZone>> hovered() {
    const std::lock_guard lock(tabs_state_.mu);
    return tabs_state_.sidebars.hovered;
  }

  orvex_windows::seams::Leaves window_leaves_{std::make_shared<PlannedLeaves>(tabs_state_)};
  WindowRect shown_;
  long views_held_ = 0;
};

orvex_native_views::Rect native(const WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

TEST_F(SidebarDisplayTest, APeekingNarrowWindowsPageIsShiftedAndClippedInsideTheWindow) {
  ASSERT_NO_FATAL_FAILURE(browser("n", WindowRect{40, 40, 500, 400}));
  const WindowRect page = shown_.page();
  // Hidden: the page fills the window inside its border, where it stands.
  ASSERT_TRUE(page_at("n", native(page), native(page)));
  EXPECT_TRUE(shows_at(100, 200, gtk_support::kRed));

  {
    const std::lock_guard lock(tabs_state_.mu);
    tabs_state_.sidebars.peeking_ids.emplace("n");
  }
  place("n");
  // Peeking: the page keeps its size and is drawn beside the sidebar, so the frame shows where it
  // was; what falls past the window is cut away 3 points inside the window's edge.
  const WindowRect docked = orvex_desktop_chrome::tab_sidebar::page_rect(shown_, true);
  EXPECT_TRUE(page_at("n", native(page), orvex_native_views::Rect{docked.x, docked.y, page.width, page.height}));
  EXPECT_TRUE(shows_at(100, 200, kFrameColour)) << "the sidebar's side";
  EXPECT_TRUE(shows_at(300, 200, gtk_support::kRed));
  EXPECT_TRUE(shows_at(shown_.width - 6, 200, gtk_support::kRed)) << "inside the clip";
  EXPECT_TRUE(shows_at(shown_.width - 2, 200, kFrameColour)) << "within 3 points of the window's edge";
  const gtk_support::Rgb outside =
      pixel(static_cast<int>(shown_.x + shown_.width + 20), static_cast<int>(shown_.y + 200));
  EXPECT_NE(outside, gtk_support::kRed) << "the page does not spill past the window";
}

TEST_F(SidebarDisplayTest, TagHolesOfAHoveredSidebarLetTheFrameThrough) {
  ASSERT_NO_FATAL_FAILURE(browser("w", WindowRect{40, 40, 700, 420}));
  const WindowRect docked = orvex_desktop_chrome::tab_sidebar::page_rect(shown_, true);
  ASSERT_TRUE(page_at("w", native(docked), native(docked)));
  // The one tag hole of a shown sidebar: at the top right of the window.
  const std::vector<WindowRect> holes =
      orvex_desktop_chrome::tab_sidebar::tag_holes(true, sidebar::kTagHoles, shown_.width);
  ASSERT_EQ(holes.size(), 1u);
  const WindowRect hole = holes[0];
  const double cx = hole.x + hole.width / 2;
  const double cy = hole.y + hole.height / 2;
  EXPECT_TRUE(shows_at(cx, cy, gtk_support::kRed)) << "no holes without the hover";

  sidebar::hover::moved(*registry_.host, std::pair{std::string("w"), HoverZone::Sidebar});
  registry_.main_queue.run_pending();
  EXPECT_TRUE(shows_at(cx, cy, kFrameColour)) << "the hole shows the frame";
  EXPECT_TRUE(shows_at(cx, hole.y + hole.height + 10, gtk_support::kRed)) << "below the hole the page shows";
  EXPECT_TRUE(shows_at(hole.x - 10, cy, gtk_support::kRed)) << "beside the hole the page shows";
  EXPECT_TRUE(settled([&] { return title(reg::frame_label("w")) == "frame hover"; })) << title(reg::frame_label("w"));

  sidebar::hover::moved(*registry_.host, std::nullopt);
  registry_.main_queue.run_pending();
  EXPECT_TRUE(shows_at(cx, cy, gtk_support::kRed)) << "the hole closes with the hover";
  EXPECT_TRUE(settled([&] { return title(reg::frame_label("w")) == "frame"; })) << title(reg::frame_label("w"));
}

TEST_F(SidebarDisplayTest, ASlideRunsItsFramesFor300MsAndASupersededOneEndsWithoutAFrame) {
  ASSERT_NO_FATAL_FAILURE(browser("w", WindowRect{40, 40, 700, 420}));
  const WindowRect page = shown_.page();
  const WindowRect docked = orvex_desktop_chrome::tab_sidebar::page_rect(shown_, true);
  ASSERT_TRUE(page_at("w", native(docked), native(docked)));

  // Closing the docked sidebar slides the full-size page from beside the sidebar to the window's
  // left edge; the slide stays recorded until 300 ms of the registry's clock have passed.
  const std::uint64_t commits = sidebar::PAGE_COMMITS.load();
  const orvex_clock::SteadyTime began = registry_.clock->steady_now();
  ASSERT_TRUE(sidebar::set_open(*registry_.host, "w", false).has_value());
  bool early_end = false;
  ASSERT_TRUE(settled([&] {
    const bool recorded = sliding();
    if (registry_.clock->steady_now() - began < sidebar::kSlideDuration && !recorded) early_end = true;
    if (registry_.clock->alarms() > 0) registry_.clock->advance(3ms);
    return !recorded && sidebar::slides_running() == 0;
  }));
  EXPECT_FALSE(early_end) << "the slide ended before its 300 ms";
  EXPECT_GE(registry_.clock->steady_now() - began, sidebar::kSlideDuration);
  registry_.main_queue.run_pending();
  EXPECT_GE(sidebar::PAGE_COMMITS.load() - commits, 3u) << "the slide's frames were committed";
  EXPECT_TRUE(page_at("w", native(page), native(page)));
  EXPECT_TRUE(shows_at(100, 200, gtk_support::kRed)) << "the page covers the closed sidebar's side";

  // Opening starts a slide; closing again at once supersedes it. The first slide's frames then end
  // at their first look without laying anything out, and only the newer one runs.
  ASSERT_TRUE(sidebar::set_open(*registry_.host, "w", true).has_value());
  std::uint64_t first = 0;
  {
    const std::lock_guard lock(tabs_state_.mu);
    ASSERT_TRUE(tabs_state_.sidebars.slides.contains("w"));
    first = tabs_state_.sidebars.slides.at("w").generation;
  }
  ASSERT_TRUE(sidebar::set_open(*registry_.host, "w", false).has_value());
  {
    const std::lock_guard lock(tabs_state_.mu);
    ASSERT_TRUE(tabs_state_.sidebars.slides.contains("w"));
    EXPECT_GT(tabs_state_.sidebars.slides.at("w").generation, first);
  }
  EXPECT_EQ(run(sidebar::slide_frames(registry_.host, "w", first)), 0u) << "the superseded slide laid nothing out";
  // A slide task counts as running once it has begun, so the newer one is waited for by its record.
  ASSERT_TRUE(settled([&] {
    if (registry_.clock->alarms() > 0) registry_.clock->advance(3ms);
    return !sliding() && sidebar::slides_running() == 0;
  }));
  EXPECT_TRUE(page_at("w", native(page), native(page))) << "closed, where the newer slide ends";
}

TEST_F(SidebarDisplayTest, ASnapshotWritesTwoNewPicturesIntoTheCaptureFolder) {
  ASSERT_NO_FATAL_FAILURE(browser("w", WindowRect{40, 40, 700, 420}));
  const auto folder = orvex_native_views::screen::CaptureFolder::in_profile();
  ASSERT_TRUE(folder.has_value());
  std::vector<std::string> paths;
  for (int round = 0; round < 2; ++round) {
    sidebar::SidebarArgs args;
    args.window_id = "w";
    args.snapshot = true;
    const sidebar::Result<orvex_json::Value> answer = run(sidebar::command_and_snapshot(*registry_.host, args));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    for (const char* key : {"framePng", "pagePng"}) {
      SCOPED_TRACE(key);
      const orvex_json::Value* picture = answer->find(key);
      ASSERT_NE(picture, nullptr);
      const std::string* path = picture->string_at("path");
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(std::filesystem::path(*path).parent_path(), folder->path());
      struct stat st {};
      ASSERT_EQ(::stat(path->c_str(), &st), 0) << *path;
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      const std::optional<std::string> size = orvex_testing::run_capture("identify -format '%w %h' '" + *path + "'");
      ASSERT_TRUE(size.has_value()) << *path;
      const orvex_json::Value* width = picture->find("width");
      const orvex_json::Value* height = picture->find("height");
      ASSERT_TRUE(width != nullptr && height != nullptr);
      EXPECT_EQ(*size, orvex_json::to_string(*width) + " " + orvex_json::to_string(*height));
      paths.push_back(*path);
    }
  }
  // Each picture is a file of its own: none was written over.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::unique(paths.begin(), paths.end()), paths.end());
}

TEST_F(SidebarDisplayTest, TheHoverTrackerFollowsTheRealPointer) {
  ASSERT_NO_FATAL_FAILURE(browser("w", WindowRect{40, 40, 700, 420}));
  sidebar::hover::spawn(*registry_.host);
  ASSERT_NO_FATAL_FAILURE(move_pointer(static_cast<int>(shown_.x + 100), static_cast<int>(shown_.y + 200)));
  EXPECT_TRUE(settled([&] { return hovered() == std::pair{std::string("w"), HoverZone::Sidebar}; }));
  EXPECT_TRUE(settled([&] { return title(reg::frame_label("w")) == "frame hover"; })) << title(reg::frame_label("w"));

  ASSERT_NO_FATAL_FAILURE(move_pointer(static_cast<int>(shown_.x + 400), static_cast<int>(shown_.y + 300)));
  EXPECT_TRUE(settled([&] { return hovered() == std::pair{std::string("w"), HoverZone::Page}; }));
  EXPECT_TRUE(settled([&] { return title(reg::frame_label("w")) == "frame"; })) << title(reg::frame_label("w"));
}

}  // namespace
}  // namespace orvex_tabs::testing
