// The background actions on played pages: where a click lands and what it refuses, the steps and
// bounds of a drag, the amounts and the end of a scroll, keys into a page (focusing first only
// where the key acts on an element) and into a terminal, and typing into fields and terminals.
#include "desktop/computer-use/computer/actions.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/computer/fields.h"
#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/computer/target.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/computer-use/input/light_keys.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/tests/page_fixture.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer::actions {
namespace {

using input::page_scripts::plain;
using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;
using orvex_json::Value;
using target::Surface;
using target::WindowTarget;

Value json(std::string_view text) {
  auto parsed = orvex_json::read(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Value(nullptr));
}

std::string text_of(const Result<Value>& r) {
  if (!r) return r.error().code + ": " + r.error().message;
  return orvex_json::to_string(*r);
}

std::string error_text(const ApiError& e) { return e.code + ": " + e.message; }

// What an evaluated script is, by the marks of the scripts the actions build.
std::string kind_of(const std::string& script) {
  if (script.find("function wmFocus(") != std::string::npos) return "focus";
  if (script.find("function wmType(") != std::string::npos) return "type";
  if (script.starts_with("(" + std::string(input::page_scripts::script("key.js")) + ")(")) return "key";
  if (script.starts_with("(() => { const X=")) return "pointer";
  if (script.starts_with("(() => { const P=")) return "drag";
  if (script.starts_with("(() => { const x=")) return "scroll";
  return "other";
}

elements::Element element(std::uint64_t index, std::string role, std::string title, double x, double y) {
  elements::Element e;
  e.index = index;
  e.slot = index + 100;
  e.role = std::move(role);
  e.title = std::move(title);
  e.x = x;
  e.y = y;
  e.width = 20;
  e.height = 10;
  e.menu = e.role == "AXPopUpButton";
  return e;
}

class ActionsTest : public input::testing::PageTest {
 protected:
  ActionsTest() {
    input::light::forget_window("ed");
    h.add_page("ed", WindowKind::Editor, WindowRect{100, 100, 500, 400}, 2);
    // Straight to the dom injector: no real pointer events in these tests.
    input::light::remember("p1", true);
    const auto p = placement();
    dx = p.page.x - p.frame.x;
    dy = p.page.y - p.frame.y;
    width = p.frame.width;
    height = p.frame.height;
    session::with(caller, [&](session::Session& s) {
      s.captures["p1"] =
          session::WindowCapture{.elements = {element(3, "AXTextField", "Name", dx + 100, dy + 50),
                                              element(5, "AXPopUpButton", "Sort \"az\"", dx + 300, dy + 50)},
                                 .frame_width = width,
                                 .frame_height = height};
    });
    answer_with([this](const std::string&, const std::string& label,
                       const std::string& script) -> std::optional<orvex_native_views::EvalAnswer> {
      const std::string kind = kind_of(script);
      std::lock_guard lock(page_mu);
      seen.push_back(kind + " " + label);
      scripts.push_back(script);
      if (auto found = answers.find(kind); found != answers.end()) return input::testing::page_value(found->second);
      return input::testing::page_value("null");
    });
  }
  ~ActionsTest() override {
    session::forget(caller);
    input::light::forget_window("p1");
    input::light::forget_window("ed");
  }

  // What the page answers to scripts of that kind (JSON text).
  void page_answers(std::map<std::string, std::string> by_kind) {
    std::lock_guard lock(page_mu);
    answers = std::move(by_kind);
  }
  // "<kind> <view label>" of each evaluation since the last call, and their scripts.
  std::vector<std::string> evaluated() {
    std::lock_guard lock(page_mu);
    scripts_seen = std::exchange(scripts, {});
    return std::exchange(seen, {});
  }

  std::optional<session::Point> pointer(std::string_view window) { return session::pointer_in(caller, window); }

  const std::string caller =
      std::string("actions-test:") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const WindowTarget page{.app = "orvex.browser", .window_id = "p1", .surface = Surface::page};
  const WindowTarget editor{.app = "orvex.editor", .window_id = "ed", .surface = Surface::frame};
  const WindowTarget terminal{.app = "orvex.terminal", .window_id = "term", .surface = Surface::terminal};
  double dx = 0, dy = 0, width = 0, height = 0;  // the page's offset in the frame; the frame's size
  std::vector<std::string> scripts_seen;

 private:
  std::mutex page_mu;
  std::vector<std::string> seen;
  std::vector<std::string> scripts;
  std::map<std::string, std::string> answers;
};

const std::string kHit = R"({"tag":"BUTTON","cls":"","label":"Go","focused":"BUTTON"})";

TEST_F(ActionsTest, AClickLandsWhereItIsAimedAndIsRecorded) {
  struct Case {
    std::string what;
    WindowTarget target;
    std::string args;
    std::string focus_answer;
    std::string view;         // where the pointer script ran
    std::string script_head;  // "const X=.., Y=.., ..., N=.."
    std::string answer;
    std::pair<double, double> landed;
  };
  const std::string in_band = R"({"coordinate":[10,)" + plain(dy / 2) + R"(],"count":2})";
  const std::vector<Case> cases = {
      {"a double click in the title band goes to the frame at its own point",
       page,
       in_band,
       "null",
       "pointer wm-frame-p1",
       "const X=10, Y=" + plain(dy / 2),
       R"({"windowId":"p1","at":[10,)" + std::to_string(std::lround(dy / 2)) + R"(],"count":2,"hit":)" + kHit +
           R"(,"result":"success"})",
       {10, dy / 2}},
      {"a click on the page goes to the page in its coordinates",
       page,
       R"({"coordinate":[)" + plain(dx + 10) + "," + plain(dy + 20.5) + "]}",
       "null",
       "pointer wm-content-p1",
       "const X=10, Y=20.5",
       R"({"windowId":"p1","at":[)" + std::to_string(std::lround(dx + 10)) + "," +
           std::to_string(std::lround(dy + 20.5)) + R"(],"count":1,"hit":)" + kHit + R"(,"result":"success"})",
       {dx + 10, dy + 20.5}},
      {"an element is clicked at its centre",
       page,
       R"({"elementIndex":3})",
       "null",
       "pointer wm-content-p1",
       "const X=100, Y=50",
       R"({"windowId":"p1","at":[)" + std::to_string(std::lround(dx + 100)) + "," +
           std::to_string(std::lround(dy + 50)) + R"(],"count":1,"hit":)" + kHit + R"(,"result":"success"})",
       {dx + 100, dy + 50}},
      {"the focused element is clicked where the focus script finds it",
       page,
       R"({"target":"focused"})",
       R"({"moved":true,"tag":"INPUT","x":40,"y":30})",
       "pointer wm-content-p1",
       "const X=40, Y=30",
       R"({"windowId":"p1","at":[)" + std::to_string(std::lround(dx + 40)) + "," +
           std::to_string(std::lround(dy + 30)) + R"(],"count":1,"hit":)" + kHit + R"(,"result":"success"})",
       {dx + 40, dy + 30}},
      {"a frame-only window is clicked in its frame",
       editor,
       R"({"coordinate":[30,40],"count":3})",
       "null",
       "pointer wm-frame-ed",
       "const X=30, Y=40",
       R"({"windowId":"ed","at":[30,40],"count":3,"hit":)" + kHit + R"(,"result":"success"})",
       {30, 40}},
  };
  session::with(caller, [&](session::Session& s) { s.captures["ed"] = session::WindowCapture{{}, 500, 400}; });
  for (const Case& c : cases) {
    page_answers({{"pointer", kHit}, {"focus", c.focus_answer}});
    EXPECT_EQ(text_of(run(click(*h.host, caller, c.target, json(c.args)))), c.answer) << c.what;
    const std::vector<std::string> trail = evaluated();
    ASSERT_FALSE(trail.empty()) << c.what;
    EXPECT_EQ(trail.back(), c.view) << c.what;
    EXPECT_NE(scripts_seen.back().find(c.script_head), std::string::npos) << c.what << "\n"
                                                                          << scripts_seen.back().substr(0, 80);
    EXPECT_EQ(pointer(c.target.window_id), (session::Point{c.landed.first, c.landed.second})) << c.what;
  }
  // Without an aim a click goes where the last one landed: onto the element centred within half a
  // unit of it, else the point itself.
  const std::vector<std::pair<session::Point, session::Point>> reuses = {
      {{dx + 100.25, dy + 49.75}, {dx + 100, dy + 50}},
      {{dx + 10.25, dy + 20.75}, {dx + 10.25, dy + 20.75}},
  };
  for (const auto& [before, after] : reuses) {
    session::landed(caller, "p1", before.x, before.y);
    EXPECT_EQ(text_of(run(click(*h.host, caller, page, json("{}")))),
              R"({"windowId":"p1","at":[)" + std::to_string(std::lround(after.x)) + "," +
                  std::to_string(std::lround(after.y)) + R"(],"count":1,"hit":)" + kHit + R"(,"result":"success"})");
    EXPECT_EQ(pointer("p1"), after);
  }
  evaluated();
  // The count goes into the script; a focused click asks where the focus is first.
  page_answers({{"pointer", kHit}, {"focus", R"({"moved":true,"tag":"INPUT","x":40,"y":30})"}});
  run(click(*h.host, caller, page, json(R"({"target":"focused","count":3})")));
  EXPECT_EQ(evaluated(), (std::vector<std::string>{"focus wm-content-p1", "pointer wm-content-p1"}));
  EXPECT_NE(scripts_seen[1].find("N=3"), std::string::npos);
}

TEST_F(ActionsTest, AClickIsRefusedBeforeAnythingRunsWhereItCannotLand) {
  const std::string menu = error_text(results::menu_refused("[5] AXPopUpButton \"Sort \\\"az\\\"\""));
  struct Case {
    std::string what;
    WindowTarget target;
    std::string args;
    std::string expected;
    std::vector<std::string> evaluated;
  };
  const std::vector<Case> cases = {
      {"a right click, before the aim (the coordinate is outside)",
       page,
       R"({"button":"right","coordinate":[99999,1]})",
       error_text(results::menu_refused("a right click (a context menu)")),
       {}},
      {"a bad count",
       page,
       R"({"count":4,"coordinate":[1,1]})",
       "invalid_args: count is 1, 2 or 3 (single, double, triple click)",
       {}},
      {"a terminal, before the aim",
       terminal,
       R"({"coordinate":"bad"})",
       error_text(results::unsupported_canvas(
           "a terminal has no pointer surface in background mode; its keys and text go straight to its shell")),
       {}},
      {"an element that opens a menu", page, R"({"elementIndex":5})", menu, {}},
      {"a point on an element that opens a menu",
       page,
       R"({"coordinate":[)" + plain(dx + 305) + "," + plain(dy + 52) + "]}",
       menu,
       {}},
      {"no aim and nothing remembered", page, "{}", error_text(act::no_target()), {}},
      {"the focus is nowhere",
       page,
       R"({"target":"focused"})",
       "no_such_element: nothing in that window has focus",
       {"focus wm-content-p1"}},
  };
  page_answers({{"pointer", kHit}, {"focus", R"({"refused":"nothing"})"}});
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(run(click(*h.host, caller, c.target, json(c.args)))), c.expected) << c.what;
    EXPECT_EQ(evaluated(), c.evaluated) << c.what;
    EXPECT_EQ(pointer(c.target.window_id), std::nullopt) << c.what;
  }
}

TEST_F(ActionsTest, ADragConvertsItsPointsAndTakesItsStepsByTheirNumber) {
  page_answers({{"drag", R"({"html5":false,"points":3})"}});
  const auto at = [&](double x, double y) { return "[" + plain(dx + x) + "," + plain(dy + y) + "]"; };
  struct Case {
    std::string args;
    std::string points;  // P= in the script
    std::string steps;   // N= in the script
    std::pair<double, double> landed;
  };
  const std::vector<Case> cases = {
      {R"({"coordinate":)" + at(10, 20) + R"(,"toCoordinate":)" + at(50, 60) + "}",
       "P=[[10,20],[50,60]]",
       "N=16;",
       {dx + 50, dy + 60}},
      {R"({"path":[)" + at(10, 20) + "," + at(30, 40) + "," + at(70, 80) + "]}",
       "P=[[10,20],[30,40],[70,80]]",
       "N=4;",
       {dx + 70, dy + 80}},
  };
  for (const Case& c : cases) {
    const std::size_t count = c.steps == "N=16;" ? 2 : 3;
    EXPECT_EQ(text_of(run(drag(*h.host, caller, page, json(c.args)))),
              R"({"windowId":"p1","points":)" + std::to_string(count) +
                  R"(,"gesture":{"html5":false,"points":3},"result":"success"})")
        << c.args;
    EXPECT_EQ(evaluated(), std::vector<std::string>{"drag wm-content-p1"}) << c.args;
    ASSERT_EQ(scripts_seen.size(), 1u);
    EXPECT_TRUE(scripts_seen[0].starts_with("(() => { const " + c.points + ", S=")) << scripts_seen[0].substr(0, 80);
    EXPECT_NE(scripts_seen[0].find(c.steps), std::string::npos) << c.args;
    EXPECT_EQ(pointer("p1"), (session::Point{c.landed.first, c.landed.second})) << c.args;
  }
}

TEST_F(ActionsTest, ADragIsRefusedWithoutAScreenshotOffTheFrameAndOffAPage) {
  session::with(caller, [&](session::Session& s) { s.captures["ed"] = session::WindowCapture{{}, 500, 400}; });
  const std::string edge = plain(width);
  struct Case {
    WindowTarget target;
    std::string args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {WindowTarget{.app = "orvex.browser", .window_id = "other", .surface = Surface::page},
       R"({"coordinate":[1,1],"toCoordinate":[2,2]})",
       "no_screenshot: take a screenshot of the window first: drag points are in its frame"},
      {page, R"({"path":[[1,1],[)" + edge + R"(,5],[2,2]]})",
       "point_out_of_bounds: (" + edge + ", 5) is outside the " + plain(width) + "\u00d7" + plain(height) + " frame"},
      {page, R"({"coordinate":[1,1],"toCoordinate":[2,)" + plain(height) + "]}",
       "point_out_of_bounds: (2, " + plain(height) + ") is outside the " + plain(width) + "\u00d7" + plain(height) +
           " frame"},
      {editor, R"({"coordinate":[1,1],"toCoordinate":[2,2]})",
       "unsupported: unsupported: background drags reach pages (browser, PDF and package windows); switch to "
       "full-screen mode for this window"},
      {page, R"({"coordinate":[1,1]})",
       "invalid_args: a drag is coordinate and toCoordinate, or a path of 2\u20132"
       "0 points"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_of(run(drag(*h.host, caller, c.target, json(c.args)))), c.expected) << c.args;
    EXPECT_TRUE(evaluated().empty()) << c.args;
    EXPECT_EQ(pointer(c.target.window_id), std::nullopt) << c.args;
  }
}

TEST_F(ActionsTest, AScrollReadsItsAmountsAndSaysWhenNothingMoved) {
  const std::string dy_required =
      "invalid_args: dy is required: positive scrolls down, negative up (about 5% of the range per unit)";
  const auto p = placement();
  const std::string centre = "const x=" + plain(p.page.width / 2) + ", y=" + plain(p.page.height / 2);
  const std::string not_page =
      "unsupported: unsupported: background scrolling reaches pages (browser, PDF and package windows); use app.key "
      "\"pagedown\" here";
  struct Case {
    WindowTarget target;
    std::string args;
    std::string page_did;
    std::string expected;
    std::string script_head;  // none: nothing runs
  };
  const std::vector<Case> cases = {
      {page, R"({"dx":0})", "null", dy_required, ""},
      {page, R"({"dy":"3"})", "null", dy_required, ""},
      {page, R"({"dy":0,"dx":0,"pixels":true})", "null", dy_required, ""},
      {editor, R"({"dy":3})", "null", not_page, ""},
      {page, R"({"dy":-120,"dx":5,"pixels":true})", R"({"scrolled":"HTML","moved":[0,0],"at":[0,0]})",
       R"({"windowId":"p1","did":{"scrolled":"HTML","moved":[0,0],"at":[0,0]},"result":"ineffective",)"
       R"("next":"nothing scrolled: it is already at that end; take a screenshot, wait briefly, and check again"})",
       centre + ", dx=5, dy=-120, U=false;"},
      {page, R"({"dy":3,"pixels":"yes","coordinate":[)" + plain(dx + 10) + "," + plain(dy + 20) + "]}",
       R"({"scrolled":"DIV","moved":[0,40],"at":[10,20]})",
       R"({"windowId":"p1","did":{"scrolled":"DIV","moved":[0,40],"at":[10,20]},"result":"success"})",
       "const x=10, y=20, dx=0, dy=3, U=true;"},
  };
  for (const Case& c : cases) {
    page_answers({{"scroll", c.page_did}});
    EXPECT_EQ(text_of(run(scroll(*h.host, caller, c.target, json(c.args)))), c.expected) << c.args;
    const std::vector<std::string> trail = evaluated();
    if (c.script_head.empty()) {
      EXPECT_TRUE(trail.empty()) << c.args;
      continue;
    }
    ASSERT_EQ(trail, std::vector<std::string>{"scroll wm-content-p1"}) << c.args;
    if (c.args.find("coordinate") == std::string::npos) {
      // Without an aim or a landing, the scroll is at the page's centre and lands there.
      EXPECT_EQ(pointer("p1"), (session::Point{dx + p.page.width / 2, dy + p.page.height / 2}));
    }
    EXPECT_TRUE(scripts_seen[0].starts_with("(() => { " + c.script_head)) << scripts_seen[0].substr(0, 80);
  }
  EXPECT_EQ(pointer("p1"), (session::Point{dx + 10, dy + 20}));
}

TEST_F(ActionsTest, KeysGoToTheTerminalAsBytes) {
  struct Case {
    std::string args;
    std::optional<std::string> fail_with;
    std::string expected;
    std::vector<std::pair<std::string, std::string>> written;
  };
  const std::vector<Case> cases = {
      {R"({"combo":"Return"})",
       std::nullopt,
       R"({"windowId":"term","into":"terminal","combo":"Return","result":"success"})",
       {{"term", "\r"}}},
      {R"({"combo":"ctrl+c","elementIndex":3})",
       std::nullopt,
       R"({"windowId":"term","into":"terminal","combo":"ctrl+c","result":"success"})",
       {{"term", "\x03"}}},
      {R"({"combo":"f5"})", std::nullopt, "unsupported: unsupported: a terminal has no byte for \"f5\"", {}},
      {R"({"combo":"enter"})", "the shell has gone", "pty_error: the shell has gone", {}},
      {R"({"combo":7})", std::nullopt, "invalid_args: combo is required, for example \"return\" or \"shift+tab\"", {}},
  };
  for (const Case& c : cases) {
    h.leaves->fail_pty_writes(c.fail_with);
    const std::size_t before = h.leaves->pty_writes().size();
    EXPECT_EQ(text_of(run(key(*h.host, caller, terminal, json(c.args)))), c.expected) << c.args;
    const auto all = h.leaves->pty_writes();
    EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.written) << c.args;
  }
  EXPECT_TRUE(evaluated().empty());
}

TEST_F(ActionsTest, KeysOnAnElementFocusItFirstOnlyWhenTheyActOnIt) {
  const std::string copy_refusal = error_text(
      results::from_input(*input::edit::clipboard_refusal(json(R"({"on":"INPUT","live":true,"clipboard":"c"})"))));
  struct Case {
    std::string what;
    std::string args;
    std::string focus_answer;
    std::string key_answer;
    std::string expected;
    std::vector<std::string> evaluated;
  };
  const std::vector<Case> cases = {
      {"select all on an element focuses it first",
       R"({"combo":"cmd+a","elementIndex":3})",
       R"({"moved":true,"tag":"INPUT","x":100,"y":50})",
       R"({"on":"INPUT","live":true,"did":"selectAll"})",
       R"({"windowId":"p1","combo":"cmd+a","did":{"on":"INPUT","live":true,"did":"selectAll"},"result":"success"})",
       {"focus wm-content-p1", "key wm-content-p1"}},
      {"copy on an element does not focus it, and is refused",
       R"({"combo":"cmd+c","elementIndex":3})",
       "null",
       R"({"on":"INPUT","live":true,"clipboard":"c"})",
       copy_refusal,
       {"key wm-content-p1"}},
      {"a key without an aim goes to the focus",
       R"({"combo":"tab"})",
       "null",
       R"({"on":"BODY","live":true,"did":null})",
       R"({"windowId":"p1","combo":"tab","did":{"on":"BODY","live":true,"did":null},"result":"ineffective",)"
       R"("next":"nothing visibly handled the key; take a screenshot, wait briefly, and check again"})",
       {"key wm-content-p1"}},
      {"a submitted form counts",
       R"({"combo":"enter","target":"focused"})",
       "null",
       R"({"live":true,"did":null,"submitted":true})",
       R"({"windowId":"p1","combo":"enter","did":{"live":true,"did":null,"submitted":true},"result":"success"})",
       {"key wm-content-p1"}},
      {"a page that went away counts",
       R"({"combo":"enter"})",
       "null",
       R"({"live":false})",
       R"({"windowId":"p1","combo":"enter","did":{"live":false},"result":"success"})",
       {"key wm-content-p1"}},
      {"a password field is not focused, and nothing is pressed",
       R"({"combo":"enter","elementIndex":3})",
       R"({"refused":"password"})",
       "null",
       error_text(*fields::refusal(json(R"({"refused":"password"})"))),
       {"focus wm-content-p1"}},
  };
  for (const Case& c : cases) {
    page_answers({{"focus", c.focus_answer}, {"key", c.key_answer}});
    EXPECT_EQ(text_of(run(key(*h.host, caller, page, json(c.args)))), c.expected) << c.what;
    EXPECT_EQ(evaluated(), c.evaluated) << c.what;
    if (c.evaluated.size() == 2) {
      // The focus script picked the element's slot, refusing password fields.
      EXPECT_NE(scripts_seen[0].find("slot: 103"), std::string::npos) << c.what;
      EXPECT_TRUE(scripts_seen[0].ends_with("true); })()")) << c.what;
      EXPECT_EQ(pointer("p1"), (session::Point{dx + 100, dy + 50})) << c.what;
    }
  }
}

TEST_F(ActionsTest, TypingChecksItsArgumentsAndGoesToATerminalAsText) {
  struct Case {
    WindowTarget target;
    std::string args;
    std::string expected;
    std::vector<std::pair<std::string, std::string>> written;
  };
  const std::vector<Case> cases = {
      {page, R"({"text":""})", "invalid_args: text is required", {}},
      {page, R"({"text":5})", "invalid_args: text is required", {}},
      {page, R"({"text":"a","mode":"Insert"})", "invalid_args: mode is \"insert\" or \"replace\", not \"Insert\"", {}},
      {terminal,
       R"({"text":"h\u00e9llo"})",
       R"({"windowId":"term","into":"terminal","typed":5,"result":"success"})",
       {{"term", "h\xc3\xa9llo"}}},
      {terminal,
       R"({"text":"ls","mode":7,"disableSubstitutions":true})",
       R"({"windowId":"term","into":"terminal","typed":2,"result":"success"})",
       {{"term", "ls"}}},
      {terminal,
       R"({"text":"ls","mode":"replace"})",
       "invalid_args: a terminal has no field to replace; type inserts at its prompt",
       {}},
      {terminal,
       R"({"text":"ls","coordinate":[1,2]})",
       "no_screenshot: coordinates and element indexes refer to the last screenshot of the window, and term has none "
       "yet: call wm.computer.app.screenshot({ app: \"orvex.terminal\", windowId: \"term\" }) first",
       {}},
  };
  for (const Case& c : cases) {
    const std::size_t before = h.leaves->pty_writes().size();
    EXPECT_EQ(text_of(run(type_text(*h.host, caller, c.target, json(c.args)))), c.expected) << c.args;
    const auto all = h.leaves->pty_writes();
    EXPECT_EQ(std::vector(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), c.written) << c.args;
  }
  EXPECT_TRUE(evaluated().empty());
}

TEST_F(ActionsTest, TypingIntoAPageAnswersWhatTheFieldSaid) {
  const std::string note =
      R"("substitutions":"background typing sets the field's value directly, so autocorrect and text replacement )"
      R"(never apply")";
  const std::string typed_hello =
      R"({"into":"input","replaced":false,"previous":null,"changed":true,"length":5,"value":"hello","x":7,"y":9})";
  struct Case {
    std::string what;
    std::string args;
    std::string page_answer;
    std::string expected;
    std::string pick;  // in the typing script
    std::optional<session::Point> landed;
  };
  const std::vector<Case> cases = {
      {"into an element, landing at its centre", R"({"text":"hello","elementIndex":3,"disableSubstitutions":false})",
       typed_hello,
       R"({"windowId":"p1","into":"input","replaced":false,"length":5,"value":"hello",)" + note +
           R"(,"result":"success"})",
       ")({ slot: 103, x: 100, y: 50, focused: false }, \"hello\", \"insert\", false)",
       session::Point{dx + 100, dy + 50}},
      {"into the focus without an aim, landing where the field is",
       R"({"text":"hello","mode":"replace","overwriteExisting":true})",
       R"({"into":"textarea","replaced":true,"previous":"old","changed":true,"length":5,"value":"hello","x":7,"y":9})",
       R"({"windowId":"p1","into":"textarea","replaced":true,"length":5,"value":"hello","previous":"old",)"
       R"("result":"success"})",
       ")({ slot: null, x: null, y: null, focused: true }, \"hello\", \"replace\", true)",
       session::Point{dx + 7, dy + 9}},
      {"a field that did not change", R"({"text":"x","target":"focused","overwriteExisting":"yes"})",
       R"({"into":"input","replaced":false,"previous":null,"changed":false,"length":1,"value":"x"})",
       R"({"windowId":"p1","into":"input","replaced":false,"length":1,"value":"x","result":"ineffective",)"
       R"("next":"the field did not change; take a screenshot, wait briefly, and check again"})",
       ")({ slot: null, x: null, y: null, focused: true }, \"x\", \"insert\", false)", std::nullopt},
      {"a refusal of the field", R"({"text":"x","elementIndex":3})", R"({"refused":"would_replace","length":3})",
       error_text(*fields::refusal(json(R"({"refused":"would_replace","length":3})"))),
       ")({ slot: 103, x: 100, y: 50, focused: false }, \"x\", \"insert\", false)", std::nullopt},
  };
  for (const Case& c : cases) {
    session::with(caller, [](session::Session& s) { s.pointer_at.clear(); });
    page_answers({{"type", c.page_answer}});
    EXPECT_EQ(text_of(run(type_text(*h.host, caller, page, json(c.args)))), c.expected) << c.what;
    EXPECT_EQ(evaluated(), std::vector<std::string>{"type wm-content-p1"}) << c.what;
    EXPECT_NE(scripts_seen[0].find(c.pick), std::string::npos) << c.what << "\n" << scripts_seen[0];
    EXPECT_EQ(pointer("p1"), c.landed) << c.what;
  }
}

}  // namespace
}  // namespace orvex_computer_use::computer::actions
