// Exposé on a real registry and the fake native layer: which windows it shows and pictures, the
// labels tried and the picture options, the scale from a view's width, a label that fails or
// never answers in 700 ms on the manual clock, the toggle and `on` rules, the pictures kept while
// open and dropped on closing, and picking a window.
#include "desktop/canvas/expose.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/canvas/gadget.h"
#include "desktop/windows/tests/fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_canvas::testing {
namespace {

using orvex_desktop_model::WindowKind;
using orvex_testing::json;
using orvex_windows::testing::text_of;
namespace cw = orvex_canvas::windows;
namespace ex = orvex_canvas::windows::expose;
namespace nv = orvex_native_views;

constexpr orvex_desktop_chrome::WindowRect kRect{100, 100, 600, 400};

// The shell fixture with the registry's manual clock as the host's clock and no pictures left
// from an earlier test.
struct ExposeFixture : orvex_windows::testing::ShellFixture {
  std::shared_ptr<const orvex_clock::Clock> host_clock = f.clock;

  ExposeFixture() {
    f.host->put_state(host_clock);
    ex::close(*f.host);
  }
  ~ExposeFixture() { ex::close(*f.host); }

  // A top-level window with its frame and content views.
  orvex_desktop_model::WindowInfo& window(std::string id, std::optional<std::string> workspace = std::nullopt) {
    view("wm-frame-" + id);
    view("wm-content-" + id);
    auto& record = f.add(id, WindowKind::Browser, kRect);
    record.workspace_id = std::move(workspace);
    return record;
  }

  // `window.expose` run to its end; the manual clock is moved 700 ms whenever the command waits on
  // it, so a picture that never comes times out.
  std::string expose(const char* args) {
    std::atomic<bool> done{false};
    std::string answer;
    std::thread worker([&] {
      orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> task = ex::command(f.host, json(args));
      answer = text_of(orvex_engine::block_on(engine, std::move(task)));
      done = true;
    });
    const bool finished = orvex_testing::eventually([&] {
      if (f.clock->alarms() > 0) f.clock->advance(ex::kPictureLimit);
      return done.load();
    });
    EXPECT_TRUE(finished) << "window.expose did not end";
    worker.join();
    return answer;
  }

  std::string shots() { return orvex_json::to_string(ex::shots(*f.host)); }
  std::string select(const char* args) { return text_of(ex::select(*f.host, json(args))); }
  std::vector<std::string> asked() const {
    std::vector<std::string> labels;
    for (const auto& [label, options] : f.fake_views->pictures_asked()) labels.push_back(label);
    return labels;
  }
};

std::string url_of(std::string_view bytes) { return "data:image/jpeg;base64," + orvex_text::base64_encode(bytes); }

std::string shot_json(std::string_view id, std::string_view label) {
  return R"({"windowId":")" + std::string(id) + R"(","url":")" + url_of("picture of " + std::string(label)) + "\"}";
}

TEST(Expose, OpensWithAPictureOfEveryShownWindowAndTheToggleClosesIt) {
  ExposeFixture x;
  x.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  x.window("p1", "a");
  x.window("p2");                   // of no workspace: shown in every one
  x.window("p3", "b");              // another workspace
  x.window("p4", "b").sticky = true;  // pinned to every workspace
  x.f.add("p5", WindowKind::Browser, kRect).host_id = "p1";  // a tab of p1

  EXPECT_EQ(x.expose("{}"), R"({"open":true,"windows":["p1","p2","p4"]})");
  EXPECT_TRUE(ex::is_open(*x.f.host));
  EXPECT_EQ(x.asked(), (std::vector<std::string>{"wm-content-p1", "wm-content-p2", "wm-content-p4"}));
  for (const auto& [label, options] : x.f.fake_views->pictures_asked()) {
    EXPECT_EQ(options.format, nv::snapshot::SnapshotFormat::Jpeg) << label;
    EXPECT_EQ(options.quality, 0.7) << label;
    EXPECT_TRUE(options.after_screen_updates) << label;
    EXPECT_EQ(options.rect, std::nullopt) << label;
  }
  EXPECT_EQ(x.shots(), R"({"open":true,"shots":[)" + shot_json("p1", "wm-content-p1") + "," +
                           shot_json("p2", "wm-content-p2") + "," + shot_json("p4", "wm-content-p4") + "]}");

  // Asked to open while open: the list again, and the pictures of the opening kept.
  EXPECT_EQ(x.expose(R"({"on": true})"), R"({"open":true,"windows":["p1","p2","p4"]})");
  EXPECT_EQ(x.asked().size(), 3u) << "no new pictures";

  EXPECT_EQ(x.expose("null"), R"({"open":false})") << "null toggles like no arguments";
  EXPECT_FALSE(ex::is_open(*x.f.host));
  EXPECT_EQ(x.shots(), R"({"open":false,"shots":[]})");
  EXPECT_EQ(x.expose(R"({"on": false})"), R"({"open":false})") << "closing a closed overview";
}

TEST(Expose, OnIsTrueFalseOrLeftOut) {
  ExposeFixture x;
  x.window("p1");
  for (const auto& [args, shown] : std::vector<std::pair<const char*, const char*>>{
           {R"({"on": "yes"})", R"("yes")"}, {R"({"on": 1})", "1"}, {R"({"on": {}})", "{}"}}) {
    EXPECT_EQ(x.expose(args), std::string("invalid_args: on is true, false or left out, not ") + shown) << args;
  }
  EXPECT_FALSE(ex::is_open(*x.f.host));
  EXPECT_TRUE(x.asked().empty());
}

TEST(Expose, ACardIsPicturedThroughItsFrameAndATabbedWindowThroughItsActiveTab) {
  ExposeFixture x;
  x.window("p1");
  x.window("p2");
  auto& tabbed = x.window("p3");
  tabbed.tabs = {"p3", "p6"};
  tabbed.active_tab = "p6";
  ASSERT_EQ(cw::gadget::set_gadget(*x.f.host, "p2", cw::Want::On), true);

  EXPECT_EQ(ex::shot_labels(*x.f.host, "p1"), (std::vector<std::string>{"wm-content-p1", "wm-frame-p1"}));
  EXPECT_EQ(ex::shot_labels(*x.f.host, "p2"), (std::vector<std::string>{"wm-frame-p2"}));
  EXPECT_EQ(ex::shot_labels(*x.f.host, "p3"), (std::vector<std::string>{"wm-content-p6", "wm-frame-p3"}));
  x.view("wm-content-p6");
  EXPECT_EQ(x.expose("{}"), R"({"open":true,"windows":["p1","p2","p3"]})");
  EXPECT_EQ(x.asked(), (std::vector<std::string>{"wm-content-p1", "wm-frame-p2", "wm-content-p6"}));
}

TEST(Expose, TheScaleFollowsTheViewsLogicalWidth) {
  struct Case {
    std::optional<nv::PixelWidth> width;
    double scale;
  };
  const Case cases[] = {
      {nv::PixelWidth{1920, 1}, 0.25},  {nv::PixelWidth{300, 1}, 1.0},   {nv::PixelWidth{20000, 1}, 0.05},
      {nv::PixelWidth{3840, 2}, 0.25},  // a 1920-point view on a doubled display
      {nv::PixelWidth{960, 0.5}, 0.5},  // a scale under 1 counts as 1
      {std::nullopt, 1.0},              // the view cannot say: taken as 480 points
      {nv::PixelWidth{0, 1}, 1.0},
  };
  for (const Case& c : cases) {
    ExposeFixture x;
    x.window("p1");
    x.f.fake_views->set_pixel_width("wm-content-p1", c.width);
    ASSERT_EQ(x.expose("{}"), R"({"open":true,"windows":["p1"]})");
    const auto asked = x.f.fake_views->pictures_asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].second.scale, c.scale) << (c.width ? c.width->pixels : -1);
  }
}

TEST(Expose, AViewThatFailsOrNeverAnswersGivesWayToTheFrameAndAWindowWithoutAPictureStillShows) {
  ExposeFixture x;
  x.window("p1");
  x.window("p2");
  x.window("p3");
  orvex_testing::FakeNativeViews::Picture failing;
  failing.error = "WebKit could not snapshot: gone";
  orvex_testing::FakeNativeViews::Picture silent;
  silent.never = true;
  x.f.fake_views->set_picture("wm-content-p1", failing);
  x.f.fake_views->set_picture("wm-content-p2", silent);
  x.f.fake_views->set_picture("wm-content-p3", silent);
  x.f.fake_views->set_picture("wm-frame-p3", failing);

  EXPECT_EQ(x.expose("{}"), R"({"open":true,"windows":["p1","p2","p3"]})");
  EXPECT_EQ(x.asked(), (std::vector<std::string>{"wm-content-p1", "wm-frame-p1", "wm-content-p2", "wm-frame-p2",
                                                 "wm-content-p3", "wm-frame-p3"}));
  EXPECT_EQ(x.shots(), R"({"open":true,"shots":[)" + shot_json("p1", "wm-frame-p1") + "," +
                           shot_json("p2", "wm-frame-p2") + "]}");
}

TEST(Expose, BeforeTheShellHandsOverItsHandleTheOverviewOpensWithoutPictures) {
  ExposeFixture x;
  x.window("p1");
  x.f.host->set_app(nullptr);
  EXPECT_EQ(x.expose("{}"), R"({"open":true,"windows":["p1"]})");
  EXPECT_TRUE(x.asked().empty());
  EXPECT_EQ(x.shots(), R"({"open":true,"shots":[]})");
}

TEST(Expose, PickingAWindowFocusesItAndCloses) {
  ExposeFixture x;
  x.f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  x.window("p1", "a");
  x.window("p2", "a");
  x.window("p3", "b");

  EXPECT_EQ(x.select(R"({"windowId": "p1"})"), "not_open: Exposé is not up, so there is nothing to pick from");
  ASSERT_EQ(x.expose("{}"), R"({"open":true,"windows":["p1","p2"]})");
  const struct {
    const char* args;
    const char* error;
  } refused[] = {
      {R"({"windowId": 7})", "invalid_args: windowId is required"},
      {"{}", "invalid_args: windowId is required"},
      {R"({"windowId": "p3"})", "not_found: p3 is not one of the windows Exposé shows"},
      {R"({"windowId": "p9"})", "not_found: p9 is not one of the windows Exposé shows"},
  };
  for (const auto& r : refused) EXPECT_EQ(x.select(r.args), r.error) << r.args;
  EXPECT_TRUE(ex::is_open(*x.f.host)) << "a refused pick leaves the overview up";

  EXPECT_EQ(x.select(R"({"windowId": "p2"})"), R"({"open":false,"focused":"p2"})");
  EXPECT_EQ(x.f.registry->lock()->focused, "p2");
  EXPECT_FALSE(ex::is_open(*x.f.host));
  EXPECT_EQ(x.shots(), R"({"open":false,"shots":[]})");
}

}  // namespace
}  // namespace orvex_canvas::testing
