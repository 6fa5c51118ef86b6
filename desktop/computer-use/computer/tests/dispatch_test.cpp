// The computer commands' entry on a fake host: the order of its refusals, what is captioned and
// what the audit log keeps, the access commands through it, full control given and taken back
// through the person's card, and the seat namespace handed on whole.
#include "desktop/computer-use/computer/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "desktop/computer-use/computer/access.h"
#include "desktop/computer-use/computer/session.h"
#include "desktop/computer-use/computer/table.h"
#include "desktop/computer-use/input/tests/clocked_run.h"
#include "desktop/computer-use/input/tests/input_fixture.h"
#include "desktop/host/audit.h"
#include "desktop/shared/model/event.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/json.h"

namespace orvex_computer_use::computer {
namespace {

using orvex_json::Value;

std::string text_of(const Result<Value>& answer) {
  return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
}

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() { ::setenv("VAVOVEZ_ER_SETTINGS", (h.home.path() / "settings.json").c_str(), 1); }
  ~DispatchTest() override {
    engine_.shutdown();
    session::forget(Caller(caller_).address());
  }

  std::string call(std::string name, std::string_view args = "{}") {
    return text_of(orvex_engine::block_on(engine_, dispatch(*h.host, caller_, std::move(name), orvex_testing::json(args))));
  }
  std::vector<orvex_host::audit::Record> audited() const {
    return orvex_host::audit::list_at(h.home.path() / "audit.jsonl", "computer", 100);
  }

  orvex_testing::SavedEnv env_{"VAVOVEZ_ER_SETTINGS"};
  input::testing::InputHost h;
  Caller caller_ = Caller::Task{"dispatch-test"};
  orvex_engine::Engine engine_{2};
};

// Refused before anything runs, in the entry's order, and neither captioned nor audited.
TEST_F(DispatchTest, RefusalsComeBeforeTheCommandAndLeaveNoRecord) {
  auto events = h.host->bus().subscribe();
  struct Case {
    std::string name;
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"computer.AppClick", "{}", "unknown_command: unknown command computer.AppClick; wm.computer lists the tools"},
      {"computer.nothing", "{}", "unknown_command: unknown command computer.nothing; wm.computer lists the tools"},
      {"computer.appFocus", R"({"text": "x"})",
       "invalid_args: appFocus does not take \"text\"; it takes app, windowId, coordinate, elementIndex, target"},
      {"computer.scroll", R"({"scroll_direction": "down", "action_summary": "Scrolls"})",
       "invalid_args: scroll does not take \"actionSummary\"; it takes coordinate, scrollDirection, scrollAmount"},
      {"computer.appMenu", R"({"path": ["Edit", "Undo"], "list": null, "actionSummary": "Undoes"})",
       "invalid_args: pass exactly one of path (press an item) and list (a menu's titles, or null for the top level)"},
      {"computer.appClick", R"({"app": "browser", "actionSummary": "   "})",
       "action_summary_required: actionSummary is required on acting calls: a few words stating the effect, for "
       "example \"Opens the Filters menu\" or \"Submits the search form\""},
      {"computer.appClick", R"({"app": "browser", "actionSummary": 7})",
       "action_summary_required: actionSummary is required on acting calls: a few words stating the effect, for "
       "example \"Opens the Filters menu\" or \"Submits the search form\""},
      {"computer.appMenu", R"({"path": ["Window", "Close Window"]})",
       "action_summary_required: actionSummary is required on acting calls: a few words stating the effect, for "
       "example \"Opens the Filters menu\" or \"Submits the search form\""},
      {"seat.act", "{}", "invalid_args: `leaseId` is required"},
      {"seat.", "{}",
       "unknown_command: seat. is not a seat command; the seat commands are [\"seat.status\", \"seat.lease\", "
       "\"seat.release\", \"seat.snapshot\", \"seat.revoke\", \"seat.act\", \"seat.read\", \"seat.open\", "
       "\"seat.handover\", \"seat.reveal\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
  EXPECT_TRUE(audited().empty());
  EXPECT_FALSE(events.try_recv()) << "nothing was captioned";
}

// An acting command is captioned before it runs and audited after it, failed or not: the outcome
// is its error code, the subject its window when the window is a text.
TEST_F(DispatchTest, AnActingCommandIsCaptionedAndAuditedEvenWhenItFails) {
  auto events = h.host->bus().subscribe();
  EXPECT_TRUE(call("computer.appClick", R"({"app": "browser", "window_id": "p3", "action_summary": "Opens the menu"})")
                  .starts_with("not_granted: app not granted: orvex.browser is not on this session's allowlist"));
  EXPECT_EQ(call("computer.leftClick", R"({"coordinate": [1, 2], "actionSummary": "Presses\nit"})"),
            "takeover_needs_approval: " + access::ensure_full(Caller(caller_).address()).error().message);
  const std::string no_app =
      "invalid_args: app is required: a granted app such as \"orvex.browser\" (see "
      "wm.computer.listGrantedApplications())";
  EXPECT_EQ(call("computer.appKey", R"({"windowId": 3, "combo": "cmd+a", "actionSummary": "Selects all"})"), no_app);
  // Not acting: nothing is kept.
  EXPECT_EQ(call("computer.appMenu", R"({"list": null})"), no_app);

  const std::vector<orvex_host::audit::Record> records = audited();  // newest first
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[2].action, "appClick");
  EXPECT_EQ(records[2].recorder, "task:dispatch-test");
  EXPECT_EQ(records[2].subject, "p3");
  EXPECT_EQ(records[2].outcome, "not_granted");
  EXPECT_EQ(records[2].note, "Opens the menu");
  EXPECT_EQ(records[1].action, "leftClick");
  EXPECT_EQ(records[1].note, "Presses it");
  EXPECT_EQ(records[1].outcome, "takeover_needs_approval");
  EXPECT_EQ(records[1].subject, std::nullopt);
  EXPECT_EQ(records[0].action, "appKey");
  EXPECT_EQ(records[0].subject, std::nullopt) << "a number is no window of record";

  std::vector<std::string> captions;
  for (auto got = events.try_recv(); got; got = events.try_recv()) captions.push_back(got->to_json());
  EXPECT_EQ(captions, (std::vector<std::string>{
                          R"({"event":"input.cursor","action":"caption","label":"Opens the menu"})",
                          R"({"event":"input.cursor","action":"caption","label":"Presses it"})",
                          R"({"event":"input.cursor","action":"caption","label":"Selects all"})",
                      }));
}

// The access commands through the entry answer with "result": "success".
TEST_F(DispatchTest, AccessIsGrantedListedAndReleased) {
  EXPECT_EQ(call("computer.requestAccess", R"({"reason": "Reads the pages", "apps": ["browser", "Terminal"]})"),
            R"({"granted":true,"enabled":true,"apps":["orvex.browser","orvex.terminal"],"flags":{"clipboardRead":false,)"
            R"("clipboardWrite":false,"systemKeyCombos":false},"mode":"background","note":"Background control of )"
            R"(Orvex's own windows needs no card: it is the reach wm.input light mode already has. Full control asks )"
            R"(the person (requestFullControl); the clipboard and terminals keep their own permissions.","result":"success"})");
  EXPECT_EQ(call("computer.listGrantedApplications"),
            R"({"apps":["orvex.browser","orvex.terminal"],"flags":{"clipboardRead":false,"clipboardWrite":false,)"
            R"("systemKeyCombos":false},"mode":"background","fullControl":false,"locks":[],"coordinateMode":)"
            R"("background: logical points from the top-left of the window's last screenshot; full screen: points of )"
            R"(the last full screenshot of the workbench","result":"success"})");
  EXPECT_EQ(call("computer.appRelease"), R"({"released":0,"result":"success"})");
  EXPECT_EQ(call("computer.releaseLock"), R"({"released":true,"result":"success"})");
  EXPECT_EQ(call("computer.openApplication", R"({"app": "pdf"})").substr(0, 12), "not_granted:");
  const std::string opened = call("computer.openApplication", R"({"app": "browser"})");
  EXPECT_NE(opened.find(R"("invoke":{"command":"window.open","args":{"kind":"browser"}})"), std::string::npos) << opened;
  EXPECT_EQ(call("computer.reference", R"({"topic": 3})"), "unavailable: no reference for computer on this workbench");
}

// Full control is the person's to give on the card, and taking it back clears the approval.
TEST_F(DispatchTest, FullControlIsGivenOnTheCardAndTakenBack) {
  auto asking = orvex_engine::spawn(
      engine_, dispatch(*h.host, caller_, "computer.requestFullControl", orvex_testing::json("{}")));
  ASSERT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 1; }));
  ASSERT_TRUE(h.leaves->answer(seams::Outcome{.granted = true, .unanswered = false, .scope = seams::PermissionScope::Session}));
  EXPECT_EQ(text_of(asking.get()), R"({"fullControl":true,"result":"success"})");
  EXPECT_TRUE(session::mode_summary(Caller(caller_).address()).full_control);
  EXPECT_EQ(call("computer.releaseFullControl"), R"({"fullControl":false,"was":true,"approvalsCleared":1,"result":"success"})");
  EXPECT_EQ(call("computer.releaseFullControl"), R"({"fullControl":false,"was":false,"approvalsCleared":0,"result":"success"})");

  auto declined = orvex_engine::spawn(
      engine_, dispatch(*h.host, caller_, "computer.requestFullControl", orvex_testing::json("{}")));
  ASSERT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 1; }));
  ASSERT_TRUE(h.leaves->answer(seams::Outcome{.granted = false, .unanswered = false, .scope = std::nullopt}));
  EXPECT_EQ(text_of(declined.get()).substr(0, 12), "not_granted:");
  EXPECT_FALSE(session::mode_summary(Caller(caller_).address()).full_control) << "declined stays background";
}

// Every command of the table is routed: none answers that this build lacks it. The reference's
// answer is the leaves' own, which these test leaves do not have.
TEST_F(DispatchTest, EveryCommandOfTheTableIsRouted) {
  ASSERT_EQ(table::commands().size(), 43u);
  for (const table::Command& command : table::commands()) {
    const std::string name(command.name);
    Result<Value> answer;
    if (name == "computer.requestFullControl") {
      auto asking = orvex_engine::spawn(engine_, dispatch(*h.host, caller_, name, orvex_testing::json("{}")));
      ASSERT_TRUE(orvex_testing::eventually([&] { return h.leaves->waiting() == 1; }));
      ASSERT_TRUE(h.leaves->answer(seams::Outcome{.granted = false, .unanswered = false, .scope = std::nullopt}));
      answer = asking.get();
    } else {
      answer = input::testing_support::run_clocked(engine_, *h.clock,
                                                   dispatch(*h.host, caller_, name, orvex_testing::json("{}")));
    }
    if (name == "computer.reference") {
      EXPECT_EQ(text_of(answer), "unavailable: no reference for computer on this workbench");
      continue;
    }
    EXPECT_TRUE(answer || answer.error().code != "unavailable") << name << ": " << text_of(answer);
  }
}

// The five clicks are one operation with the button and the count of their name; neither can be
// given as an argument.
TEST_F(DispatchTest, TheClickCommandsGiveTheirButtonAndCount) {
  const std::string address = Caller(caller_).address();
  session::with(address, [](session::Session& s) {
    s.full_control = true;
    s.granted.insert("orvex");
  });
  session::set_full_frame(address, {1600, 1000});
  struct Case {
    std::string name;
    std::string button;
    std::uint32_t x_button;
    std::uint64_t count;
  };
  const std::vector<Case> cases = {
      {"computer.leftClick", "left", 1, 1},   {"computer.rightClick", "right", 3, 1},
      {"computer.middleClick", "middle", 2, 1}, {"computer.doubleClick", "left", 1, 2},
      {"computer.tripleClick", "left", 1, 3},
  };
  for (const Case& c : cases) {
    const std::size_t before = h.poster->events().size();
    const std::string answer = call(c.name, R"({"coordinate": [10, 20], "actionSummary": "Presses OK"})");
    EXPECT_NE(answer.find(R"("button":")" + c.button + R"(","count":)" + std::to_string(c.count)), std::string::npos)
        << c.name << ": " << answer;
    std::vector<orvex_testing::PostedEvent> buttons;
    const std::vector<orvex_testing::PostedEvent> events = h.poster->events();
    for (std::size_t i = before; i < events.size(); ++i) {
      if (events[i].kind == orvex_testing::PostedEvent::Kind::button) buttons.push_back(events[i]);
    }
    std::vector<orvex_testing::PostedEvent> expected;
    for (std::uint64_t n = 0; n < c.count; ++n) {
      expected.push_back(orvex_testing::PostedEvent::button(c.x_button, true));
      expected.push_back(orvex_testing::PostedEvent::button(c.x_button, false));
    }
    EXPECT_EQ(buttons, expected) << c.name;
  }
  const std::size_t before = h.poster->events().size();
  EXPECT_EQ(call("computer.rightClick", R"({"coordinate": [10, 20], "button": "left", "actionSummary": "Presses"})"),
            "invalid_args: rightClick does not take \"button\"; it takes coordinate, text, actionSummary");
  EXPECT_EQ(h.poster->events().size(), before);
}

}  // namespace
}  // namespace orvex_computer_use::computer
