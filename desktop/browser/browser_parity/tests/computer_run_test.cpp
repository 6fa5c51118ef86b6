// The browser computer tool on a fake tab: the order of its checks, the seat input it asks for
// and the page calls it makes, the click guard's reports, keys and typing line by line, the
// screenshot's capture scale and crop, and the tail (common keys, a frame of a recording tab).
#include "desktop/browser/browser_parity/computer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "desktop/browser/browser_parity/gif.h"
#include "desktop/browser/browser_parity/screenshots.h"
#include "desktop/browser/browser_parity/tests/fake_page.h"
#include "desktop/browser/input.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"
#include "desktop/browser/testing/recording_browser_leaves.h"

namespace orvex_browser::browser_parity {
namespace {

using orvex_json::Value;
using orvex_wm_types::caller::Caller;

// The fake tab with recorded seat input.
struct Computer : FakeTab {
  std::shared_ptr<orvex_testing::RecordingBrowserLeaves> leaves = std::make_shared<orvex_testing::RecordingBrowserLeaves>();
  seams::Leaves held{leaves};
  Computer() { t.f.host->put_state(held); }

  std::string run(std::string_view arguments) {
    auto decoded = args::parse<args::ComputerArgs>(orvex_testing::json(arguments));
    if (!decoded) return "decode: " + decoded.error().message;
    return text_of(
        orvex_engine::block_on(t.engine, computer::run(*t.f.host, Caller::Task{"t1"}, false, std::move(*decoded))));
  }
  std::vector<std::string> input() const { return leaves->calls_starting("input_"); }
};

// The page calls in order: the page half's function names, "key <key>" for a key script and
// "select" for the triple click's selection.
std::vector<std::string> page_calls(PageHalf& half) {
  static const std::regex function(R"(p\.([A-Za-z]+)\.apply)");
  static const std::regex key(R"(\)\(("[^"]*"), \[)");
  const std::lock_guard lock(half.mu);
  std::vector<std::string> out;
  for (const std::string& script : half.scripts) {
    std::smatch m;
    if (std::regex_search(script, m, function)) {
      out.push_back(m[1]);
    } else if (script.find("e.select()") != std::string::npos) {
      out.emplace_back("select");
    } else if (std::regex_search(script, m, key)) {
      out.push_back("key " + orvex_testing::json(m[1].str()).as_string());
    } else {
      out.push_back(script);
    }
  }
  return out;
}

// The answer is `expected`, or begins with it when it ends in "…".
void expect_answer(const std::string& got, std::string_view expected) {
  constexpr std::string_view kMore = "…";
  if (expected.ends_with(kMore)) {
    EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - kMore.size()))) << got;
  } else {
    EXPECT_EQ(got, expected);
  }
}

constexpr std::string_view kCalm = R"({"dialogs":0,"lastDialog":null,"pickers":0,"url":"http://a.test/old"})";

// Every refusal comes before anything of the action reaches the page, in the order of the checks:
// the tab, "wait", the action's name, the summary, the chords, then the action's own arguments.
TEST(ComputerTool, RefusalsComeInTheOrderOfTheChecks) {
  struct Case {
    std::string args;
    std::string answer;  // "code: message", or the start of it when it ends in "…"
  };
  const std::string no_summary =
      " needs an actionSummary: a few words stating the effect on the page, such as \"Opens the Filters menu\"; no "
      "reasons, no secrets";
  const std::vector<Case> cases = {
      {R"({"action": "screenshot"})", "invalid_args: computer needs a tabId"},
      {R"({"action": "bogus", "tabId": "p9"})", "invalid_tab: p9 is not a tab in this session's tab group.…"},
      {R"({"action": "wait", "tabId": "p9", "duration": 10.5})", "invalid_tab: p9 is not a tab…"},
      {R"({"action": " wait ", "tabId": "p1"})", "invalid_args: wait needs a duration"},
      {R"({"action": "wait", "tabId": "p1", "duration": 10.5})", "invalid_args: wait's duration is 0 to 10 seconds"},
      {R"({"action": "wait", "tabId": "p1", "duration": -1})", "invalid_args: wait's duration is 0 to 10 seconds"},
      {R"({"action": "LeftClick", "tabId": "p1"})",
       "invalid_args: computer has no action \"LeftClick\": screenshot, zoom, left_click, right_click, double_click, "
       "triple_click, hover, left_click_drag, type, key, scroll, scroll_to, wait"},
      {R"({"action": "leftClick", "tabId": "p1", "coordinate": [1, 2]})", "invalid_args: left_click" + no_summary},
      {R"({"action": "type", "tabId": "p1", "text": "x", "actionSummary": " "})", "invalid_args: type" + no_summary},
      {R"({"action": "key", "tabId": "p1", "text": "ctrl+=", "actionSummary": "Zooms in"})", "zoom_keys_refused: …"},
      {R"({"action": "key", "tabId": "p1", "actionSummary": "Presses"})", "invalid_args: key needs text: the keys to press"},
      {R"({"action": "screenshot", "tabId": "p1", "scale": 1.01})", "invalid_args: scale is 0.1 to 1"},
      {R"({"action": "screenshot", "tabId": "p1", "scale": 0.09})", "invalid_args: scale is 0.1 to 1"},
      // What the action itself needs is checked as it runs, still before the page is touched.
      {R"({"action": "zoom", "tabId": "p1"})", "invalid_args: zoom needs a region"},
      {R"({"action": "type", "tabId": "p1", "actionSummary": "Types"})", "invalid_args: type needs text"},
      {R"({"action": "key", "tabId": "p1", "text": "a", "repeat": 0, "actionSummary": "Presses"})",
       "invalid_args: repeat is 1 to 100"},
      {R"({"action": "key", "tabId": "p1", "text": "a", "repeat": 101, "actionSummary": "Presses"})",
       "invalid_args: repeat is 1 to 100"},
      {R"({"action": "scroll", "tabId": "p1"})", "invalid_args: scroll needs a scrollDirection (up, down, left, right)"},
      {R"({"action": "scroll", "tabId": "p1", "scrollDirection": "Down"})",
       "invalid_args: scrollDirection is up, down, left or right, not \"Down\""},
      {R"({"action": "scroll", "tabId": "p1", "scrollDirection": "down", "scrollAmount": 0.5})",
       "invalid_args: scrollAmount is 1 to 10 ticks"},
      {R"({"action": "scroll_to", "tabId": "p1"})", "invalid_args: scroll_to needs a ref"},
      {R"({"action": "hover", "tabId": "p1"})", "invalid_args: hover needs a ref or a coordinate"},
      {R"({"action": "left_click_drag", "tabId": "p1", "coordinate": [1, 1], "actionSummary": "Drags"})",
       "invalid_args: left_click_drag needs a startCoordinate"},
      {R"({"action": "left_click_drag", "tabId": "p1", "startCoordinate": [1, 1], "actionSummary": "Drags"})",
       "invalid_args: left_click_drag needs a coordinate"},
      {R"({"action": "right_click", "tabId": "p1", "actionSummary": "Opens the menu"})",
       "invalid_args: right_click needs a ref or a coordinate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Computer tab;
    auto half = answer_page_half(tab, {});
    const std::string got = tab.run(c.args);
    expect_answer(got, c.answer);
    // Nothing reached the page half or the seat.
    const std::lock_guard lock(half->mu);
    for (const std::string& script : half->scripts) EXPECT_EQ(script.find("__wmParity"), std::string::npos) << script;
    EXPECT_TRUE(tab.input().empty());
  }
}

// A wait sleeps on the registry's clock and answers without the common keys of an acting call.
TEST(ComputerTool, AWaitSleepsOnTheRegistrysClock) {
  Computer tab;
  EXPECT_EQ(tab.run(R"({"action": "wait", "tabId": "p1", "duration": 0})"),
            R"({"ok":true,"tabId":"p1","action":"wait","waited":0.0})");
  const auto before = tab.t.f.clock->steady_now();
  auto decoded = args::parse<args::ComputerArgs>(orvex_testing::json(R"({"action": "wait", "tabId": "p1", "duration": 2.5})"));
  ASSERT_TRUE(decoded);
  auto got = orvex_windows::testing::run_on_clock(tab.t.engine, *tab.t.f.clock,
                                                  computer::run(*tab.t.f.host, Caller::Task{"t1"}, false, *decoded),
                                                  std::chrono::milliseconds(100));
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(orvex_json::to_string(**got), R"({"ok":true,"tabId":"p1","action":"wait","waited":2.5})");
  EXPECT_GE(tab.t.f.clock->steady_now() - before, std::chrono::milliseconds(2500));
}

// Scrolls go to the seat by ticks of 100 px at the coordinate, else the viewport's centre, else
// (200, 150) when the page answers no numbers; a failed viewport read is the answer.
TEST(ComputerTool, ScrollsGoToTheSeatByTicks) {
  struct Case {
    std::string args;
    std::string viewport;  // the page's answer to `viewport`
    std::string input;     // the seat call, or the answer's error
  };
  const std::vector<Case> cases = {
      {R"("scrollDirection": "down", "coordinate": [10, 20])", "{}", "input_scroll p1 at 10,20 dx 0 dy 300 seat"},
      {R"("scrollDirection": "up", "scrollAmount": 1, "coordinate": [10, 20])", "{}", "input_scroll p1 at 10,20 dx 0 dy -100 seat"},
      {R"("scrollDirection": "left", "scrollAmount": 2.5, "coordinate": [0, 0])", "{}", "input_scroll p1 at 0,0 dx -250 dy 0 seat"},
      {R"("scrollDirection": "right", "scrollAmount": 10, "coordinate": [0, 0])", "{}", "input_scroll p1 at 0,0 dx 1000 dy 0 seat"},
      {R"("scrollDirection": "down")", R"({"width": 800, "height": 601})", "input_scroll p1 at 400,300.5 dx 0 dy 300 seat"},
      {R"("scrollDirection": "down")", R"({"width": "wide"})", "input_scroll p1 at 200,150 dx 0 dy 300 seat"},
      {R"("scrollDirection": "down")", R"({"error": "boom", "message": "the page fell over"})", "boom: the page fell over"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    Computer tab;
    (void)answer_page_half(tab, {{"viewport", {c.viewport}}});
    const std::string got = tab.run(R"({"action": "scroll", "tabId": "p1", )" + c.args + "}");
    const std::vector<std::string> input = tab.input();
    if (input.empty()) {
      EXPECT_EQ(got, c.input);
      continue;
    }
    EXPECT_EQ(input, std::vector<std::string>{c.input});
    EXPECT_TRUE(got.ends_with(R"(,"did":{"ok":true},"tabId":"p1","action":"scroll","ok":true})")) << got;
  }
}

// The clicks: without modifiers through the seat with their button and count, with modifiers as
// the page's pointer events; the ref's centre wins over a coordinate; a file target is refused
// before the guard is armed; the guard reports a refused picker, a dialog and a navigation; a
// cmd-click on a web link opens a tab behind instead of clicking.
TEST(ComputerTool, ClicksAreAimedGuardedAndReported) {
  struct Case {
    std::string name;
    std::string args;
    std::map<std::string, std::vector<std::string>> page;
    std::vector<std::string> calls;  // page calls
    std::vector<std::string> input;  // seat calls
    std::string answer;              // the whole answer, or its start when it ends in "…"
  };
  const std::string calm(kCalm);
  const std::vector<Case> cases = {
      {"a left click", R"("action": "left_click", "coordinate": [5, 6])",
       {{"pickerAt", {R"({"file":false,"tag":"button"})"}}, {"arm", {calm}}, {"state", {calm}}},
       {"pickerAt", "arm", "state"},
       {"input_click p1 left 1 at 5,6 seat"},
       R"({"result":{"ok":true},"at":{"x":5.0,"y":6.0},"tabId":"p1","action":"left_click","ok":true})"},
      {"a double click", R"("action": "doubleClick", "coordinate": [5, 6])",
       {{"pickerAt", {R"({"file":false})"}}, {"arm", {calm}}, {"state", {calm}}},
       {"pickerAt", "arm", "state"},
       {"input_click p1 left 2 at 5,6 seat"},
       "…"},
      {"a triple click selects the focused field", R"("action": "triple_click", "coordinate": [5, 6])",
       {{"pickerAt", {R"({"file":false})"}}, {"arm", {calm}}, {"state", {calm}}},
       {"pickerAt", "arm", "state", "select"},
       {"input_click p1 left 3 at 5,6 seat"},
       "…"},
      {"the ref's centre wins", R"("action": "right_click", "ref": "ref_7", "coordinate": [1, 1])",
       {{"point", {R"({"x":40.0,"y":50.0,"file":false})"}}, {"arm", {calm}}, {"state", {calm}}},
       {"point", "arm", "state"},
       {"input_click p1 right 1 at 40,50 seat"},
       R"({"result":{"ok":true},"at":{"x":40.0,"y":50.0},"ref":"ref_7","tabId":"p1","action":"right_click","ok":true})"},
      {"modifiers go through the page", R"("action": "right_click", "coordinate": [5, 6], "modifiers": "cmd + shift")",
       {{"pickerAt", {R"({"file":false})"}}, {"arm", {calm}}, {"pointer", {R"({"ok":true,"hit":"BUTTON"})"}}, {"state", {calm}}},
       {"pickerAt", "arm", "pointer", "state"},
       {},
       R"({"result":{"ok":true,"hit":"BUTTON"},"at":{"x":5.0,"y":6.0},"tabId":"p1","action":"right_click","ok":true})"},
      {"a file target", R"("action": "left_click", "ref": "ref_2")",
       {{"point", {R"({"x":1,"y":2,"file":true})"}}},
       {"point"},
       {},
       "native_picker_refused: that would open the native file picker…"},
      {"a picker refused meanwhile", R"("action": "left_click", "coordinate": [5, 6])",
       {{"pickerAt", {R"({"file":false})"}}, {"arm", {calm}},
        {"state", {R"({"dialogs":0,"lastDialog":null,"pickers":1,"url":"http://a.test/old"})"}}},
       {"pickerAt", "arm", "state"},
       {"input_click p1 left 1 at 5,6 seat"},
       "native_picker_refused: …"},
      {"a dialog and a navigation", R"("action": "left_click", "coordinate": [5, 6])",
       {{"pickerAt", {R"({"file":false})"}}, {"arm", {calm}},
        {"state", {R"({"dialogs":1,"lastDialog":{"type":"alert","message":"hi","at":5},"pickers":0,"url":"http://a.test/new"})"}}},
       {"pickerAt", "arm", "state"},
       {"input_click p1 left 1 at 5,6 seat"},
       R"({"result":{"ok":true},"dialog":{"type":"alert","message":"hi","at":5},"note":"the page opened a JavaScript )"
       R"(dialog, which this browser answers by itself (OK for an alert, Cancel for a confirm, nothing for a prompt). )"
       R"(If that mattered, tell the person.","navigated":"http://a.test/new","at":{"x":5.0,"y":6.0},"tabId":"p1",)"
       R"("action":"left_click","ok":true})"},
      {"a cmd-click on a web link", R"("action": "left_click", "coordinate": [5, 6], "modifiers": "cmd")",
       {{"pickerAt", {R"({"file":false})"}}, {"linkAt", {R"({"url":"http://a.test/next"})"}}},
       {"pickerAt", "linkAt"},
       {},
       R"({"at":{"x":5.0,"y":6.0},"openedTab":{"tabId":"p2","hostId":"p1","url":"http://a.test/next","background":true},)"
       R"("tabId":"p1","action":"left_click","ok":true})"},
      {"a cmd-click on no web link", R"("action": "left_click", "coordinate": [5, 6], "modifiers": "meta")",
       {{"pickerAt", {R"({"file":false})"}}, {"linkAt", {"{}"}}, {"arm", {calm}}, {"pointer", {R"({"ok":true})"}}, {"state", {calm}}},
       {"pickerAt", "linkAt", "arm", "pointer", "state"},
       {},
       "…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Computer tab;
    tab.leaves->on_open_in = [](auto&, std::string_view host_id, std::optional<Value> spec, bool activate, std::string_view) {
      EXPECT_EQ(spec, orvex_testing::json(R"({"url": "http://a.test/next"})"));
      EXPECT_FALSE(activate);
      return seams::Result<seams::OpenedTab>(seams::OpenedTab{.tab_id = "p2", .host_id = std::string(host_id)});
    };
    auto half = answer_page_half(tab, c.page);
    const std::string got = tab.run("{" + c.args + R"(, "tabId": "p1", "actionSummary": "Presses it"})");
    expect_answer(got, c.answer);
    std::vector<std::string> calls = page_calls(*half);
    std::erase(calls, "document.readyState");
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(tab.input(), c.input);
  }
  // The tab a cmd-click opened joins the caller's group.
  Computer tab;
  tab.leaves->on_open_in = [](auto&, std::string_view, std::optional<Value>, bool activate, std::string_view) {
    EXPECT_TRUE(activate) << "cmd+shift opens it in front";
    return seams::Result<seams::OpenedTab>(seams::OpenedTab{.tab_id = "p2", .host_id = "p1"});
  };
  (void)answer_page_half(tab, {{"pickerAt", {R"({"file":false})"}}, {"linkAt", {R"({"url":"http://a.test/next"})"}}});
  EXPECT_NE(tab.run(R"({"action": "left_click", "tabId": "p1", "coordinate": [5, 6], "modifiers": "cmd+shift", "actionSummary": "Opens it"})")
                .find(R"("background":false)"),
            std::string::npos);
  const std::lock_guard lock(tab.state.group_mu);
  EXPECT_EQ(tab.state.groups[Caller(Caller::Task{"t1"}).grant_requester()], (std::vector<std::string>{"p1", "p2"}));
}

// Keys are key scripts in the page, repeated; a clipboard key is refused after its script ran.
// Text is typed a line at a time with Enter between, counted in characters, and the page's
// refusals are named; a password is allowed only on a page of this machine.
TEST(ComputerTool, KeysAndTypingInThePage) {
  const auto key_said = [](const std::string& script) -> std::optional<std::string> {
    if (script.find(R"(("c", ["meta"]))") != std::string::npos) return R"({"on":"INPUT","live":true,"clipboard":"c"})";
    if (script.find(")(\"") != std::string::npos) return R"({"on":"INPUT","value":"v","live":true})";
    return std::nullopt;
  };
  struct KeyCase {
    std::string args;
    std::vector<std::string> calls;
    std::string answer;
  };
  const std::vector<KeyCase> keys = {
      {R"("text": "ctrl+a", "repeat": 3)", {"key a", "key a", "key a"}, R"({"pressed":3,"did":{"on":"INPUT","value":"v","live":true},…)"},
      {R"("text": "ctrl+a shift+Tab", "repeat": 2)", {"key a", "key Tab", "key a", "key Tab"}, R"({"pressed":4,…)"},
      {R"("text": "a cmd+c b")", {"key a", "key c"},
       "light_unsupported_key: a light \u2318C cannot copy: it would touch the system clipboard without the person's "
       "say-so. Use mode:\"hard\", which asks first."},
  };
  for (const KeyCase& c : keys) {
    SCOPED_TRACE(c.args);
    Computer tab;
    auto half = answer_page_half(tab, {}, key_said);
    const std::string got = tab.run(R"({"action": "key", "tabId": "p1", "actionSummary": "Presses keys", )" + c.args + "}");
    expect_answer(got, c.answer);
    std::vector<std::string> calls = page_calls(*half);
    std::erase(calls, "document.readyState");
    EXPECT_EQ(calls, c.calls);
  }

  struct TypeCase {
    std::string text;  // JSON
    std::vector<std::string> calls;
    std::string answer;
  };
  const std::vector<TypeCase> typing = {
      {R"("one\ntwo")", {"typeText", "key Enter", "typeText"}, R"({"typed":6,"tabId":"p1","action":"type","ok":true})"},
      {R"("\n")", {"key Enter"}, R"({"typed":0,"tabId":"p1","action":"type","ok":true})"},
      {R"("ab\n")", {"typeText", "key Enter"}, R"({"typed":2,"tabId":"p1","action":"type","ok":true})"},
      {R"("a\r\nb")", {"typeText", "key Enter", "typeText"}, R"({"typed":3,"tabId":"p1","action":"type","ok":true})"},
      {R"("\ud83d\ude00\ud83d\ude00 ok")", {"typeText"}, R"({"typed":5,"tabId":"p1","action":"type","ok":true})"},
  };
  for (const TypeCase& c : typing) {
    SCOPED_TRACE(c.text);
    Computer tab;
    auto half = answer_page_half(tab, {{"typeText", {R"({"ok":true,"into":"INPUT"})"}}}, key_said);
    EXPECT_EQ(tab.run(R"({"action": "type", "tabId": "p1", "actionSummary": "Types words", "text": )" + c.text + "}"), c.answer);
    std::vector<std::string> calls = page_calls(*half);
    std::erase(calls, "document.readyState");
    EXPECT_EQ(calls, c.calls);
  }

  struct Refusal {
    std::string url;
    std::string page;
    std::string answer;
    std::string allowed;  // how the typeText call ends
  };
  const std::vector<Refusal> refusals = {
      {"http://127.0.0.2/login", R"({"ok":false,"reason":"password"})",
       "password_refused: typing into a password field is refused outside the person's own machine (localhost, *.test). "
       "Ask the person to type it themselves.",
       ",false])"},
      {"http://127.0.0.1:8080/login", R"({"ok":false,"reason":"no_focus"})",
       "no_focus: nothing has focus to type into; click the field first (left_click with its ref), or set it with formInput",
       ",true])"},
      {"http://a.test/", R"({"ok":false,"reason":"not_editable","tag":"DIV"})",
       "not_editable: the focused element (DIV) does not take text; click a field first", ",true])"},
      {"https://example.org/", R"({"ok":false,"reason":"not_editable"})",
       "not_editable: the focused element (?) does not take text; click a field first", ",false])"},
  };
  for (const Refusal& c : refusals) {
    SCOPED_TRACE(c.url);
    Computer tab;
    tab.t.f.registry->lock()->find("p1")->url = c.url;
    // The person let the caller act on the remote sites.
    tab.leaves->allow_host("127.0.0.2");
    tab.leaves->allow_host("example.org");
    auto half = answer_page_half(tab, {{"typeText", {c.page}}});
    EXPECT_EQ(tab.run(R"({"action": "type", "tabId": "p1", "actionSummary": "Types", "text": "secret"})"), c.answer);
    const std::lock_guard lock(half->mu);
    ASSERT_FALSE(half->scripts.empty());
    EXPECT_NE(half->scripts.back().find(c.allowed), std::string::npos) << half->scripts.back();
  }
}

// The capture scale is the scale over the page's pixel ratio (at least 0.05) for a screenshot and
// the scale itself for a zoom, whose region is its crop.
TEST(ComputerScreenshots, TheCaptureOfAScaleARegionAndAPixelRatio) {
  struct Case {
    std::optional<double> scale;
    std::optional<args::Box> region;
    std::optional<double> dpr;
    std::string answer;
  };
  const auto text = [](const std::expected<computer::Capture, orvex_wm_types::error::ApiError>& c) {
    if (!c) return c.error().code + ": " + c.error().message;
    std::string out = "scale " + orvex_json::to_string(Value(c->scale));
    if (c->crop) {
      out += " crop " + orvex_json::to_string(Value(c->crop->x)) + "," + orvex_json::to_string(Value(c->crop->y)) + " " +
             orvex_json::to_string(Value(c->crop->width)) + "x" + orvex_json::to_string(Value(c->crop->height));
    }
    return out;
  };
  const std::string bad_region = "invalid_args: region is [x0, y0, x1, y1] with x1 > x0 and y1 > y0, in viewport pixels";
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, "scale 1.0"},
      {0.1, std::nullopt, 1, "scale 0.1"},
      {1, std::nullopt, 2, "scale 0.5"},
      {0.1, std::nullopt, 3, "scale 0.05"},
      {1, std::nullopt, 0, "scale 1.0"},
      {1, std::nullopt, -2, "scale 1.0"},
      {0.5, std::nullopt, 0.25, "scale 2.0"},  // the snapshot refuses it
      {0.09, std::nullopt, 1, "invalid_args: scale is 0.1 to 1"},
      {1.01, std::nullopt, 1, "invalid_args: scale is 0.1 to 1"},
      {std::numeric_limits<double>::quiet_NaN(), std::nullopt, 1, "invalid_args: scale is 0.1 to 1"},
      {1, args::Box{10, 10, 5000, 5000}, 2, "scale 1.0 crop 10.0,10.0 4990.0x4990.0"},
      {0.5, args::Box{0, 0, 200, 100}, std::nullopt, "scale 0.5 crop 0.0,0.0 200.0x100.0"},
      {1, args::Box{0, 0, 0, 10}, 1, bad_region},
      {1, args::Box{-1, 0, 10, 10}, 1, bad_region},
      {1, args::Box{0, 10, 10, 10}, 1, bad_region},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(text(computer::capture_of(c.scale, c.region, c.dpr)), c.answer);
  }
}

// A screenshot asks the snapshot for the capture after the screen updates, keeps the picture under
// a new id for the caller, writes it to the private scratch folder and gives it to a recording
// tab; an acting call on a recording tab adds one frame of half scale after it acted.
TEST(ComputerScreenshots, ThePictureIsKeptWrittenAndRecorded) {
  orvex_testing::TempDir tmp("orvex-shots");
  const orvex_testing::SavedEnv saved{"TMPDIR"};
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  Computer tab;
  tab.t.f.fake_views->set_picture("wm-content-p1", orvex_testing::FakeNativeViews::Picture{"PNG-1", 400, 300, std::nullopt, false, false});
  (void)answer_page_half(tab, {{"viewport", {R"({"width":800,"height":600,"dpr":2,"url":"http://a.test/old","title":"Old"})"}},
                               {"pickerAt", {R"({"file":false})"}},
                               {"arm", {std::string(kCalm)}},
                               {"state", {std::string(kCalm)}}});
  gif::start(*tab.t.f.host, "p1");
  const std::string shot = tab.run(R"({"action": "screenshot", "tabId": "p1", "region": [0, 0, 5, 5]})");
  const std::string scratch = (tmp.path() / "orvex-browser").string();
  EXPECT_EQ(shot, R"({"tabId":"p1","action":"screenshot","imageId":"img_1","path":")" + scratch +
                      R"(/p1-img_1.png","width":400,"height":300,"mime":"image/png","viewport":{"width":800,"height":600},)"
                      R"("onScreen":true,"hint":"coordinates are viewport pixels; pass `path` to wm.chat.lookAt to see the image"})");
  EXPECT_EQ(orvex_testing::read_file(tmp.path() / "orvex-browser" / "p1-img_1.png"), "PNG-1");
  EXPECT_EQ(std::filesystem::status(scratch).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  EXPECT_EQ(tab.state.images.get("img_1", Caller(Caller::Task{"t1"}).grant_requester())->png, "PNG-1");
  EXPECT_FALSE(tab.state.images.get("img_1", "someone else"));

  const std::string zoom = tab.run(R"({"action": "zoom", "tabId": "p1", "region": [10, 20, 110, 70], "scale": 0.5})");
  EXPECT_NE(zoom.find(R"("action":"zoom","imageId":"img_2")"), std::string::npos) << zoom;
  EXPECT_NE(tab.run(R"({"action": "left_click", "tabId": "p1", "coordinate": [5, 6], "actionSummary": "Presses it"})").find(R"("ok":true)"),
            std::string::npos);

  const auto asked = tab.t.f.fake_views->pictures_asked();
  ASSERT_EQ(asked.size(), 3u);
  // The screenshot ignores the region; at ratio 2 it is taken at half scale.
  EXPECT_EQ(asked[0].second.scale, 0.5);
  EXPECT_FALSE(asked[0].second.rect);
  EXPECT_TRUE(asked[0].second.after_screen_updates);
  EXPECT_EQ(asked[1].second.scale, 0.5);
  EXPECT_EQ(asked[1].second.rect, (orvex_native_views::Rect{10, 20, 100, 50}));
  // The click's frame.
  EXPECT_EQ(asked[2].second.scale, gif::kFrameScale);
  EXPECT_FALSE(asked[2].second.rect);
  EXPECT_EQ(gif::frames(*tab.t.f.host, "p1"), 3u);
  {
    const std::lock_guard lock(tab.state.gif_mu);
    const Recording& recording = tab.state.recordings.at("p1");
    EXPECT_EQ(recording.frames[0].label, "screenshot");
    EXPECT_EQ(recording.frames[1].label, "zoom");
    EXPECT_EQ(recording.frames[2].label, "Presses it");
  }
  // A failed picture adds no frame and fails nothing.
  tab.t.f.fake_views->set_picture("wm-content-p1", orvex_testing::FakeNativeViews::Picture{"", 1, 1, std::string("no pixels"), false, false});
  EXPECT_NE(tab.run(R"({"action": "hover", "tabId": "p1", "coordinate": [1, 1]})").find(R"("ok":true)"), std::string::npos);
  EXPECT_EQ(gif::frames(*tab.t.f.host, "p1"), 3u);
  EXPECT_EQ(tab.run(R"({"action": "screenshot", "tabId": "p1"})"), "screenshot_failed: no pixels");
}

}  // namespace
}  // namespace orvex_browser::browser_parity
