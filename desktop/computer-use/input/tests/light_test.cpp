// The injector ladder of light pointer input on a played page: which rungs an action tries, what
// the probe's answers make of them, what is remembered per window (and forgotten when it closes),
// the refusals before anything is evaluated, the frame-only pointer and the page click.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/points.h"
#include "desktop/computer-use/input/tests/page_fixture.h"
#include "desktop/windows/windows.h"

namespace orvex_computer_use::input::light {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_testing::PostedEvent;
using platform::LocalAction;

constexpr double kOriginX = 100;  // the main window on the screen (input_fixture.h)
constexpr double kOriginY = 50;

const std::string kHit = R"({"tag":"BUTTON","cls":"","label":"Go","focused":"BUTTON"})";
const std::string kByDom =
    R"({"ok":true,"light":true,"injector":"dom","trusted":false,"layer":"content","hit":)" + kHit + "}";
const std::string kNeedsHard =
    "needs_hard: no light injector delivered a trusted event here; retry with mode:\"hard\"";

std::vector<std::string> repeated(std::vector<std::string> head, const std::string& item, int n,
                                  std::vector<std::string> tail = {}) {
  for (int i = 0; i < n; ++i) head.push_back(item);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

class LightTest : public testing::PageTest {
 protected:
  enum class Probe { never, trusted, untrusted, broken_reads, broken_install, third_read };

  void page_probe(Probe probe) {
    answer_with([probe, reads = std::make_shared<int>(0)](const std::string& kind, const std::string&,
                                                          const std::string&) -> std::optional<orvex_native_views::EvalAnswer> {
      if (kind == "install" && probe == Probe::broken_install) {
        return orvex_native_views::webkit_eval::parse(R"({"ok":false,"error":"TypeError: no document"})");
      }
      if (kind != "read") return std::nullopt;
      switch (probe) {
        case Probe::trusted:
          return testing::page_value(R"({"landed":true,"trusted":true})");
        case Probe::untrusted:
          return testing::page_value(R"({"landed":true,"trusted":false})");
        case Probe::third_read:
          return ++*reads < 3 ? testing::page_value(R"({"landed":false,"trusted":false})")
                              : testing::page_value(R"({"landed":true,"trusted":true})");
        case Probe::broken_reads:
          return orvex_native_views::webkit_eval::parse(R"({"ok":false,"error":"ReferenceError"})");
        default:
          return std::nullopt;
      }
    });
  }

  std::vector<PostedEvent> local_posts() const {
    std::vector<PostedEvent> out;
    for (const PostedEvent& e : h.poster->events()) {
      if (e.kind == PostedEvent::Kind::local) out.push_back(e);
    }
    return out;
  }

  std::string click(Point at, bool require_trusted = false, bool dom_only = false, std::int64_t count = 1,
                    std::string action = "click") {
    return testing::text_of(run(pointer_through(*h.host, "p1", std::move(action), "left", count, at,
                                                require_trusted, dom_only)));
  }
};

TEST_F(LightTest, TheLadderTriesItsRungsAsTheProbeAndTheMemoryOfTheWindowSay) {
  const WindowRect page = placement().page;
  const Point on_page{40, 30};
  const Point in_band{20, -(page.y - placement().frame.y) / 2};
  const PostedEvent posted = PostedEvent::local(LocalAction::click, 1, 1, page.x + 40 + kOriginX, page.y + 30 + kOriginY);
  const std::string content = " wm-content-p1";
  const std::string frame = " wm-frame-p1";
  const std::string pid_trusted = R"({"ok":true,"light":true,"injector":"postToPid","trusted":true})";
  const std::string pid_untrusted = R"({"ok":true,"light":true,"injector":"postToPid","trusted":false})";

  struct Case {
    std::string name;
    Probe probe;
    std::optional<bool> stored;  // NEGOTIATED before the click
    Point at;
    bool require_trusted;
    bool dom_only;
    std::string answer;
    std::vector<std::string> trail;
    std::optional<bool> stored_after;
    bool posts;
    std::chrono::milliseconds waited;
  };
  const std::vector<Case> cases = {
      {"never landing: 43 reads over 600 ms (pauses of 1, 2, 4, 8, then 15 ms), then by dom", Probe::never,
       std::nullopt, on_page, false, false, kByDom,
       repeated({"install" + content}, "read" + content, 43, {"pointer" + content}), true, true,
       std::chrono::milliseconds(600)},
      {"landing trusted: the first read answers", Probe::trusted, std::nullopt, on_page, false, false, pid_trusted,
       {"install" + content, "read" + content}, false, true, std::chrono::milliseconds(0)},
      {"landing at the third read: pauses of 1 and 2 ms before it", Probe::third_read, std::nullopt, on_page, false,
       false, pid_trusted, {"install" + content, "read" + content, "read" + content, "read" + content}, false, true,
       std::chrono::milliseconds(3)},
      {"landing untrusted, trust required", Probe::untrusted, std::nullopt, on_page, true, false, kNeedsHard,
       {"install" + content, "read" + content}, true, true, std::chrono::milliseconds(0)},
      {"landing untrusted, no trust required", Probe::untrusted, std::nullopt, on_page, false, false, pid_untrusted,
       {"install" + content, "read" + content}, false, true, std::chrono::milliseconds(0)},
      {"reads that fail count as not landed", Probe::broken_reads, std::nullopt, on_page, false, false, kByDom,
       repeated({"install" + content}, "read" + content, 43, {"pointer" + content}), true, true,
       std::chrono::milliseconds(600)},
      {"a dom window goes straight to dom", Probe::trusted, true, on_page, false, false, kByDom,
       {"pointer" + content}, true, false, std::chrono::milliseconds(0)},
      {"a dom window with trust required", Probe::trusted, true, on_page, true, false, kNeedsHard, {}, true, false,
       std::chrono::milliseconds(0)},
      {"a window that landed before tries postToPid again", Probe::trusted, false, on_page, false, false,
       pid_trusted, {"install" + content, "read" + content}, false, true, std::chrono::milliseconds(0)},
      {"a seat never posts and stores nothing", Probe::trusted, std::nullopt, on_page, false, true, kByDom,
       {"pointer" + content}, std::nullopt, false, std::chrono::milliseconds(0)},
      {"a title-band point goes by dom in the frame and leaves NEGOTIATED alone", Probe::trusted, std::nullopt,
       in_band, false, false,
       R"({"ok":true,"light":true,"injector":"dom","trusted":false,"layer":"frame","hit":)" + kHit + "}",
       {"pointer" + frame}, std::nullopt, false, std::chrono::milliseconds(0)},
      {"a probe that cannot be installed fails the action", Probe::broken_install, std::nullopt, on_page, false,
       false, "script_error: TypeError: no document", {"install" + content}, std::nullopt, false,
       std::chrono::milliseconds(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_negotiated_for_tests();
    if (c.stored) remember("p1", *c.stored);
    page_probe(c.probe);
    (void)trail();
    const std::size_t posts_before = local_posts().size();
    auto rx = h.host->bus().subscribe();
    const auto started = h.clock->steady_now();

    EXPECT_EQ(click(c.at, c.require_trusted, c.dom_only), c.answer);
    EXPECT_EQ(h.clock->steady_now() - started, c.waited);
    EXPECT_EQ(trail(), c.trail);
    EXPECT_EQ(negotiated("p1"), c.stored_after);
    const std::vector<PostedEvent> posts = local_posts();
    ASSERT_EQ(posts.size(), posts_before + (c.posts ? 1 : 0));
    if (c.posts) EXPECT_EQ(posts.back(), posted);
    // The agent cursor shows every delivery, and nothing else.
    const bool delivered = c.answer.starts_with("{");
    EXPECT_EQ(testing::cursor_events(rx).size(), delivered ? 1U : 0U);
  }
}

TEST_F(LightTest, TheSameClickTwiceWherePostToPidNeverLandsGoesToDomTheSecondTime) {
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(click({40, 30}), kByDom);
  EXPECT_EQ(trail().size(), 45U) << "the install, 43 reads and the pointer script";
  EXPECT_EQ(click({40, 30}), kByDom);
  EXPECT_EQ(trail(), std::vector<std::string>{"pointer wm-content-p1"});
  EXPECT_EQ(local_posts().size(), 1U);
  const WindowRect page = placement().page;
  const std::vector<std::string> shown = testing::cursor_events(rx);
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_EQ(shown[1], R"({"event":"input.cursor","x":)" + orvex_json::to_string(orvex_json::Value(page.x + 40)) +
                          R"(,"y":)" + orvex_json::to_string(orvex_json::Value(page.y + 30)) + R"(,"action":"click","windowId":"p1"})");
}

// The probe waits for the first event the local pointer gives the page: a press for a press or a
// click, a release for a release, a move for a move and for a hover (which posts only a move).
TEST_F(LightTest, TheProbeWaitsForTheEventTheActionPosts) {
  page_probe(Probe::trusted);
  const WindowRect page = placement().page;
  struct Case {
    std::string action;
    std::string event;
    LocalAction posted;
  };
  for (const Case& c : {Case{"click", "mousedown", LocalAction::click}, Case{"down", "mousedown", LocalAction::down},
                        Case{"up", "mouseup", LocalAction::up}, Case{"move", "mousemove", LocalAction::move},
                        Case{"hover", "mousemove", LocalAction::move}}) {
    SCOPED_TRACE(c.action);
    reset_negotiated_for_tests();
    EXPECT_EQ(click({40, 30}, false, false, 1, c.action),
              R"({"ok":true,"light":true,"injector":"postToPid","trusted":true})");
    EXPECT_TRUE(scripts_of("install").back().starts_with("(() => { const T=\"" + c.event + "\";"))
        << scripts_of("install").back();
    EXPECT_EQ(local_posts().back(),
              PostedEvent::local(c.posted, 1, 1, page.x + 40 + kOriginX, page.y + 30 + kOriginY));
    EXPECT_EQ(negotiated("p1"), false);
  }
}

TEST_F(LightTest, ThePointerScriptTakesTheClampedCountThePlainPointAndTheButton) {
  remember("p1", true);
  struct Case {
    std::int64_t count;
    std::string_view button;
    std::string head;
  };
  const std::vector<Case> cases = {
      {0, "left", R"((() => { const X=12.5, Y=30, A="click", B=0, M=1, N=1, C="click";)"},
      {-4, "left", R"((() => { const X=12.5, Y=30, A="click", B=0, M=1, N=1, C="click";)"},
      {7, "left", R"((() => { const X=12.5, Y=30, A="click", B=0, M=1, N=3, C="click";)"},
      {2, "right", R"((() => { const X=12.5, Y=30, A="click", B=2, M=2, N=2, C="contextmenu";)"},
      {1, "middle", R"((() => { const X=12.5, Y=30, A="click", B=1, M=4, N=1, C="auxclick";)"},
      {1, "other", R"((() => { const X=12.5, Y=30, A="click", B=0, M=1, N=1, C="click";)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " " + std::string(c.button));
    const auto answer = run(pointer_through(*h.host, "p1", "click", std::string(c.button), c.count, Point{12.5, 30},
                                            false, false));
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    const std::vector<std::string> scripts = scripts_of("pointer");
    ASSERT_FALSE(scripts.empty());
    EXPECT_EQ(scripts.back().substr(0, c.head.size()), c.head);
  }
}

TEST_F(LightTest, OnlyPressesMoveTheKeyboardLayer) {
  remember("p1", true);
  const double band = placement().page.y - placement().frame.y;
  ASSERT_TRUE(run(pointer(*h.host, "p1", "down", "left", 1, Point{20, -band / 2}, false)).has_value());
  EXPECT_TRUE(key_layer("p1")) << "a press in the title band takes the keys to the frame";
  ASSERT_TRUE(run(pointer(*h.host, "p1", "move", "left", 1, Point{40, 30}, false)).has_value());
  EXPECT_TRUE(key_layer("p1")) << "a hover leaves them there";
  ASSERT_TRUE(run(pointer(*h.host, "p1", "hover", "left", 1, Point{40, 30}, false)).has_value());
  EXPECT_FALSE(key_layer("p1")) << "an action outside the four is not a move";
  ASSERT_TRUE(run(pointer(*h.host, "p1", "up", "left", 1, Point{40, 30}, false)).has_value());
  EXPECT_FALSE(key_layer("p1"));
}

TEST_F(LightTest, ActionsThatCannotGoToAPageAreRefusedBeforeAnythingIsEvaluated) {
  h.add("t1", WindowKind::Terminal, WindowRect{100, 100, 600, 400}, 2);
  h.add("s1", WindowKind::Settings, WindowRect{100, 100, 600, 400}, 3);
  const auto missing = orvex_windows::windows::find_window(*h.host, "p9");
  ASSERT_FALSE(missing.has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string id;
    Point at;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"p9", {1, 1}, missing.error().code + ": " + missing.error().message},
      {"t1", {1, 1}, "light_unsupported_surface: light mode has no DOM pointer for a Terminal window; use mode:\"hard\""},
      {"s1", {1, 1}, "window_protected: window s1 is Orvex's Settings window, and synthetic input never drives Orvex's "
                     "own panels: they change what is allowed and act with the person's authority. Ask the person to "
                     "do it, or use the command for the setting itself"},
      {"p1", {nan, 1}, "invalid_args: coordinates must be finite"},
      {"p1", {1, -500}, ""},  // the bounds message, checked by its code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string got =
        testing::text_of(run(pointer_through(*h.host, c.id, "click", "left", 1, c.at, false, false)));
    if (c.answer.empty()) {
      EXPECT_TRUE(got.starts_with("point_out_of_bounds: (1, -500) is outside window p1")) << got;
    } else {
      EXPECT_EQ(got, c.answer);
    }
  }
  EXPECT_EQ(trail(), std::vector<std::string>{});
  EXPECT_TRUE(local_posts().empty());
  EXPECT_EQ(negotiated("p1"), std::nullopt);
}

TEST_F(LightTest, AClosedWindowIsForgotten) {
  remember("p1", true);
  remember_layer("p1", true);
  remember("p2", false);
  forget_window("p1");
  EXPECT_EQ(negotiated("p1"), std::nullopt);
  EXPECT_FALSE(key_layer("p1"));
  EXPECT_EQ(negotiated("p2"), false) << "other windows keep theirs";
  EXPECT_EQ(Rungs::injectors(false, "p1"), (std::vector<Rungs::Rung>{Rungs::PostToPid, Rungs::Dom}));
  forget_window("never-seen");
}

TEST_F(LightTest, TheFramePointerAndThePageClickGoStraightToTheirView) {
  struct Case {
    Point at;
    std::string answer;
  };
  for (const Case& c : {Case{{-0.0, 5}, R"({"ok":true,"light":true,"injector":"dom","trusted":false,"layer":"frame","hit":)" + kHit + "}"},
                        Case{{-1, 5}, "invalid_args: coordinates must be finite and non-negative"},
                        Case{{std::numeric_limits<double>::infinity(), 5},
                             "invalid_args: coordinates must be finite and non-negative"}}) {
    EXPECT_EQ(testing::text_of(run(pointer_in_frame(*h.host, "p1", "click", "left", 1, c.at))), c.answer);
  }
  EXPECT_EQ(trail(), std::vector<std::string>{"pointer wm-frame-p1"});
  EXPECT_TRUE(key_layer("p1"));
  EXPECT_EQ(scripts_of("pointer").back().substr(0, 20), "(() => { const X=0, ");

  EXPECT_EQ(testing::text_of(run(page_click(*h.host, "p1", Point{40, 30}))), R"({"ok":true,"hit":)" + kHit + "}");
  EXPECT_EQ(trail(), std::vector<std::string>{"pointer wm-content-p1"});
  EXPECT_FALSE(key_layer("p1"));
  EXPECT_TRUE(local_posts().empty());
  EXPECT_EQ(negotiated("p1"), std::nullopt);
}

}  // namespace
}  // namespace orvex_computer_use::input::light
