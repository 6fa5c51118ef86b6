// The full-screen acting commands over the input fixture: a caller with full control, a grant and
// a stored full frame the size of the main window (1600 × 1000 at (100, 50)), a recording poster on
// the fixture's manual clock. What each command answers, what it posts, where it refuses before
// posting anything, and that no key or button is left down however a command ends.
#include "desktop/computer-use/computer/screen/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/keys.h"
#include "desktop/computer-use/input/tests/clocked_run.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_computer_use::computer::screen {
namespace {

using namespace std::chrono_literals;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using orvex_testing::json;
using orvex_testing::button_pairs;
using orvex_testing::joined;
using orvex_testing::PostedEvent;
namespace keysym = input::platform::keysym;

constexpr std::uint32_t kKeyA = 'a';

std::string text_of(const Result<Value>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return orvex_json::to_string(*answer);
}

std::string code_of(const Result<Value>& answer) { return answer ? "ok" : answer.error().code; }

// What the events leave down: the keysyms and X buttons whose last event was a press.
struct Down {
  std::set<std::uint32_t> keys;
  std::set<std::uint32_t> buttons;
};
Down down_after(const std::vector<PostedEvent>& events) {
  std::map<std::uint32_t, bool> keys;
  std::map<std::uint32_t, bool> buttons;
  for (const PostedEvent& e : events) {
    if (e.kind == PostedEvent::Kind::key) keys[e.code] = e.down;
    if (e.kind == PostedEvent::Kind::button) buttons[e.code] = e.down;
  }
  Down out;
  for (const auto& [code, down] : keys) {
    if (down) out.keys.insert(code);
  }
  for (const auto& [code, down] : buttons) {
    if (down) out.buttons.insert(code);
  }
  return out;
}

// Runs the task in a race that gives up at `after` on the clock: the task is freed where it waits.
orvex_engine::Task<bool> dropped_after(const orvex_clock::Clock& clock, orvex_engine::Task<Result<Value>> task,
                                       std::chrono::milliseconds after) {
  orvex_engine::Race<Result<Value>> race(clock);
  race.add(std::move(task));
  auto first = co_await race.next(clock.steady_now() + after);
  co_return !first.has_value();
}

// The race drops the task once `pressed` is notified (the poster's post of its last key): a
// watcher of the notification wins the race, so nothing waits on the clock for it.
orvex_engine::Task<Result<Value>> answer_when(orvex_engine::Notify::Notified pressed) {
  co_await orvex_engine::woken(std::move(pressed));
  co_return Value();
}
orvex_engine::Task<bool> dropped_once_pressed(const orvex_clock::Clock& clock, orvex_engine::Task<Result<Value>> task,
                                              orvex_engine::Notify::Notified pressed) {
  orvex_engine::Race<Result<Value>> race(clock);
  race.add(std::move(task));
  const std::size_t watcher = race.add(answer_when(std::move(pressed)));
  auto first = co_await race.next(std::nullopt);
  co_return first.has_value() && first->index == watcher;
}

// Each command's answer is the expected one: a whole "code: message" text when it holds a colon,
// else the code alone.
void expect_answers(const std::vector<std::pair<std::string, Result<Value>>>& answers, const std::string& expected) {
  for (const auto& [command, answer] : answers) {
    SCOPED_TRACE(command);
    if (expected.find(':') != std::string::npos) {
      EXPECT_EQ(text_of(answer), expected);
    } else {
      EXPECT_EQ(code_of(answer), expected) << text_of(answer);
    }
  }
}

class ScreenInputTest : public ::testing::Test {
 protected:
  ScreenInputTest() {
    // Whatever another test left held is let go on a poster of its own, so the record starts empty.
    input::platform::RealInput spare(h.clock);
    spare.set_poster(std::make_shared<orvex_testing::RecordingPoster>());
    (void)input::hard::release_held(spare);
    fresh_poster();
    session::forget(kKey);
    session::with(kKey, [](session::Session& s) { s.full_control = true; });
    grant({});
    session::set_full_frame(kKey, {1600, 1000});
  }
  ~ScreenInputTest() override { session::forget(kKey); }

  static void grant(const session::Flags& flags) {
    const std::vector<std::string> apps{"orvex"};
    session::grant(kKey, apps, flags);
  }

  template <class T>
  T run(orvex_engine::Task<T> task, const std::atomic<bool>* still = nullptr) {
    return input::testing_support::run_clocked(engine, *h.clock, std::move(task), still);
  }
  Result<Value> click_at(const char* args_json, std::string_view button = "left", int count = 1) {
    return click(*h.host, kKey, json(args_json), button, count);
  }
  std::vector<PostedEvent> events() const { return h.poster->events(); }
  // A new poster (nothing recorded) on the fixture's clock.
  void fresh_poster() {
    h.poster = std::make_shared<orvex_testing::RecordingPoster>(h.clock.get());
    h.poster->set_cursor(ScreenPoint{300, 200});
    h.real_input.set_poster(h.poster);
  }

  static constexpr std::string_view kKey = "test:screen-input";
  input::testing::InputHost h;
  orvex_engine::Engine engine{2};
};

TEST_F(ScreenInputTest, ClicksAnswerTheirButtonCountAndModifiersAndPostAtTheScreenPoint) {
  struct Case {
    const char* args;
    std::string_view button;
    int count;
    const char* answer;
    std::vector<PostedEvent> posted;
  };
  const PostedEvent at = PostedEvent::move(110, 70);
  const Case cases[] = {
      {R"({"coordinate": [10, 20], "text": "shift"})", "left", 2,
       R"({"button":"left","count":2,"modifiers":["shift"],"result":"success"})",
       joined({{at, PostedEvent::key(keysym::shift_l, true), at}, button_pairs(1, 2),
               {PostedEvent::key(keysym::shift_l, false)}})},
      {R"({"coordinate": [10, 20]})", "right", 1, R"({"button":"right","count":1,"modifiers":[],"result":"success"})",
       joined({{at, at}, button_pairs(3, 1)})},
      // The command modifier is Control on this system; a "text" that is not a string holds none.
      {R"({"coordinate": [10, 20], "text": "cmd+alt"})", "left", 3,
       R"({"button":"left","count":3,"modifiers":["cmd","alt"],"result":"success"})",
       joined({{at, PostedEvent::key(keysym::control_l, true), PostedEvent::key(keysym::alt_l, true), at},
               button_pairs(1, 3),
               {PostedEvent::key(keysym::alt_l, false), PostedEvent::key(keysym::control_l, false)}})},
      {R"({"coordinate": [10, 20], "text": 7})", "middle", 1,
       R"({"button":"middle","count":1,"modifiers":[],"result":"success"})", joined({{at, at}, button_pairs(2, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::size_t before = events().size();
    EXPECT_EQ(text_of(click_at(c.args, c.button, c.count)), c.answer);
    const std::vector<PostedEvent> all = events();
    EXPECT_EQ(std::vector<PostedEvent>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.posted);
  }
  // A word that is no modifier ends the click before anything is posted.
  const std::size_t before = events().size();
  EXPECT_EQ(code_of(click_at(R"({"coordinate": [10, 20], "text": "shift+q"})")), "invalid_args");
  EXPECT_EQ(events().size(), before);
}

// Every pointer command refuses before posting: the gate, the frame, the point, the guard of the
// point and the front check, in that order; the guard's own refusal passes through unchanged.
TEST_F(ScreenInputTest, PointerCommandsRefuseBeforePostingAnything) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* args;
    std::string expected;  // the code, or the whole refusal when it starts with the code and a colon
  };
  const Case cases[] = {
      {"no full control", [] { session::with(kKey, [](session::Session& s) { s.full_control = false; }); },
       R"({"coordinate": [10, 20]})", "takeover_needs_approval"},
      {"a background lock", [] { session::lock_window(kKey, "w1", "orvex"); }, R"({"coordinate": [10, 20]})",
       "app_locks_held"},
      {"no screenshot yet", [] { session::with(kKey, [](session::Session& s) { s.full_frame.reset(); }); },
       R"({"coordinate": [10, 20]})", "no_screenshot"},
      {"the right edge", [] {}, R"({"coordinate": [1600, 20]})",
       "point_out_of_bounds: (1600, 20) is outside the 1600\u00d71000 frame of the last screenshot"},
      {"the bottom edge", [] {}, R"({"coordinate": [0, 1000]})", "point_out_of_bounds"},
      {"no coordinate", [] {}, R"({})", "invalid_args: coordinate is [x, y] in the last screenshot's frame"},
      {"a protected panel under the point",
       [this] {
         h.change_settings([](orvex_settings::settings::Settings& s) { s.active_workspace = "ws-1"; });
         h.add("s1", WindowKind::Settings, WindowRect{0, 0, 1600, 1000}, 9);
       },
       R"({"coordinate": [10, 20]})", "window_protected"},
      {"another app in front", [this] { h.poster->set_frontmost(false); }, R"({"coordinate": [10, 20]})",
       "frontmost_app_not_allowed: " + results::frontmost_not_allowed().message},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_poster();
    session::forget(kKey);
    session::with(kKey, [](session::Session& s) { s.full_control = true; });
    grant({});
    session::set_full_frame(kKey, {1600, 1000});
    c.setup();
    const std::vector<std::pair<std::string, Result<Value>>> answers = {
        {"click", click_at(c.args)},
        {"mouseMove", mouse_move(*h.host, kKey, json(c.args))},
        {"drag", run(left_click_drag(*h.host, std::string(kKey), json(c.args)))},
        {"scroll", run(scroll(*h.host, std::string(kKey), json(c.args)))},
    };
    expect_answers(answers, c.expected);
    EXPECT_TRUE(events().empty());
    h.poster->set_frontmost(true);
    h.registry->lock()->windows.clear();
  }
}

TEST_F(ScreenInputTest, APointJustInsideTheFrameMovesThePointerThere) {
  EXPECT_EQ(text_of(mouse_move(*h.host, kKey, json(R"({"coordinate": [1599.5, 999.5]})"))), R"({"result":"success"})");
  EXPECT_EQ(events(), (std::vector<PostedEvent>{PostedEvent::move(1699.5, 1049.5)}));
}

TEST_F(ScreenInputTest, TheLeftButtonIsHeldOnceAndLetGoWhereThePointerIs) {
  EXPECT_EQ(text_of(left_mouse(*h.host, kKey, true)), R"({"held":true,"result":"success"})");
  EXPECT_EQ(text_of(left_mouse(*h.host, kKey, true)),
            "button_already_held: the left button is already held; call wm.computer.leftMouseUp() first");
  const std::vector<PostedEvent> pressed{PostedEvent::move(300, 200), PostedEvent::button(1, true)};
  EXPECT_EQ(events(), pressed);
  EXPECT_TRUE(session::button_held(kKey));
  EXPECT_EQ(input::hard::held().buttons, (std::vector<std::uint8_t>{1}));

  h.poster->set_cursor(ScreenPoint{320, 210});
  EXPECT_EQ(text_of(left_mouse(*h.host, kKey, false)), R"({"held":false,"result":"success"})");
  EXPECT_FALSE(session::button_held(kKey));
  EXPECT_TRUE(input::hard::held().empty());
  // A release without a press is still posted, even with another app in front.
  h.poster->set_frontmost(false);
  EXPECT_EQ(text_of(left_mouse(*h.host, kKey, false)), R"({"held":false,"result":"success"})");
  const std::vector<PostedEvent> released{PostedEvent::move(320, 210), PostedEvent::button(1, false)};
  EXPECT_EQ(events(), joined({pressed, released, released}));
  // The press checks the front; neither half can do without the pointer.
  EXPECT_EQ(code_of(left_mouse(*h.host, kKey, true)), "frontmost_app_not_allowed");
  h.poster->set_cursor(std::nullopt);
  EXPECT_EQ(text_of(left_mouse(*h.host, kKey, false)), "internal: the cursor could not be read");
  EXPECT_EQ(events().size(), 6U);
}

TEST_F(ScreenInputTest, ScrollTicksAreFortyPixelsHandedToTheWheel) {
  // Down 3 ticks by default: 120 pixels, two notches of the wheel.
  EXPECT_EQ(text_of(run(scroll(*h.host, std::string(kKey), json(R"({"coordinate": [10, 20]})")))),
            R"({"direction":"down","amount":3.0,"result":"success"})");
  EXPECT_EQ(events(), joined({{PostedEvent::move(110, 70)}, button_pairs(5, 2)}));
  // Nothing at all for no ticks.
  EXPECT_EQ(
      text_of(run(scroll(*h.host, std::string(kKey), json(R"({"coordinate": [10, 20], "scrollAmount": 0})")))),
      R"({"direction":"down","amount":0.0,"result":"success"})");
  EXPECT_EQ(events().size(), 5U);

  struct Case {
    const char* direction;
    double amount;
    std::string expected;
  };
  const Case cases[] = {
      {"down", 3, "120,0"},
      {"up", 2.5, "-100,0"},
      {"left", 1, "0,-40"},
      {"right", 100, "0,4000"},
      {"down", 101, "invalid_args: scrollAmount is 0 to 100 ticks"},
      {"down", -1, "invalid_args: scrollAmount is 0 to 100 ticks"},
      {"sideways", 101, "invalid_args: scrollAmount is 0 to 100 ticks"},
      {"sideways", 3, R"(invalid_args: scrollDirection is up, down, left or right, not "sideways")"},
      {"Up", 3, R"(invalid_args: scrollDirection is up, down, left or right, not "Up")"},
      {"a\"b", 3, R"(invalid_args: scrollDirection is up, down, left or right, not "a\"b")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.direction) + " " + std::to_string(c.amount));
    const auto delta = scroll_delta(c.direction, c.amount);
    const std::string got = delta ? orvex_json::to_string(Value(delta->first)) + "," +
                                        orvex_json::to_string(Value(delta->second))
                                  : delta.error().code + ": " + delta.error().message;
    std::string want = c.expected;
    if (delta) {
      // Doubles print with a decimal point.
      const auto comma = want.find(',');
      want = want.substr(0, comma) + ".0," + want.substr(comma + 1) + ".0";
    }
    EXPECT_EQ(got, want);
  }
  EXPECT_EQ(code_of(run(scroll(*h.host, std::string(kKey),
                               json(R"({"coordinate": [10, 20], "scrollDirection": "sideways"})")))),
            "invalid_args");
  EXPECT_EQ(events().size(), 5U);
}

TEST_F(ScreenInputTest, KeyRepeatsAWholeNumberOfTimesFromOneToAHundred) {
  struct Case {
    const char* args;
    std::string expected;
    int presses;
  };
  const Case cases[] = {
      {R"({"text": "a", "repeat": 100})", R"({"combo":"a","repeat":100,"result":"success"})", 100},
      {R"({"text": "a", "repeat": null})", R"({"combo":"a","repeat":1,"result":"success"})", 1},
      {R"({"text": "a"})", R"({"combo":"a","repeat":1,"result":"success"})", 1},
      {R"({"text": "a", "repeat": 2.0})", R"({"combo":"a","repeat":2,"result":"success"})", 2},
      {R"({"text": "a", "repeat": 0})", "invalid_args: repeat is 1 to 100", 0},
      {R"({"text": "a", "repeat": 101})", "invalid_args: repeat is 1 to 100", 0},
      {R"({"text": "a", "repeat": 2.5})", "invalid_args: repeat is 1 to 100", 0},
      {R"({"text": "a", "repeat": -3})", "invalid_args: repeat is 1 to 100", 0},
      {R"({"text": "a", "repeat": "3"})", "invalid_args: repeat is 1 to 100", 0},
      {R"({"text": 5})", R"(invalid_args: text is the key combo, for example "cmd+a")", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::size_t before = events().size();
    EXPECT_EQ(text_of(run(key(*h.host, std::string(kKey), json(c.args)))), c.expected);
    int presses = 0;
    const std::vector<PostedEvent> all = events();
    for (std::size_t i = before; i < all.size(); ++i) presses += all[i] == PostedEvent::key(kKeyA, true) ? 1 : 0;
    EXPECT_EQ(presses, c.presses);
  }
  EXPECT_TRUE(down_after(events()).keys.empty());
}

TEST_F(ScreenInputTest, DurationsAreZeroToFiftySecondsAndWaitOnTheClock) {
  const std::string too_long =
      "timeout: timeout: duration is 0 to 50 seconds, and a call is cut off at 60. Split long waits and batches into "
      "several calls";
  struct Case {
    const char* args;
    std::string expected;
    std::chrono::milliseconds waited;
  };
  const Case cases[] = {
      {R"({"duration": 2.5})", R"({"waited":2.5,"result":"success"})", 2500ms},
      {R"({"duration": 0})", R"({"waited":0.0,"result":"success"})", 0ms},
      {R"({"duration": "5"})", R"({"waited":0.0,"result":"success"})", 0ms},
      {R"({"duration": null})", R"({"waited":0.0,"result":"success"})", 0ms},
      {R"({})", R"({"waited":0.0,"result":"success"})", 0ms},
      {R"({"duration": 50.5})", too_long, 0ms},
      {R"({"duration": -1})", too_long, 0ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto start = h.clock->steady_now();
    EXPECT_EQ(text_of(run(wait(*h.host, json(c.args)))), c.expected);
    const auto took = h.clock->steady_now() - start;
    EXPECT_GE(took, c.waited);
    EXPECT_LT(took, c.waited + 10ms);
  }
  EXPECT_EQ(seconds(json(R"({"duration": 50})")), 50.0);
}

TEST_F(ScreenInputTest, HoldingAKeyKeepsItDownForTheDurationThenSettles) {
  const orvex_clock::SteadyTime start = h.clock->steady_now();
  EXPECT_EQ(text_of(run(hold_key(*h.host, std::string(kKey), json(R"({"text": "shift+a", "duration": 1})")))),
            R"({"combo":"shift+a","held":1.0,"result":"success"})");
  const std::vector<PostedEvent> all = events();
  ASSERT_EQ(all, (std::vector<PostedEvent>{PostedEvent::key(keysym::shift_l, true), PostedEvent::key(kKeyA, true),
                                           PostedEvent::key(kKeyA, false), PostedEvent::key(keysym::shift_l, false)}));
  EXPECT_GE(all[2].at - all[1].at, 1s);
  EXPECT_LT(all[2].at - all[1].at, 1s + 5ms);
  // 150 ms of settling after the release.
  EXPECT_GE(h.clock->steady_now() - start, 1s + 150ms);
  EXPECT_TRUE(input::hard::held().empty());
}

// The keyboard commands refuse before posting: the flag for a system combination, the keyboard's
// guard, the front check.
TEST_F(ScreenInputTest, KeyboardCommandsRefuseBeforePostingAnything) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    const char* args;
    std::string expected;
  };
  const Case cases[] = {
      {"the console has the keyboard", [this] { h.registry->lock()->keyboard_target = "wm-console"; },
       R"({"text": "a"})", "target_is_console"},
      {"another app in front", [this] { h.poster->set_frontmost(false); }, R"({"text": "a"})",
       "frontmost_app_not_allowed"},
      {"no full control", [] { session::with(kKey, [](session::Session& s) { s.full_control = false; }); },
       R"({"text": "a"})", "takeover_needs_approval"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_poster();
    c.setup();
    const std::vector<std::pair<std::string, Result<Value>>> answers = {
        {"holdKey", run(hold_key(*h.host, std::string(kKey), json(c.args)))},
        {"key", run(key(*h.host, std::string(kKey), json(c.args)))},
        {"type", run(type_text(*h.host, std::string(kKey), json(c.args)))},
    };
    expect_answers(answers, c.expected);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(h.poster->injectable_calls(), 0);
    h.poster->set_frontmost(true);
    h.registry->lock()->keyboard_target.reset();
    session::with(kKey, [](session::Session& s) { s.full_control = true; });
  }
  // A system combination needs its flag, asked before anything else is looked at.
  const ApiError flag = results::flag_missing("systemKeyCombos");
  for (const char* args : {R"({"text": "cmd+q", "duration": 1})", R"({"text": "alt+tab", "duration": 99})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(text_of(run(hold_key(*h.host, std::string(kKey), json(args)))), flag.code + ": " + flag.message);
    EXPECT_EQ(text_of(run(key(*h.host, std::string(kKey), json(args)))), flag.code + ": " + flag.message);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(h.poster->injectable_calls(), 0);
  // With the flag the system combination is held.
  grant(session::Flags{.system_key_combos = true});
  EXPECT_EQ(code_of(run(hold_key(*h.host, std::string(kKey), json(R"({"text": "cmd+q"})")))), "ok");
}

TEST_F(ScreenInputTest, TypingCountsCharactersAndNeedsText) {
  // "e", a combining acute accent and an emoji: three characters, seven bytes, four UTF-16 units.
  EXPECT_EQ(text_of(run(type_text(*h.host, std::string(kKey), json(R"({"text": "e\u0301\ud83d\ude42"})")))),
            R"({"typed":3,"result":"success"})");
  EXPECT_EQ(events(), (std::vector<PostedEvent>{PostedEvent::character(U'e'), PostedEvent::character(U'\u0301'),
                                                PostedEvent::character(U'\U0001F642'), PostedEvent::sync(),
                                                PostedEvent::end_text()}));
  // 6 ms after each character.
  EXPECT_EQ(events()[1].at - events()[0].at, 6ms);
  for (const char* args : {R"({"text": ""})", R"({})", R"({"text": 3})"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(text_of(run(type_text(*h.host, std::string(kKey), json(args)))), "invalid_args: text is required");
  }
  EXPECT_EQ(events().size(), 5U);
}

TEST_F(ScreenInputTest, TheClipboardCommandsAnswerTheCommandToRun) {
  EXPECT_EQ(text_of(clipboard(kKey, false, json("{}"))),
            "flag_missing: " + results::flag_missing("clipboardRead").message);
  EXPECT_EQ(text_of(clipboard(kKey, true, json(R"({"text": "x"})"))),
            "flag_missing: " + results::flag_missing("clipboardWrite").message);
  grant(session::Flags{.clipboard_read = true, .clipboard_write = true});
  EXPECT_EQ(text_of(clipboard(kKey, false, json("{}"))),
            R"({"invoke":{"command":"clipboard.read","args":{}},"result":"success"})");
  EXPECT_EQ(text_of(clipboard(kKey, true, json(R"({"text": ""})"))),
            R"({"invoke":{"command":"clipboard.write","args":{"text":""}},"result":"success"})");
  EXPECT_EQ(text_of(clipboard(kKey, true, json(R"({"text": null})"))), "invalid_args: text is required");
  // No gate: the clipboard command keeps its own permission.
  session::with(kKey, [](session::Session& s) { s.full_control = false; });
  EXPECT_EQ(code_of(clipboard(kKey, false, json("{}"))), "ok");
}

TEST_F(ScreenInputTest, ADragGoesFromTheStartOrThePointerToTheCoordinate) {
  EXPECT_EQ(text_of(run(left_click_drag(*h.host, std::string(kKey),
                                        json(R"({"coordinate": [10, 20], "startCoordinate": [0, 0]})")))),
            R"({"result":"success"})");
  std::vector<PostedEvent> all = events();
  ASSERT_GE(all.size(), 4U);
  EXPECT_EQ(all.front(), PostedEvent::move(100, 50));
  EXPECT_EQ(all[2], PostedEvent::button(1, true));
  EXPECT_EQ(all[all.size() - 2], PostedEvent::move(110, 70));
  EXPECT_EQ(all.back(), PostedEvent::button(1, false));

  EXPECT_EQ(code_of(run(left_click_drag(*h.host, std::string(kKey),
                                        json(R"({"coordinate": [10, 20], "startCoordinate": null})")))),
            "ok");
  all = events();
  EXPECT_NE(std::find(all.begin(), all.end(), PostedEvent::move(300, 200)), all.end()) << "from the pointer";
  EXPECT_EQ(text_of(run(left_click_drag(*h.host, std::string(kKey),
                                        json(R"({"coordinate": [10, 20], "startCoordinate": [1600, 0]})")))),
            "point_out_of_bounds: (1600, 0) is outside the 1600\u00d71000 frame of the last screenshot");
  EXPECT_TRUE(down_after(events()).buttons.empty());
}

// ---- nothing is left held down ----

TEST_F(ScreenInputTest, AHoldFreedWithItsTaskLetsGoOfItsKeys) {
  // The chord's third post is its last key going down: from then on the clock stands still, so the
  // hold cannot run out however late a loaded machine gets to the race, and the task is dropped
  // in the middle of its hold.
  orvex_engine::Notify pressed;
  std::atomic<bool> still{false};
  h.poster->after_post(3, [&] {
    still = true;
    pressed.notify_all();
  });
  EXPECT_TRUE(run(dropped_once_pressed(*h.clock,
                                       hold_key(*h.host, std::string(kKey), json(R"({"text": "ctrl+shift+a",
                                                                                     "duration": 10})")),
                                       pressed.notified()),
                  &still));
  // The task is taken down on the engine's thread: its keys go up just after the race's answer.
  EXPECT_TRUE(orvex_testing::eventually([&] { return events().size() >= 6U; }));
  const std::vector<PostedEvent> all = events();
  ASSERT_EQ(all.size(), 6U);
  EXPECT_EQ(all[2], PostedEvent::key(kKeyA, true));
  EXPECT_EQ(all[3], PostedEvent::key(kKeyA, false));
  EXPECT_EQ(all[3].at, all[2].at) << "let go when the task went, not after the duration";
  EXPECT_TRUE(down_after(all).keys.empty());
  EXPECT_TRUE(input::hard::held().empty());
}

TEST_F(ScreenInputTest, AHoldThatFailsPartWayLetsGoOfWhatItCan) {
  const input::platform::ApiError failed("input_event_failed", "the server refused the event");
  struct Case {
    const char* name;
    int failing_post;  // 1 shift down, 2 a down, 3 a up, 4 shift up
    std::set<std::uint32_t> left_down;
  };
  const Case cases[] = {
      {"the key's press", 2, {}},
      {"the key's release", 3, {kKeyA}},
      {"the modifier's release", 4, {keysym::shift_l}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_poster();
    h.poster->fail_post(c.failing_post, failed);
    EXPECT_EQ(text_of(run(hold_key(*h.host, std::string(kKey), json(R"({"text": "shift+a", "duration": 1})")))),
              "input_event_failed: the server refused the event");
    EXPECT_EQ(down_after(events()).keys, c.left_down);
    // What could not be let go is still held, and the clean-up's release lets go of it.
    const input::hard::Held held = input::hard::held();
    EXPECT_EQ(std::set<std::uint32_t>(held.keys.begin(), held.keys.end()), c.left_down);
    EXPECT_TRUE(input::hard::release_held(h.real_input));
    EXPECT_TRUE(down_after(events()).keys.empty());
    EXPECT_TRUE(input::hard::held().empty());
  }
}

TEST_F(ScreenInputTest, ReleasingWhatIsHeldLetsGoOfAButtonLeftDown) {
  ASSERT_EQ(code_of(left_mouse(*h.host, kKey, true)), "ok");
  EXPECT_EQ(down_after(events()).buttons, (std::set<std::uint32_t>{1}));
  EXPECT_TRUE(input::hard::release_held(h.real_input));
  EXPECT_TRUE(down_after(events()).buttons.empty());
  EXPECT_EQ(events().back(), PostedEvent::sync());
  EXPECT_TRUE(input::hard::held().empty());
  // Nothing held: nothing posted, and no permission needed.
  const std::size_t posted = events().size();
  h.poster->set_injectable(std::unexpected(input::platform::not_permitted()));
  EXPECT_TRUE(input::hard::release_held(h.real_input));
  EXPECT_EQ(events().size(), posted);
}

TEST_F(ScreenInputTest, ADragThatFailsOrIsFreedReleasesTheButton) {
  const auto drag_args = json(R"({"coordinate": [500, 400], "startCoordinate": [10, 20]})");
  // The fifth post is a move of the drag after the press.
  h.poster->fail_post(5, input::platform::ApiError("input_event_failed", "the server refused the event"));
  EXPECT_EQ(code_of(run(left_click_drag(*h.host, std::string(kKey), drag_args))), "input_event_failed");
  EXPECT_EQ(events().back(), PostedEvent::button(1, false));
  EXPECT_TRUE(down_after(events()).buttons.empty());

  fresh_poster();
  EXPECT_TRUE(run(dropped_after(*h.clock, left_click_drag(*h.host, std::string(kKey), drag_args), 60ms)));
  // A drag running on another engine thread when the race ends is freed after its step: its
  // release may come just after the race's answer.
  EXPECT_TRUE(orvex_testing::eventually([&] { return !events().empty() && events().back() == PostedEvent::button(1, false); }));
  const std::vector<PostedEvent> all = events();
  ASSERT_FALSE(all.empty());
  EXPECT_EQ(all.back(), PostedEvent::button(1, false));
  EXPECT_LT(all.size(), 20U) << "freed in the middle of its moves";
  EXPECT_TRUE(down_after(all).buttons.empty());
  EXPECT_TRUE(input::hard::held().empty());
}

}  // namespace
}  // namespace orvex_computer_use::computer::screen
