// Tabs on the real GTK layer and WebKitGTK under the test's X server: a browser host with three
// tabs shows only the content view of the tab it shows, activating another tab shows that one and
// hides the one before, and closing the host rebuilds its heir's frame view in the host's place.
//
// The web views are made as the program makes them: the tabs environment's builders forward to the
// window registry's own (`build_frame`, `build_content`, `focus_webview_of`), which add real views
// to the layer. Each tab's page is a colour page of the frontend folder, answered by the "wm"
// scheme; the frame page is a transparent page that draws nothing.
#include <gtest/gtest.h>

#include <atomic>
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
#include "desktop/shell/run_context/assets.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/seams.h"
#include "desktop/tabs/sidebar_state.h"
#include "desktop/tabs/tests/display/tabs_stage.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/tests/registry_host.h"
#include "desktop/windows/visibility.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_tabs::testing {
namespace {

namespace gtk_support = orvex_native_views::gtk::testing_support;
namespace ops = orvex_tabs::windows::tabs::ops;
namespace live = orvex_tabs::windows::tabs::live;
namespace reg = orvex_windows::windows;
using orvex_native_views::NativeView;

constexpr std::string_view kFramePage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><style>html, body { margin: 0; width: 100%; "
    "height: 100%; background: transparent; }</style></head><body></body></html>";

class TabsDisplayTest : public TabsStageTest {
 protected:
  void SetUp() override { set_up_registry(kFramePage); }

  void TearDown() override {
    // Builds and heir rebuilds hold the host and block on the main thread: they end first.
    EXPECT_TRUE(settled([] { return live::builds_running() == 0 && ops::promotions_running() == 0; }));
    tear_down_registry();
  }

  // A browser host `host_id` at `rect` holding `members` (itself among them), showing `active`;
  // each member's page is a colour page named after it.
  void strip(const std::string& host_id, const std::vector<std::pair<std::string, gtk_support::Rgb>>& members,
             const std::string& active, orvex_desktop_chrome::WindowRect rect) {
    std::vector<std::pair<std::string, std::string>> pages;
    for (const auto& [id, colour] : members) {
      write_page(id + ".html", gtk_support::colour_page(id, colour));
      pages.emplace_back(id, "wm://ui/" + id + ".html");
    }
    TabsStageTest::strip(host_id, pages, active, rect);
  }

  // Waits until exactly the content view of `shown` shows among the windows' content views (each
  // must exist), and the middle of its page shows its colour; the hidden flags as last seen
  // otherwise.
  ::testing::AssertionResult shows_only(const std::vector<std::string>& ids, const std::string& shown,
                                        gtk_support::Rgb colour) {
    std::vector<std::string> labels;
    for (const std::string& id : ids) labels.push_back(reg::content_label(id));
    std::map<std::string, bool> want;
    for (const std::string& id : ids) want.insert_or_assign(reg::content_label(id), id != shown);
    std::map<std::string, bool> seen;
    orvex_native_views::Rect page;
    const bool ok = settled([&] {
      seen.clear();
      for (const auto& [label, view] : probe(labels)) {
        seen.insert_or_assign(label, view.hidden);
        if (label == reg::content_label(shown)) page = view.hit;
      }
      return seen == want;
    });
    if (!ok) {
      ::testing::AssertionResult failure = ::testing::AssertionFailure();
      failure << "want only " << reg::content_label(shown) << " shown; the layer has";
      for (const auto& [label, hidden] : seen) failure << " " << label << (hidden ? " hidden" : " shown");
      return failure;
    }
    return shows(static_cast<int>(page.x + page.width / 2), static_cast<int>(page.y + page.height / 2), colour);
  }

};

constexpr orvex_desktop_chrome::WindowRect kHostRect{40, 40, 640, 420};
// The host and its two tabs, each with the colour of its page.
const std::vector<std::pair<std::string, gtk_support::Rgb>> kMembers{
    {"h", gtk_support::kRed}, {"p1", gtk_support::kGreen}, {"p2", gtk_support::kBlue}};

gtk_support::Rgb colour_of(std::string_view id) {
  for (const auto& [member, colour] : kMembers) {
    if (member == id) return colour;
  }
  return gtk_support::Rgb{-1, -1, -1};
}

TEST_F(TabsDisplayTest, AHostShowsOnlyItsActiveTabAndActivatingSwapsThem) {
  strip("h", kMembers, "h", kHostRect);
  ASSERT_NO_FATAL_FAILURE(build("h", {"p1", "p2"}));
  const std::vector<std::string> members{"h", "p1", "p2"};
  EXPECT_TRUE(shows_only(members, "h", colour_of("h")));

  // Each step shows the tab activated and hides the one shown before it, whichever that was.
  const std::pair<const char*, const char*> steps[] = {{"p2", "h"}, {"p1", "p2"}, {"h", "p1"}};
  for (const auto& [tab, before] : steps) {
    const ops::Result<orvex_json::Value> answer = ops::activate(*registry_.host, tab);
    ASSERT_TRUE(answer.has_value()) << tab << ": " << answer.error().message;
    const std::string* previous = answer->string_at("previous");
    ASSERT_NE(previous, nullptr) << tab;
    EXPECT_EQ(*previous, before) << tab;
    EXPECT_TRUE(shows_only(members, tab, colour_of(tab))) << "after activating " << tab;
  }
  // Nothing was built twice: activating a live tab only placed it.
  EXPECT_EQ(leaves_->calls_starting("build_content").size(), 3u);
}

TEST_F(TabsDisplayTest, ClosingTheHostRebuildsItsHeirsFrameInItsPlace) {
  strip("h", kMembers, "h", kHostRect);
  ASSERT_NO_FATAL_FAILURE(build("h", {"p1", "p2"}));
  ASSERT_TRUE(shows_only({"h", "p1", "p2"}, "h", colour_of("h")));
  const std::map<std::string, NativeView> before = probe({reg::frame_label("h")});
  ASSERT_EQ(before.count(reg::frame_label("h")), 1u);
  const orvex_native_views::Rect place = before.at(reg::frame_label("h")).hit;

  const ops::Result<orvex_json::Value> closed = ops::close(*registry_.host, "h", false);
  ASSERT_TRUE(closed.has_value()) << closed.error().message;
  EXPECT_EQ(orvex_json::to_string(*closed), R"({"closed":true,"hostId":null})");
  ASSERT_TRUE(settled([] { return ops::promotions_running() == 0; }));

  // The heir's frame view is new, where the host's was; the host's views are gone; the heir shows
  // its own page and its remaining tab stays hidden.
  ASSERT_TRUE(settled([&] {
    return views_->has(reg::frame_label("p1")) && !views_->has(reg::frame_label("h")) &&
           !views_->has(reg::content_label("h"));
  })) << "p1 frame " << views_->has(reg::frame_label("p1")) << ", h frame " << views_->has(reg::frame_label("h"));
  std::optional<orvex_native_views::Rect> heir_at;
  EXPECT_TRUE(settled([&] {
    const std::map<std::string, NativeView> seen = probe({reg::frame_label("p1")});
    heir_at.reset();
    if (auto found = seen.find(reg::frame_label("p1")); found != seen.end()) heir_at = found->second.hit;
    return heir_at == place;
  })) << "the heir's frame is at " << (heir_at ? heir_at->x : -1) << ", " << (heir_at ? heir_at->y : -1) << " "
      << (heir_at ? heir_at->width : -1) << "x" << (heir_at ? heir_at->height : -1) << ", not " << place.x << ", "
      << place.y << " " << place.width << "x" << place.height;
  EXPECT_TRUE(shows_only({"p1", "p2"}, "p1", colour_of("p1")));
  // The heir's page was live: only its frame was built again.
  EXPECT_EQ(leaves_->calls_starting("build_frame p1").size(), 1u);
  EXPECT_EQ(leaves_->calls_starting("build_content p1").size(), 1u);
}

}  // namespace
}  // namespace orvex_tabs::testing
