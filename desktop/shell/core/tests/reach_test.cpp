// The reach step around every command of the dispatcher, with a fake seam in place of the tab
// subsystem's: a refusal is the answer without the finish, an answer of its own is reported and
// checked against the reply type, and a command that goes on runs with the arguments the step left
// and then passes through the finish (the tab shown again, the reached tab reported, the check),
// unless its handler could not decode its arguments. A real core in a temporary profile.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shell/core/core.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "desktop/tabs/reach.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "desktop/native-views/testing/fake_clipboard.h"
#include "libs/testing/json.h"

namespace orvex_desktop::api {
namespace {

namespace reach = orvex_tabs::windows::tabs::reach;
using orvex_json::Value;
using orvex_testing::json;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;

class ReachStepTest : public testing::CoreCommandsTest {
 protected:
  ReachStepTest() : CoreCommandsTest("orvex-reach-step") {
    core_->set_clipboard(board_);
  }

  std::shared_ptr<orvex_testing::FakeClipboard> board_ = std::make_shared<orvex_testing::FakeClipboard>();
};

// What the fake seam saw, in order: "prepare <name> <caller> <args>" and "restore <tab or none>".
struct Seen {
  std::vector<std::string> steps;
};

orvex_engine::Task<reach::Outcome> answer_with(reach::Outcome outcome) { co_return outcome; }

TEST_F(ReachStepTest, EachOutcomeOfThePrepareStepIsAnsweredInTheFramesOrder) {
  // The program's own declarations, as it checks replies against them.
  orvex_surface::contract::install(orvex_surface::builtin());
  struct Case {
    const char* what;
    std::string name;
    std::string args;
    reach::Outcome outcome;
    std::string answer;
    std::vector<std::string> steps;  // after the prepare step
    std::optional<std::string> clipboard;
  };
  const std::vector<Case> cases = {
      {"a refusal is the answer: the command does not run, nothing is restored", "clipboard.write",
       R"({"text":"hey"})", ApiError("permission_denied", "t2 is not on screen"),
       "permission_denied: t2 is not on screen", {}, "before"},
      {"an answer of its own gains the reached tab", "system.chrome", R"({"action":"zoom"})",
       reach::Answered{json(R"({"did":"zoom"})"), "t2"}, R"({"did":"zoom","tabId":"t2"})", {}, "before"},
      {"an answer of its own is held to the reply type", "system.chrome", R"({"action":"zoom"})",
       reach::Answered{json(R"({"done":true})"), "t2"},
       "contract: system.chrome returned a value that does not match its declared type: `SystemChrome` requires `did`",
       {}, "before"},
      {"going on runs the command, restores, then reports the reached tab", "clipboard.write",
       R"({"text":"hey"})", reach::Proceed{"t3", "t1"}, R"({"written":3,"tabId":"t3"})", {"restore t1"}, "hey"},
      {"a reported tab replaces one the handler put there", "system.chrome", R"({"action":"zoom"})",
       reach::Answered{json(R"({"did":"zoom","tabId":"t9"})"), "t2"}, R"({"did":"zoom","tabId":"t2"})", {}, "before"},
      {"going on with nothing reports nothing", "clipboard.write", R"({"text":"hi"})", reach::Proceed{},
       R"({"written":2})", {"restore none"}, "hi"},
      {"a handler that cannot decode its arguments skips the finish", "clipboard.write", R"({"text":7})",
       reach::Proceed{"t3", "t1"}, "invalid_args", {}, "before"},
      {"an unknown name goes through the finish", "nothing.here", "{}", reach::Proceed{"t3", "t1"},
       "unknown_command: unknown command nothing.here", {"restore t1"}, "before"},
      {"an input operation's own invalid_args goes through the finish", "input.click",
       R"({"windowId":"h1","x":1,"y":1,"button":"side"})", reach::Proceed{"t3", "t1"},
       R"(invalid_args: unknown button "side" (left | right | middle))", {"restore t1"}, "before"},
      {"input arguments that do not decode skip the finish", "input.click", R"({"windowId":"h1","y":1})",
       reach::Proceed{"t3", "t1"}, "invalid_args", {}, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board_->set_contents("before");
    Seen seen;
    const reach::Outcome outcome = c.outcome;
    reach::testing::ScopedSeam seam(
        [&](orvex_host::host::Host&, std::string_view name, const Caller& caller, Value& args) {
          seen.steps.push_back("prepare " + std::string(name) + " " + caller.address() + " " +
                               orvex_json::to_string(args));
          return answer_with(outcome);
        },
        [&](orvex_host::host::Host&, const std::optional<std::string>& tab) {
          seen.steps.push_back("restore " + tab.value_or("none"));
        });
    const std::string answer = run(c.name, c.args);
    EXPECT_EQ(answer.substr(0, c.answer.size()), c.answer) << answer;
    std::vector<std::string> steps;
    steps.push_back("prepare " + c.name + " console " + c.args);
    steps.insert(steps.end(), c.steps.begin(), c.steps.end());
    EXPECT_EQ(seen.steps, steps);
    EXPECT_EQ(board_->contents(), c.clipboard);
  }
}

// The step may point the command elsewhere by changing its arguments; the command runs with them.
TEST_F(ReachStepTest, TheCommandRunsWithTheArgumentsThePrepareStepLeft) {
  reach::testing::ScopedSeam seam(
      [](orvex_host::host::Host&, std::string_view, const Caller&, Value& args) {
        args.as_object().set("text", Value("retargeted"));
        return answer_with(reach::Proceed{});
      },
      nullptr);
  EXPECT_EQ(run("clipboard.write", R"({"text":"hey"})"), R"({"written":10})");
  EXPECT_EQ(board_->contents(), std::optional<std::string>("retargeted"));
}

// The person-only gate refuses before the reach step is asked anything.
TEST_F(ReachStepTest, APersonOnlyRefusalComesBeforeTheReachStep) {
  std::vector<std::string> prepared;
  reach::testing::ScopedSeam seam(
      [&](orvex_host::host::Host&, std::string_view name, const Caller&, Value&) {
        prepared.emplace_back(name);
        return answer_with(reach::Proceed{"t3", std::nullopt});
      },
      nullptr);
  const std::string refused = run("security.resolve", R"({"id":"perm-1","granted":true})", Caller::Task{"t1"});
  EXPECT_TRUE(refused.starts_with("consent_is_the_persons: ")) << refused;
  // So does the consent gate of real input: no tab is brought forward for a command that may not run.
  const std::string real = run("input.clickAt", R"({"x":5,"y":5})", Caller::External{});
  EXPECT_TRUE(real.starts_with("real_input_is_zarav: ")) << real;
  EXPECT_TRUE(prepared.empty());
}

// Without a seam only the commands that act on a window's page or picture are prepared; on a core
// without windows the step lets them go on with nothing to report or restore.
TEST_F(ReachStepTest, WithoutASeamOnlyPageCommandsArePrepared) {
  for (const char* name : {"window.capture", "browser.navigate", "input.click"}) EXPECT_TRUE(reach::prepares(name)) << name;
  for (const char* name : {"system.ping", "clipboard.write", "window.list", "tabs.capture"}) {
    EXPECT_FALSE(reach::prepares(name)) << name;
  }
  Value args = json(R"({"text":"hey"})");
  EXPECT_EQ(orvex_engine::block_on(engine_, reach::prepare(*core_, "clipboard.write", Caller::Task{"t1"}, args)),
            reach::Outcome(reach::Proceed{}));
  EXPECT_EQ(run("clipboard.write", R"({"text":"hey"})"), R"({"written":3})");
}

}  // namespace
}  // namespace orvex_desktop::api
