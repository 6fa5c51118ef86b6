// `tabs.capture` and the picture of one tab: the checks made before anything is asked, the
// question for a hidden tab, the answer's keys, and the retries of a flat picture.
#include "desktop/tabs/capture.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/windows/tests/eval_recorder.h"
#include "desktop/windows/tests/fixture.h"
#include "desktop/tabs/tests/tabs_fixture.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"

namespace orvex_tabs::windows::tabs::capture {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;
using orvex_tabs::testing::TabsFixture;
using orvex_testing::FakeNativeViews;
using Answer = std::expected<Value, ApiError>;

constexpr const char* kNote =
    "the page is one flat colour after 1500 ms: it may not have painted yet, or it is blank; read it with "
    "browser.snapshot before trusting these pixels";

// A browser strip h = [h, p1, p2] showing p1; p2's page has loaded and pictures as "red page".
struct Shots : TabsFixture {
  Shots() {
    strip("h", {"h", "p1", "p2"}, "p1");
    for (const char* id : {"p1", "p2"}) {
      const std::string label = std::string("wm-content-") + id;
      s.view(label);
      s.f.fake_views->answer(label, "document.readyState",
                             orvex_native_views::EvalAnswer(orvex_wm_types::error::Result<Value>(Value("complete"))));
    }
    picture("red page", false);
  }
  void picture(std::string bytes, bool flat, std::optional<std::string> error = {}) {
    s.f.fake_views->set_picture("wm-content-p2",
                                FakeNativeViews::Picture{std::move(bytes), 1440, 900, std::move(error), false, flat});
  }
  Answer take(const Caller& caller, std::string tab, std::optional<double> scale = {}) {
    auto answer = orvex_windows::testing::run_on_clock(s.engine, *s.f.clock,
                                                      capture(host(), caller, CaptureArgs{std::move(tab), scale}), 25ms);
    return answer.value_or(Answer(std::unexpect, "test", "never ended"));
  }
  std::size_t pictures() const { return s.f.fake_views->pictures_asked().size(); }
};

TEST(TabsCapture, AHiddenTabIsPicturedWithoutBeingShown) {
  Shots t;
  const Answer shot = t.take(Caller::Console{}, "p2");
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(orvex_json::to_string(*shot),
            R"({"tabId":"p2","hostId":"h","onScreen":false,"width":1440,"height":900,"mime":"image/png","png":")" +
                orvex_text::base64_encode("red page") + R"(","uniform":false})");
  EXPECT_EQ(t.lock()->find("h")->active_tab, "p1") << "the tab is never brought on screen";
  EXPECT_EQ(t.pictures(), 1u);
  EXPECT_TRUE(t.leaves->asked().empty()) << "the console is never asked";

  // The shown tab: on screen, nothing asked of anyone.
  const Answer shown = t.take(Caller::Package{"notes"}, "p1");
  ASSERT_TRUE(shown) << shown.error().message;
  EXPECT_EQ(*shown->find("onScreen"), Value(true));
  EXPECT_TRUE(t.leaves->asked().empty());
}

TEST(TabsCapture, TheScaleAndTheWindowAreCheckedBeforeAnyQuestion) {
  struct Case {
    const char* name;
    std::string tab;
    std::optional<double> scale;
    const char* code;  // none: it passes
    const char* message;
  } cases[] = {
      {"too small", "p2", 0.04, "invalid_args",
       "scale must be between 0.05 and 1 (a fraction of the view's width), got 0.04"},
      {"too large", "p2", 1.5, "invalid_args",
       "scale must be between 0.05 and 1 (a fraction of the view's width), got 1.5"},
      {"the smallest", "p2", 0.05, nullptr, nullptr},
      {"the whole width", "p2", 1.0, nullptr, nullptr},
      {"a terminal", "term", std::nullopt, "unsupported",
       "term is a Terminal window, drawn without a page of its own; window.capture it instead"},
      {"no such window", "nowhere", std::nullopt, "not_found", "no window nowhere"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shots t;
    t.window("term", orvex_desktop_model::WindowKind::Terminal);
    t.leaves->answer_person(orvex_testing::FakeTabLeaves::PersonAnswer{"ok", true, std::nullopt});
    const Answer shot = t.take(Caller::Package{"notes"}, c.tab, c.scale);
    if (c.code == nullptr) {
      ASSERT_TRUE(shot) << shot.error().message;
      ASSERT_EQ(t.s.f.fake_views->pictures_asked().size(), 1u);
      EXPECT_EQ(t.s.f.fake_views->pictures_asked()[0].second.scale, c.scale);
      continue;
    }
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().code, c.code);
    EXPECT_EQ(shot.error().message, c.message);
    EXPECT_TRUE(t.leaves->asked().empty());
    EXPECT_EQ(t.pictures(), 0u);
  }
}

TEST(TabsCapture, AHiddenTabAsksFirstAndARefusalTakesNoPicture) {
  Shots t;
  t.leaves->answer_person(orvex_testing::FakeTabLeaves::PersonAnswer{"the person declined", false, std::nullopt});
  const Answer refused = t.take(Caller::Package{"notes"}, "p2");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "permission_denied");
  EXPECT_EQ(refused.error().message,
            "'Untitled' (p2) is not on screen and acting on it needs the person's permission: the person declined");
  EXPECT_EQ(t.pictures(), 0u);
  ASSERT_EQ(t.leaves->asked().size(), 1u);
  EXPECT_EQ(t.leaves->asked()[0].capability, "tab.capture");
  EXPECT_EQ(t.leaves->asked()[0].title, "Take a screenshot of 'Untitled' (p2) in a browser window");

  t.leaves->answer_person(orvex_testing::FakeTabLeaves::PersonAnswer{"ok", true, std::nullopt});
  const Answer allowed = t.take(Caller::Package{"notes"}, "p2");
  ASSERT_TRUE(allowed) << allowed.error().message;
  EXPECT_EQ(t.pictures(), 1u);
}

TEST(TabsCapture, AFlatPictureIsTakenAgainForOneAndAHalfSecondsThenNoted) {
  Shots t;
  t.picture("blank", true);
  const auto began = t.s.f.clock->steady_now();
  const Answer shot = t.take(Caller::Console{}, "p2");
  ASSERT_TRUE(shot) << shot.error().message;
  EXPECT_EQ(*shot->find("uniform"), Value(true));
  ASSERT_NE(shot->find("note"), nullptr);
  EXPECT_EQ(shot->find("note")->as_string(), kNote);
  EXPECT_GE(t.s.f.clock->steady_now() - began, kFlatLimit);
  // One at once, then one every 100 ms until 1.5 s have passed (fewer when the clock moves on
  // while a picture is taken).
  EXPECT_GE(t.pictures(), 2u);
  EXPECT_LE(t.pictures(), 16u);
}

TEST(TabsShoot, TheSnapshotsFailureAndAPageThatBecomesReady) {
  Shots t;
  t.picture("", false, "WebKit's snapshot has no pixels");
  const auto failed = orvex_windows::testing::run_on_clock(t.s.engine, *t.s.f.clock, shoot(t.host(), "p2", {}), 25ms);
  ASSERT_TRUE(failed);
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().code, "screenshot_failed");
  EXPECT_EQ(failed->error().message, "WebKit's snapshot has no pixels");

  // A page that never loads answers the wait's timeout, and nothing is pictured.
  t.s.view("wm-content-p9");
  t.window("p9").host_id = "h";
  t.lock()->find("h")->tabs.push_back("p9");
  const std::size_t before = t.pictures();
  const auto slow = orvex_windows::testing::run_on_clock(t.s.engine, *t.s.f.clock, shoot(t.host(), "p9", {}), 25ms);
  ASSERT_TRUE(slow);
  ASSERT_FALSE(*slow);
  EXPECT_EQ(slow->error().code, "timeout");
  EXPECT_EQ(t.pictures(), before);
}

}  // namespace
}  // namespace orvex_tabs::windows::tabs::capture
