// The drag, scroll, key, chord and typing operations of the input commands, in each mode: what
// they check first, which back end they reach with which arguments, what they answer, and when
// they show the agent cursor. Pages are played by fake native views; real input is recorded by
// the recording poster on the host's manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/keys.h"
#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/input/points.h"
#include "desktop/computer-use/input/tests/clocked_run.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/windows/placement.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::input {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::PostedEvent;

std::string text_of(const Answer& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

// The main window's origin on the screen (the fixture's).
constexpr double kOriginX = 100;
constexpr double kOriginY = 50;

class ActionsKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.change_settings([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; });
    h.add("p1", WindowKind::Browser, WindowRect{200, 150, 800, 600}, 1);
    h.add("term", WindowKind::Terminal, WindowRect{1000, 150, 400, 300}, 2);
    h.add("view", WindowKind::Viewer, WindowRect{1000, 500, 400, 300}, 3);
    h.add_pages({"p1"});
    const auto placed = orvex_windows::windows::content_placement(*h.host, "p1");
    ASSERT_TRUE(placed.has_value());
    page = placed->page;
    h.focus("p1");
    // Every script answers {"did": n}, n counting the evaluations; `fail_at` makes that one fail.
    h.play([this](const std::string& label, const std::string& script) -> orvex_wm_types::error::Result<Value> {
      std::lock_guard lock(mu);
      seen.push_back({label, script, h.clock->steady_now()});
      if (seen.size() == fail_at) return std::unexpected(ApiError("script_error", "the page threw"));
      return Value(orvex_json::Object{{"did", seen.size()}});
    });
    light::remember_layer("p1", false);
  }

  Answer run(orvex_engine::Task<Answer> task) {
    return testing_support::run_clocked(engine, *h.clock, std::move(task));
  }

  struct Seen {
    std::string label;
    std::string script;
    orvex_clock::SteadyTime at;
  };
  std::vector<Seen> evaluated() {
    std::lock_guard lock(mu);
    return seen;
  }
  std::vector<std::string> scripts() {
    std::vector<std::string> out;
    for (const Seen& s : evaluated()) out.push_back(s.script);
    return out;
  }
  platform::ScreenPoint screen(double x, double y) const {
    return platform::ScreenPoint{kOriginX + page.x + x, kOriginY + page.y + y};
  }

  testing::InputHost h;
  orvex_engine::Engine engine{2};
  WindowRect page;
  std::mutex mu;
  std::vector<Seen> seen;
  std::size_t fail_at = 0;
};

TEST_F(ActionsKeysTest, PageDragsClampTheirStepsInLightAndSeatMode) {
  const struct {
    std::uint32_t steps;
    std::optional<std::string> mode;
    std::string n;
  } cases[] = {
      {0, "light", "N=1; "}, {1000, "seat", "N=400; "}, {20, std::nullopt, "N=20; "}, {400, "fast", "N=400; "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.steps);
    const Answer got = run(drag_in(*h.host, "p1", {10, 10}, {40, 50}, "Right", c.steps, c.mode));
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_NE(evaluated().back().script.find(", B=2, " + c.n), std::string::npos);
    EXPECT_EQ(evaluated().back().label, "wm-content-p1");
  }
  EXPECT_EQ(text_of(run(drag_in(*h.host, "p1", {10, 10}, {40, 50}, "Fourth", 3, "light"))),
            "invalid_args: unknown button \"fourth\" (left | right | middle)");
  EXPECT_TRUE(h.poster->events().empty());
}

TEST_F(ActionsKeysTest, AHardDragPressesAtOneEndAndReleasesAtTheOther) {
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(text_of(run(drag_in(*h.host, "p1", {10, 10}, {40, 50}, std::nullopt, 1000, "hard"))), R"({"ok":true})");
  const std::vector<PostedEvent> events = h.poster->events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), PostedEvent::move(screen(10, 10).x, screen(10, 10).y));
  std::size_t moves = 0;
  for (const PostedEvent& e : events) moves += e.kind == PostedEvent::Kind::move;
  EXPECT_GE(moves, 401u) << "400 moves after the first";
  EXPECT_LE(moves, 403u);
  EXPECT_EQ(events.back(), PostedEvent::button(1, false));
  EXPECT_EQ(testing::cursor_events(rx),
            (std::vector<std::string>{R"({"event":"input.cursor","x":)" + orvex_json::to_string(Value(page.x + 40)) +
                                      R"(,"y":)" + orvex_json::to_string(Value(page.y + 50)) +
                                      R"(,"action":"drag","windowId":"p1"})"}));

  // Either end off the page, or no posting: refused before anything is posted.
  const std::size_t before = h.poster->events().size();
  EXPECT_EQ(text_of(run(drag_in(*h.host, "p1", {10, 10}, {page.width, 5}, std::nullopt, 5, "hard"))),
            "point_out_of_bounds: that point is outside the window's content area");
  h.poster->set_injectable(std::unexpected(platform::not_permitted()));
  EXPECT_TRUE(text_of(run(drag_in(*h.host, "p1", {10, 10}, {20, 20}, std::nullopt, 5, "hard")))
                  .starts_with("injection_not_permitted: "));
  EXPECT_EQ(h.poster->events().size(), before);
  EXPECT_TRUE(testing::cursor_events(rx).empty());
}

TEST_F(ActionsKeysTest, ScrollDeltasMustBeFiniteBeforeAnythingElse) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(text_of(run(scroll_in(*h.host, "gone", 1, 1, inf, 0, "hard"))),
            "invalid_args: scroll deltas must be finite");
  EXPECT_EQ(text_of(run(scroll_in(*h.host, "gone", 1, 1, 0, std::nan(""), "light"))),
            "invalid_args: scroll deltas must be finite");

  // Light: CSS pixels at the window point, never proportional; no dx scrolls only vertically.
  EXPECT_EQ(text_of(run(scroll_in(*h.host, "p1", 5, 6, 120, 0, std::nullopt))),
            R"({"ok":true,"light":true,"did":{"did":1}})");
  EXPECT_TRUE(evaluated().back().script.starts_with("(() => { const x=5, y=6, dx=0, dy=120, U=false; "));

  // Hard: two notches of the wheel downwards at the point's screen place.
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(text_of(run(scroll_in(*h.host, "p1", 5, 6, 128, 0, "hard"))), R"({"ok":true})");
  std::size_t notches = 0;
  for (const PostedEvent& e : h.poster->events()) notches += e == PostedEvent::button(5, true);
  EXPECT_EQ(notches, 2u);
  EXPECT_EQ(h.poster->events().front(), PostedEvent::move(screen(5, 6).x, screen(5, 6).y));
  EXPECT_EQ(testing::cursor_events(rx).size(), 1u);
}

TEST_F(ActionsKeysTest, KeysAreLabelledWithTheirModifiers) {
  auto rx = h.host->bus().subscribe();
  const std::vector<std::string> mods{"cmd", "shift"};
  EXPECT_EQ(text_of(run(key(*h.host, "k", mods, "light"))), R"({"ok":true,"light":true,"did":{"did":1}})");
  EXPECT_EQ(scripts(), (std::vector<std::string>{edit::key_js("k", mods)}));
  EXPECT_EQ(text_of(run(key(*h.host, "k", mods, "hard"))), R"({"ok":true})");
  EXPECT_FALSE(h.poster->events().empty());
  const std::string event = R"({"event":"input.cursor","action":"key","label":"cmd+shift+k"})";
  EXPECT_EQ(testing::cursor_events(rx), (std::vector<std::string>{event, event}));

  // Real keys never go into a protected panel.
  h.add("set", WindowKind::Settings, WindowRect{0, 0, 400, 300}, 9);
  h.focus("set");
  const std::size_t posted = h.poster->events().size();
  EXPECT_TRUE(text_of(run(key(*h.host, "a", {}, "hard"))).starts_with("window_protected: window set is Orvex's"));
  EXPECT_EQ(h.poster->events().size(), posted);
}

TEST_F(ActionsKeysTest, ChordsPressEachStrokeInOrder) {
  for (const std::string_view empty : {"", "   "}) {
    EXPECT_EQ(text_of(run(chord(*h.host, std::string(empty), "light"))), "invalid_args: no chord to press");
  }
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(text_of(run(chord(*h.host, "Ctrl+X  Ctrl+F", "light"))), R"({"chord":2,"light":true})");
  EXPECT_EQ(scripts(), (std::vector<std::string>{edit::key_js("x", std::vector<std::string>{"ctrl"}),
                                                 edit::key_js("f", std::vector<std::string>{"ctrl"})}));
  const std::string event = R"({"event":"input.cursor","action":"key","label":"ctrl+x ctrl+f"})";
  EXPECT_EQ(testing::cursor_events(rx), (std::vector<std::string>{event, event}));

  // Stops at the first failing stroke; what was pressed stays pressed.
  fail_at = 4;
  EXPECT_EQ(text_of(run(chord(*h.host, "a b c", "light"))), "script_error: the page threw");
  EXPECT_EQ(evaluated().size(), 4u);

  EXPECT_EQ(text_of(run(chord(*h.host, "Ctrl+X Ctrl+F", "hard"))), R"({"chord":2})");
  std::vector<PostedEvent> keys;
  for (const PostedEvent& e : h.poster->events()) {
    if (e.kind == PostedEvent::Kind::key) keys.push_back(e);
  }
  const std::uint32_t control = platform::keysym::control_l;
  EXPECT_EQ(keys, (std::vector<PostedEvent>{PostedEvent::key(control, true), PostedEvent::key('x', true),
                                            PostedEvent::key('x', false), PostedEvent::key(control, false),
                                            PostedEvent::key(control, true), PostedEvent::key('f', true),
                                            PostedEvent::key('f', false), PostedEvent::key(control, false)}));
}

TEST_F(ActionsKeysTest, LightTypingTypesLinesAndPressesEnterBetweenThem) {
  EXPECT_EQ(text_of(run(type_text(*h.host, "", std::nullopt, "light"))), "invalid_args: nothing to type");
  auto rx = h.host->bus().subscribe();

  EXPECT_EQ(text_of(run(type_text(*h.host, "a\n", std::nullopt, "light"))), R"({"typed":2,"into":"web"})");
  const std::string enter = edit::key_js("Enter", {});
  const std::vector<Seen> first = evaluated();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].script, light::type_js("a"));
  EXPECT_EQ(first[1].script, enter);
  EXPECT_GE(first[1].at - first[0].at, 60ms) << "the pause before Enter";

  // In the frame when the window's last pointer input went there; empty lines type nothing.
  light::remember_layer("p1", true);
  EXPECT_EQ(text_of(run(type_text(*h.host, "\nb\n\ncé", 40.0, "seat"))), R"({"typed":6,"into":"chrome"})");
  light::remember_layer("p1", false);
  std::vector<std::string> second;
  for (std::size_t i = first.size(); i < evaluated().size(); ++i) {
    EXPECT_EQ(evaluated()[i].label, "wm-frame-p1");
    second.push_back(evaluated()[i].script);
  }
  EXPECT_EQ(second, (std::vector<std::string>{enter, light::type_js("b"), enter, enter, light::type_js("cé")}));
  EXPECT_EQ(testing::cursor_events(rx),
            (std::vector<std::string>{R"({"event":"input.cursor","action":"key","label":"a\n"})",
                                      R"({"event":"input.cursor","action":"key","label":"\nb\n\ncé"})"}));

  // A failing second line ends it, with no cursor.
  fail_at = evaluated().size() + 2;
  EXPECT_EQ(text_of(run(type_text(*h.host, "one\ntwo", std::nullopt, "light"))), "script_error: the page threw");
  EXPECT_TRUE(testing::cursor_events(rx).empty());
}

TEST_F(ActionsKeysTest, TypingIntoTerminalsOtherKindsAndRealKeys) {
  h.focus("term");
  EXPECT_EQ(text_of(run(type_text(*h.host, "ls -l\n", std::nullopt, "light"))), R"({"typed":6,"into":"terminal"})");
  EXPECT_EQ(h.leaves->pty_writes(), (std::vector<std::pair<std::string, std::string>>{{"term", "ls -l\n"}}));
  h.leaves->fail_pty_writes("no terminal term on this workbench");
  EXPECT_EQ(text_of(run(type_text(*h.host, "x", std::nullopt, "light"))),
            "pty_error: no terminal term on this workbench");
  h.focus("view");
  EXPECT_EQ(text_of(run(type_text(*h.host, "x", std::nullopt, "light"))),
            "light_unsupported_surface: the focused Viewer window takes no light text");
  EXPECT_TRUE(evaluated().empty());

  h.focus("p1");
  auto rx = h.host->bus().subscribe();
  EXPECT_EQ(text_of(run(type_text(*h.host, "héllo", 60.0, "hard"))), R"({"typed":5})");
  std::u32string typed;
  for (const PostedEvent& e : h.poster->events()) {
    if (e.kind == PostedEvent::Kind::character) typed += static_cast<char32_t>(e.code);
  }
  EXPECT_EQ(typed, U"héllo");
  EXPECT_EQ(testing::cursor_events(rx),
            (std::vector<std::string>{R"({"event":"input.cursor","action":"key","label":"héllo"})"}));
}

TEST(TypePause, FromWordsPerMinute) {
  const struct {
    std::optional<double> wpm;
    long ms;
  } cases[] = {{60.0, 200},  {0.01, 5000}, {std::nullopt, 6},
               {-5.0, 6},    {0.0, 6},     {std::numeric_limits<double>::infinity(), 6},
               {1000.0, 12}, {7.0, 1714}};
  for (const auto& c : cases) EXPECT_EQ(type_pause(c.wpm).count(), c.ms) << c.wpm.value_or(-1);
}

}  // namespace
}  // namespace orvex_computer_use::input
