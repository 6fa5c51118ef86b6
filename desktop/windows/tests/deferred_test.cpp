// Deferred and batched building: windows set aside until their workspace shows or their page is
// needed, the session restore's hold and what its release and its drop build, the restore's frames
// and contents, and the record of windows just built.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/windows/building.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/restore_batch.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/eventually.h"

namespace orvex_windows::testing {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_testing::eventually;
namespace win = orvex_windows::windows;

using Strings = std::vector<std::string>;

Strings ids_of(const std::vector<WindowInfo>& records) {
  Strings ids;
  for (const WindowInfo& record : records) ids.push_back(record.id);
  return ids;
}

// The fixture with an application handle, workspaces "a" (active) and "b", and an engine of its own.
struct Deferring {
  Fixture f;
  orvex_engine::Engine engine{2};

  Deferring() {
    orvex_engine::Engine::install(engine);
    f.host->set_app(std::make_shared<orvex_testing::RecordingApp>());
    f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, "a");
  }
  ~Deferring() {
    EXPECT_TRUE(settled());
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Deferring(const Deferring&) = delete;
  Deferring& operator=(const Deferring&) = delete;

  WindowInfo& window(std::string id, WindowKind kind, std::optional<std::string> workspace,
                     std::optional<std::string> host_id = std::nullopt) {
    WindowInfo& record = f.add(std::move(id), kind, {0, 0, 800, 600});
    record.workspace_id = std::move(workspace);
    record.host_id = std::move(host_id);
    return record;
  }
  WindowInfo record(std::string_view id) { return *f.registry->lock()->find(id); }
  std::vector<WindowInfo> records(const Strings& ids) {
    std::vector<WindowInfo> out;
    for (const std::string& id : ids) out.push_back(record(id));
    return out;
  }
  static bool settled() {
    return eventually([] { return win::builds_running() == 0; });
  }
  bool has_frame(std::string_view id) { return f.fake_views->view(win::frame_label(id)).has_value(); }
  bool created(std::string_view id) { return f.registry->lock()->created.contains(id); }
  bool aside(std::string_view id) { return f.registry->lock()->set_aside.contains(id); }
  std::size_t frame_adds(std::string_view id) {
    const Strings calls = f.fake_views->calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "add_child " + win::frame_label(id)));
  }
  void activate(std::string id) { f.set_workspaces({{"a", std::nullopt}, {"b", std::nullopt}}, std::move(id)); }
};

TEST(SetAside, WindowsOfOtherWorkspacesWaitAndATabGoesWithItsHost) {
  Deferring t;
  t.window("p1", WindowKind::Browser, "a");
  t.window("p2", WindowKind::Browser, "b");
  t.window("p3", WindowKind::Browser, std::nullopt, "p1");  // a tab of a shown host
  t.window("p4", WindowKind::Browser, std::nullopt, "p2");  // a tab of a hidden host
  WindowInfo gone;
  gone.id = "p9";  // not in the registry: kept
  std::vector<WindowInfo> input = t.records({"p1", "p2", "p3", "p4"});
  input.push_back(gone);
  t.f.registry->lock()->created = {"p1", "p2", "p3", "p4"};

  EXPECT_EQ(ids_of(win::deferred::set_aside(*t.f.host, input)), (Strings{"p1", "p3", "p9"}));
  EXPECT_TRUE(t.aside("p2"));
  EXPECT_TRUE(t.aside("p4"));
  EXPECT_FALSE(t.created("p2"));
  EXPECT_FALSE(t.created("p4"));
  EXPECT_TRUE(t.created("p1"));
}

TEST(BuildShown, BuildsSetAsideWindowsOnlyOnceTheyShow) {
  Deferring t;
  t.window("p1", WindowKind::Terminal, "a");
  t.window("p2", WindowKind::Browser, "b");
  (void)win::deferred::set_aside(*t.f.host, t.records({"p1", "p2"}));

  EXPECT_EQ(win::deferred::build_shown(*t.f.host), 0u) << "nothing set aside shows in a";
  ASSERT_TRUE(t.settled());
  EXPECT_FALSE(t.has_frame("p2"));

  t.activate("b");
  EXPECT_EQ(win::deferred::build_shown(*t.f.host), 1u);
  EXPECT_EQ(win::deferred::build_shown(*t.f.host), 0u) << "the second call finds nothing left";
  ASSERT_TRUE(t.settled());
  EXPECT_TRUE(t.has_frame("p2"));
  EXPECT_TRUE(t.f.fake_views->view("wm-content-p2").has_value());
  EXPECT_EQ(t.frame_adds("p2"), 1u);
  EXPECT_FALSE(t.aside("p2"));
  EXPECT_TRUE(win::deferred::just_built(*t.f.host, "p2"));
}

TEST(BuildNow, ATabBuildsItsSetAsideHost) {
  Deferring t;
  t.window("p1", WindowKind::Browser, "b");
  t.window("p2", WindowKind::Browser, std::nullopt, "p1");
  (void)win::deferred::set_aside(*t.f.host, t.records({"p1"}));
  ASSERT_TRUE(t.aside("p1"));

  EXPECT_TRUE(win::deferred::build_now(*t.f.host, "p2"));
  ASSERT_TRUE(t.settled());
  EXPECT_TRUE(t.has_frame("p1"));
  EXPECT_FALSE(t.aside("p1"));
  EXPECT_FALSE(win::deferred::build_now(*t.f.host, "p2")) << "no longer set aside";
  ASSERT_TRUE(t.settled());
  EXPECT_EQ(t.frame_adds("p1"), 1u);
}

TEST(RestoreHold, CollectsRequestsAndItsReleaseBuildsNothing) {
  Deferring t;
  t.window("p1", WindowKind::Browser, "a");
  t.window("p2", WindowKind::Terminal, "a");
  t.window("p3", WindowKind::Browser, "a");
  win::restore_batch::Hold hold = win::restore_batch::hold(*t.f.host);
  EXPECT_TRUE(win::restore_batch::holding(*t.f.host));
  for (const char* id : {"p3", "p1", "p2", "p1"}) win::create_window_webviews(*t.f.host, t.record(id));
  ASSERT_TRUE(t.settled());
  EXPECT_EQ(t.f.registry->lock()->restore_hold, (Strings{"p3", "p1", "p2"}));

  // p2 closes while held back.
  std::erase_if(t.f.registry->lock()->windows, [](const WindowInfo& w) { return w.id == "p2"; });
  EXPECT_EQ(ids_of(hold.release()), (Strings{"p3", "p1"}));
  EXPECT_FALSE(win::restore_batch::holding(*t.f.host));
  EXPECT_FALSE(t.created("p2"));
  EXPECT_TRUE(t.created("p1"));
  ASSERT_TRUE(t.settled());
  EXPECT_EQ(t.f.fake_views->calls(), Strings{}) << "releasing builds nothing";
  EXPECT_EQ(ids_of(win::restore_batch::take(*t.f.host)), Strings{}) << "the release took them";
}

TEST(RestoreHold, TakeHandsTheHeldIdsOverAndEndsHolding) {
  Deferring t;
  t.window("p1", WindowKind::Browser, "a");
  win::restore_batch::Hold hold = win::restore_batch::hold(*t.f.host);
  win::create_window_webviews(*t.f.host, t.record("p1"));
  EXPECT_EQ(ids_of(win::restore_batch::take(*t.f.host)), Strings{"p1"});
  EXPECT_FALSE(win::restore_batch::holding(*t.f.host));
  (void)hold.release();
  ASSERT_TRUE(t.settled());
  EXPECT_FALSE(t.has_frame("p1"));
}

TEST(RestoreHold, ADroppedHoldBuildsEveryHeldWindow) {
  Deferring t;
  t.window("p1", WindowKind::Browser, "a");
  t.window("p2", WindowKind::Terminal, "a");
  {
    win::restore_batch::Hold hold = win::restore_batch::hold(*t.f.host);
    for (const char* id : {"p1", "p2"}) win::create_window_webviews(*t.f.host, t.record(id));
    ASSERT_TRUE(t.settled());
    EXPECT_FALSE(t.has_frame("p1"));
    t.f.recording->clear();
  }
  EXPECT_FALSE(win::restore_batch::holding(*t.f.host));
  ASSERT_TRUE(t.settled());
  EXPECT_TRUE(t.has_frame("p1"));
  EXPECT_TRUE(t.f.fake_views->view("wm-content-p1").has_value());
  EXPECT_TRUE(t.has_frame("p2"));
  const Strings calls = t.f.recording->calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "session_mark_dirty"), calls.end());
}

TEST(RestoreBatch, BuildsFramesInParallelThenContentsOneByOne) {
  Deferring t;
  t.window("p1", WindowKind::Browser, "a").url = "https://example.com/";
  t.window("p2", WindowKind::Terminal, "a");
  t.window("p3", WindowKind::Pdf, "b");
  t.f.fake_views->fail_add_child("wm-frame-p2", "no room");

  const std::vector<WindowInfo> framed = win::restore_batch::build_frames(*t.f.host, t.records({"p1", "p2", "p3"}));
  Strings ids = ids_of(framed);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (Strings{"p1", "p3"})) << "a frame that failed is not answered";
  EXPECT_FALSE(t.f.fake_views->view("wm-frame-p1")->hidden);
  EXPECT_TRUE(t.f.fake_views->view("wm-frame-p3")->hidden) << "another workspace's frame is hidden";
  EXPECT_FALSE(t.f.fake_views->view("wm-content-p1").has_value()) << "pages come after the frames";

  win::restore_batch::build_contents(*t.f.host, framed);
  ASSERT_TRUE(t.settled());
  ASSERT_TRUE(t.f.fake_views->view("wm-content-p1").has_value());
  EXPECT_EQ(t.f.fake_views->view("wm-content-p1")->url, "https://example.com/");
  ASSERT_TRUE(t.f.fake_views->view("wm-content-p3").has_value());
  EXPECT_EQ(t.f.fake_views->view("wm-content-p3")->url, "wmpdf://p3/");
  EXPECT_TRUE(win::deferred::just_built(*t.f.host, "p3"));
}

TEST(JustBuilt, CountsForTwoSecondsOfTheRegistryClock) {
  Deferring t;
  win::deferred::built(*t.f.host, "p7");
  EXPECT_TRUE(win::deferred::just_built(*t.f.host, "p7"));
  EXPECT_FALSE(win::deferred::just_built(*t.f.host, "p8"));
  t.f.clock->advance(1900ms);
  EXPECT_TRUE(win::deferred::just_built(*t.f.host, "p7"));
  t.f.clock->advance(100ms);
  EXPECT_FALSE(win::deferred::just_built(*t.f.host, "p7"));
}

}  // namespace
}  // namespace orvex_windows::testing
