// The task details window: a click on a task opens its details window once and then brings it
// forward, the id is trimmed, the title carries the task's title when it has one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/windows/canvas.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/task_details.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"

namespace orvex_windows::testing {
namespace {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;
using orvex_wm_types::error::ApiError;
namespace details = orvex_windows::opening::task_details;
namespace win = orvex_windows::windows;

std::string text_of(const orvex_json::Value& value) {
  std::string out;
  orvex_json::write_value(out, value);
  return out;
}

// The fixture with an engine of its own for the delayed UI pushes.
struct Details {
  Fixture f;
  orvex_engine::Engine engine{2};

  Details() { orvex_engine::Engine::install(engine); }
  ~Details() {
    engine.shutdown();
    orvex_engine::Engine::install(parked_engine());
    f.main_queue.run_pending();
  }
  Details(const Details&) = delete;
  Details& operator=(const Details&) = delete;

  std::vector<WindowInfo> windows() { return f.registry->lock()->windows; }
};

TEST(TaskDetails, TheSecondClickBringsTheOneWindowForward) {
  Details d;
  const auto first = details::open(*d.f.host, "t-42", "Fix the build");
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(text_of(*first), R"({"id":"p1","windowId":"p1","task":"t-42","reused":false})");

  ASSERT_TRUE(orvex_windows::opening::open_window(*d.f.host, WindowKind::Viewer, std::nullopt).has_value());
  ASSERT_EQ(d.f.registry->lock()->focused, "p2");

  const auto second = details::open(*d.f.host, "t-42", "A title that changes nothing");
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ(text_of(*second), R"({"id":"p1","windowId":"p1","task":"t-42","reused":true})");

  const std::vector<WindowInfo> windows = d.windows();
  ASSERT_EQ(windows.size(), 2u) << "one details window";
  EXPECT_EQ(windows[0].kind, WindowKind::Inspector);
  EXPECT_EQ(windows[0].url, "orvex://task/t-42");
  EXPECT_EQ(windows[0].title, "Task t-42 \u00b7 Fix the build") << "the title is not changed by a reuse";
  EXPECT_EQ(d.f.registry->lock()->focused, "p1");
  EXPECT_GT(windows[0].z, windows[1].z) << "brought forward";
}

TEST(TaskDetails, TheIdIsTrimmedAndABlankTitleCountsAsNone) {
  struct Case {
    std::string id;
    std::optional<std::string> title;
    std::string window_title;
  };
  const std::vector<Case> cases = {
      {"t-7", std::nullopt, "Task t-7"},
      {"  t-7\t", std::nullopt, "Task t-7"},
      {"t-7", "   ", "Task t-7"},
      {" t-7 ", "Ship it", "Task t-7 \u00b7 Ship it"},
  };
  for (const Case& c : cases) {
    Details d;
    const auto answer = details::open(*d.f.host, c.id, c.title);
    ASSERT_TRUE(answer.has_value()) << c.id;
    EXPECT_EQ(text_of(*answer), R"({"id":"p1","windowId":"p1","task":"t-7","reused":false})") << c.id;
    const std::vector<WindowInfo> windows = d.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].url, "orvex://task/t-7") << c.id;
    EXPECT_EQ(windows[0].title, c.window_title) << c.id;
  }
}

TEST(TaskDetails, OnlyAnInspectorShowingTheLinkIsReused) {
  Details d;
  WindowInfo& viewer = d.f.add("p5", WindowKind::Viewer, {0, 0, 400, 300});
  viewer.url = "orvex://task/t-1";
  WindowInfo& other = d.f.add("p6", WindowKind::Inspector, {0, 0, 400, 300});
  other.url = "orvex://task/t-10";
  const auto answer = details::open(*d.f.host, "t-1", std::nullopt);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->as_object().find("reused")->as_bool(), false);
  EXPECT_EQ(d.windows().size(), 3u);
}

TEST(TaskDetails, ABlankIdAndAMissingRegistryAreRefused) {
  {
    Details d;
    const auto answer = details::open(*d.f.host, " \t ", "title");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), ApiError("invalid_args", "which task? `id` is empty"));
    EXPECT_TRUE(d.windows().empty());
  }
  RegistryHost bare(false);
  win::canvas::reset_for_tests();
  const auto answer = details::open(*bare.host, "t-1", std::nullopt);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), ApiError("internal", "the host keeps no WindowRegistry (main inserts it at setup)"));
}

}  // namespace
}  // namespace orvex_windows::testing
