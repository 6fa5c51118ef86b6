// The field scripts as text (their shape, the pick and the typed text in them), the errors their
// refusals become, and the terminal a computer command would type into, on a real window registry.
#include "desktop/computer-use/computer/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/computer-use/seat/book.h"
#include "libs/testing/json.h"

namespace orvex_computer_use::computer {
namespace {

using orvex_desktop_chrome::WindowRect;
using orvex_desktop_model::WindowKind;

std::string error_text(const std::optional<ApiError>& error) {
  return error ? error->code + ": " + error->message : "none";
}

TEST(FieldRefusals, EachWordGivesItsError) {
  const std::string not_text_tail =
      ". Click or focus a text field first (AXTextField, AXTextArea in the element list); for a pop-up use "
      "wm.computer.app.focus then app.key \"down\", or app.menu";
  const auto would_replace = [](const std::string& n) {
    return "would_replace_content: unsupported: would_replace_content \u2014 this field cannot take text at the caret, "
           "and it already holds " +
           n +
           " characters. Use mode: \"replace\" deliberately, or overwriteExisting: true if wiping it is correct (the "
           "old text comes back so it can be restored)";
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"into": "input", "replaced": false})", "none"},
      {R"({"refused": true})", "none"},
      {R"({"refused": null, "tag": "DIV"})", "none"},
      {"[]", "none"},
      {R"({"refused": "nothing"})", "no_such_element: nothing is at that point any more; take a new screenshot"},
      {R"({"refused": "password"})",
       "password_field: that is a password field: never type or focus a password from here. Ask the person to enter "
       "it themselves"},
      {R"({"refused": "readonly", "tag": "INPUT"})",
       "not_text_field: that field is read-only or disabled; nothing can be typed into it"},
      {R"({"refused": "would_replace", "length": 12})", would_replace("12")},
      {R"({"refused": "would_replace", "length": 0})", would_replace("0")},
      {R"({"refused": "would_replace", "length": -3})", would_replace("0")},
      {R"({"refused": "would_replace", "length": 2.5})", would_replace("0")},
      {R"({"refused": "would_replace", "length": "12"})", would_replace("0")},
      {R"({"refused": "would_replace"})", would_replace("0")},
      {R"({"refused": "not_text", "tag": "DIV"})", "not_text_field: typing is for text fields, and the target is a div" + not_text_tail},
      {R"({"refused": "not_text", "tag": "My-Widget"})",
       "not_text_field: typing is for text fields, and the target is a my-widget" + not_text_tail},
      {R"({"refused": "not_text", "tag": null})",
       "not_text_field: typing is for text fields, and the target is a nothing" + not_text_tail},
      {R"({"refused": "not_text", "tag": 7})",
       "not_text_field: typing is for text fields, and the target is a nothing" + not_text_tail},
      {R"({"refused": "something new", "tag": "CANVAS"})",
       "not_text_field: typing is for text fields, and the target is a canvas" + not_text_tail},
  };
  for (const auto& [answer, error] : cases) {
    EXPECT_EQ(error_text(fields::refusal(orvex_testing::json(answer))), error) << answer;
  }
}

TEST(FieldScripts, AreTheFinderAndTheOperationAppliedToThePickAndArguments) {
  const fields::Pick slot_and_point{3, input::CanvasPoint{120, 64.5}, false};
  const fields::Pick focused{std::nullopt, std::nullopt, true};
  struct Case {
    std::string script;
    std::string marker;
    std::string applied;
  };
  const std::vector<Case> cases = {
      {fields::type_js(slot_and_point, "abc", false, false), "function wmType(",
       R"()({ slot: 3, x: 120, y: 64.5, focused: false }, "abc", "insert", false); })())"},
      {fields::type_js(focused, "say \"hi\"\\\n\u2028\u00e9\U0001F600\t", true, true), "function wmType(",
       R"()({ slot: null, x: null, y: null, focused: true }, "say \"hi\"\\\n\u2028)"
       "\u00e9\U0001F600"
       R"(\t", "replace", true); })())"},
      {fields::type_js(focused, "ab\xff\xfe", false, true), "function wmType(",
       R"()({ slot: null, x: null, y: null, focused: true }, "", "insert", true); })())"},
      {fields::type_js(focused, "", false, false), "function wmType(",
       R"()({ slot: null, x: null, y: null, focused: true }, "", "insert", false); })())"},
      {fields::focus_js(slot_and_point, true), "function wmFocus(",
       R"()({ slot: 3, x: 120, y: 64.5, focused: false }, true); })())"},
      {fields::focus_js(focused, false), "function wmFocus(",
       R"()({ slot: null, x: null, y: null, focused: true }, false); })())"},
  };
  for (const Case& c : cases) {
    const std::string& s = c.script;
    EXPECT_TRUE(s.starts_with("(() => { ")) << s.substr(0, 40);
    EXPECT_TRUE(s.ends_with(c.applied)) << s.substr(s.size() > 200 ? s.size() - 200 : 0);
    const std::size_t finder = s.find("function find(target)");
    const std::size_t operation = s.find(" return (");
    ASSERT_NE(finder, std::string::npos);
    ASSERT_NE(operation, std::string::npos);
    EXPECT_LT(finder, operation);
    EXPECT_GT(s.find(c.marker), operation);
    // One operation in each script: the typing script is never taken for the focus script.
    EXPECT_EQ(s.find(c.marker == "function wmType(" ? "function wmFocus(" : "function wmType("), std::string::npos);
  }
}

// Terminals, a browser, and a browser whose shown tab is a terminal, on a real registry.
class TypingTargetTest : public ::testing::Test {
 protected:
  TypingTargetTest() {
    h.add("b1", WindowKind::Browser, WindowRect{0, 0, 800, 600}, 1);
    // A terminal hosted as the shown tab of the browser "strip", listed before every other terminal.
    h.add("strip", WindowKind::Browser, WindowRect{0, 0, 800, 600}, 2);
    h.add("tab", WindowKind::Terminal, WindowRect{0, 0, 800, 600}, 3, "strip");
    h.add("t1", WindowKind::Terminal, WindowRect{100, 100, 600, 400}, 4);
    h.add("t2", WindowKind::Terminal, WindowRect{200, 200, 600, 400}, 5);
    auto state = h.registry->lock();
    for (orvex_desktop_model::WindowInfo& w : state->windows) {
      if (w.id == "strip") {
        w.tabs = {"strip", "tab"};
        w.active_tab = "tab";
      }
    }
  }
  ~TypingTargetTest() override { session::forget(kKey); }

  std::string target(std::string_view command, std::string_view args) {
    return typing_target(*h.host, kKey, command, orvex_testing::json(args)).value_or("none");
  }

  static constexpr std::string_view kKey = "task:typing-target-test";
  input::testing::InputHost h;
};

TEST_F(TypingTargetTest, FullScreenCommandsTypeIntoTheFocusedWindowsShownContent) {
  struct Case {
    std::optional<std::string> focused;
    std::string command;
    std::string args;
    std::string target;
  };
  const std::string hold_batch = R"({"actions": [{"action": "screenshot"}, {"action": "hold_key", "text": "a"}]})";
  const std::vector<Case> cases = {
      {"t1", "computer.type", R"({"text": "ls\n"})", "t1"},
      {"t2", "computer.key", R"({"text": "ctrl+c"})", "t2"},
      {"t1", "computer.holdKey", R"({"text": "a", "duration": 1})", "t1"},
      {"t1", "computer.batch", hold_batch, "t1"},
      {"t1", "computer.batch", R"({"actions": [{"action": "type", "text": "x"}]})", "t1"},
      {"t1", "computer.batch", R"({"actions": [{"action": "left_click"}, {"action": "screenshot"}]})", "none"},
      {"t1", "computer.batch", R"({"actions": "type"})", "none"},
      {"t1", "computer.leftClick", R"({"coordinate": [1, 1]})", "none"},
      {"strip", "computer.type", R"({"text": "x"})", "tab"},
      {"b1", "computer.type", R"({"text": "x"})", "none"},
      {"b1", "computer.batch", hold_batch, "none"},
      {std::nullopt, "computer.type", R"({"text": "x"})", "none"},
      {"gone", "computer.type", R"({"text": "x"})", "none"},
  };
  for (const Case& c : cases) {
    h.focus(c.focused);
    EXPECT_EQ(target(c.command, c.args), c.target) << c.focused.value_or("no focus") << " " << c.command << " " << c.args;
  }
}

TEST_F(TypingTargetTest, AppCommandsTypeIntoTheApplicationsWindow) {
  h.focus("b1");
  struct Case {
    std::string command;
    std::string args;
    std::string target;
  };
  const std::vector<Case> cases = {
      // The first terminal that is not a tab.
      {"computer.appType", R"({"app": "orvex.terminal", "text": "ls"})", "t1"},
      {"computer.appKey", R"({"app": " Terminal ", "text": "enter"})", "t1"},
      {"computer.appBatch", R"({"app": "orvex.terminal", "actions": [{"action": "zoom"}, {"action": "key"}]})", "t1"},
      {"computer.appType", R"({"app": "orvex.terminal", "windowId": "t2", "text": "ls"})", "t2"},
      {"computer.appType", R"({"app": "orvex", "window_id": "t2", "text": "ls"})", "t2"},
      {"computer.appType", R"({"app": "orvex", "windowId": "strip", "text": "ls"})", "tab"},
      {"computer.appType", R"({"app": "orvex", "text": "ls"})", "none"},  // the first window is b1
      {"computer.appType", R"({"app": "orvex.terminal", "windowId": "gone", "text": "ls"})", "none"},
      {"computer.appType", R"({"app": "orvex.terminal", "windowId": 5, "text": "ls"})", "t1"},
      {"computer.appType", R"({"app": "settings", "windowId": "t1", "text": "ls"})", "none"},
      {"computer.appType", R"({"app": "no such thing", "windowId": "t1", "text": "ls"})", "none"},
      {"computer.appType", R"({"windowId": "t1", "text": "ls"})", "none"},
      {"computer.appBatch", R"({"app": "orvex.terminal", "actions": [{"action": "hold_key"}]})", "none"},
      {"computer.appBatch", R"({"app": "orvex.terminal", "actions": [{"action": "left_click"}]})", "none"},
      {"computer.appClick", R"({"app": "orvex.terminal", "windowId": "t1", "coordinate": [5, 5]})", "none"},
      {"computer.appFocus", R"({"app": "orvex.terminal", "windowId": "t1"})", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(target(c.command, c.args), c.target) << c.command << " " << c.args;
}

// A seat batch that types, presses keys or pastes types into its leased window's shown content.
TEST_F(TypingTargetTest, ASeatBatchTypesIntoItsLeasedWindow) {
  seat::lease::shared_book().use_clock(h.clock);
  const auto lease_on = [&](const std::string& window) {
    auto book = seat::lease::book();
    auto admitted = book->admit(seat::lease::Seat{"system", "Ruza", std::nullopt}, window, std::nullopt, false, 0,
                                book->now_ms());
    const std::string id = std::get<seat::lease::admission::Asking>(admitted).id;
    (void)book->activate(id, seat::lease::Grant::once, book->now_ms());
    return id;
  };
  const std::string terminal = lease_on("t1");
  const std::string strip = lease_on("strip");
  const std::string browser = lease_on("b1");
  const auto act = [](const std::string& lease, std::string_view actions) {
    return R"({"leaseId": ")" + lease + R"(", "actionSummary": "x", "actions": )" + std::string(actions) + "}";
  };
  struct Case {
    std::string args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {act(terminal, R"([{"type": "ls\n"}])"), "t1"},
      {act(terminal, R"([{"click": {"x": 1, "y": 1}}, {"key": "Enter"}])"), "t1"},
      {act(terminal, R"([{"paste": true}])"), "t1"},
      {act(terminal, R"([{"click": {"x": 1, "y": 1}}])"), "none"},
      {act(strip, R"([{"type": "x"}])"), "tab"},
      {act(browser, R"([{"type": "x"}])"), "none"},
      {act("lease-gone", R"([{"type": "x"}])"), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(target("seat.act", c.args), c.target) << c.args;
  seat::lease::shared_book().use_clock(std::make_shared<orvex_clock::SystemClock>());
}

TEST_F(TypingTargetTest, TheSessionsWindowForTheApplicationWins) {
  session::lock_window(kKey, "t2", "orvex.terminal");
  EXPECT_EQ(target("computer.appType", R"({"app": "terminal", "text": "ls"})"), "t2");
  EXPECT_EQ(target("computer.appType", R"({"app": "terminal", "windowId": "t1", "text": "ls"})"), "t1");
  // Another session has not used it.
  EXPECT_EQ(typing_target(*h.host, "task:someone-else", "computer.appType", orvex_testing::json(R"({"app": "terminal"})")),
            std::optional<std::string>("t1"));
  session::forget("task:someone-else");
}

TEST(TypingTarget, WithoutARegistryThereIsNone) {
  auto host = orvex_testing::FakeHost::make();
  for (std::string_view command : {"computer.type", "computer.appType"}) {
    EXPECT_EQ(typing_target(*host, "task:no-registry", command,
                            orvex_testing::json(R"({"app": "orvex.terminal", "windowId": "t1"})")),
              std::nullopt)
        << command;
  }
  session::forget("task:no-registry");
}

}  // namespace
}  // namespace orvex_computer_use::computer
