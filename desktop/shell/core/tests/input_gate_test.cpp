// The consent gate of input on a real core over a temporary profile: who is refused before
// anyone is asked, which commands and modes the gate stands before, and a task that holds a
// stored grant of real input going through. The quiet commands never reach it.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/computer-use/input/poster.h"
#include "desktop/computer-use/seams/leaves.h"
#include "desktop/consent/grants.h"
#include "desktop/shell/core/input_commands.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "desktop/computer-use/testing/recording_poster.h"

namespace orvex_desktop::api {
namespace {

namespace platform = orvex_computer_use::input::platform;
using orvex_wm_types::caller::Caller;

class InputGateTest : public testing::CoreCommandsTest {
 protected:
  InputGateTest() : CoreCommandsTest("orvex-input-gate") {}
  ~InputGateTest() override { platform::real_input(*core_).set_poster(nullptr); }

  // The gate's refusal as "code: message", or "runs".
  std::string gate(Caller caller, std::string name, std::string_view args = "{}") {
    std::optional<orvex_wm_types::error::ApiError> refused = orvex_engine::block_on(
        engine_, input_commands::gate(core_, std::move(caller), std::move(name), orvex_testing::json(args)));
    return refused ? refused->code + ": " + refused->message : "runs";
  }
};

TEST_F(InputGateTest, CallersOtherThanTheAssistantAreRefusedBeforeAnyoneIsAsked) {
  struct Case {
    Caller caller;
    std::string name;
    std::string_view args;
  };
  const std::vector<Case> cases = {
      {Caller::External{}, "input.moveTo", R"({"x":1,"y":1})"},
      {Caller::External{}, "input.clickAt", R"({"x":"not even a number"})"},
      {Caller::Package{"notes"}, "input.click", R"({"windowId":"p1","mode":"HARD"})"},
      {Caller::Console{}, "input.type", R"({"text":"hi","mode":"hard"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.address() + " " + c.name);
    EXPECT_TRUE(gate(c.caller, c.name, c.args).starts_with("real_input_is_zarav: ")) << gate(c.caller, c.name, c.args);
  }
  EXPECT_TRUE(core_->consent_state().security->snapshot().empty());
}

// Light and seat input, the default mode light, and names that are no acting input command pass
// without a word; with the default hard, the semantic commands stand before the gate too.
TEST_F(InputGateTest, OnlyRealInputIsGated) {
  for (std::string_view name : {"input.click", "input.controlPoint", "input.key", "input.status", "input.setMode",
                                "input.keys", "window.list"}) {
    EXPECT_EQ(gate(Caller::External{}, std::string(name), R"({"mode":"fast"})"), "runs") << name;
  }
  EXPECT_EQ(run("input.setMode", R"({"mode":"hard"})"), R"({"mode":"hard"})");
  for (std::string_view name : {"input.controlPoint", "input.dragWindowTo", "input.scroll"}) {
    EXPECT_TRUE(gate(Caller::External{}, std::string(name)).starts_with("real_input_is_zarav")) << name;
  }
  EXPECT_EQ(gate(Caller::External{}, "input.drag", R"({"mode":"seat"})"), "runs");
  EXPECT_EQ(gate(Caller::External{}, "input.mode"), "runs");
}

// Every input command through the dispatcher under a hard default: the quiet ones answer without
// asking, light input runs without asking, real input from callers other than the assistant is
// refused before any card, and the records decode the arguments ("x" is required).
TEST_F(InputGateTest, TheDispatcherAnswersEveryInputCommand) {
  EXPECT_EQ(run("input.setMode", R"({"mode":"hard"})"), R"({"mode":"hard"})");
  struct Case {
    Caller caller;
    std::string name;
    std::string args;
    std::string answer;  // the answer's beginning
  };
  const std::vector<Case> cases = {
      {Caller::Console{}, "input.setMode", R"({"mode":"medium"})", R"(invalid_args: mode is "light" or "hard")"},
      {Caller::External{}, "input.cursor", "{}", R"({"visible":true})"},
      {Caller::Console{}, "input.setCursor", R"({"visible":"no"})", "invalid_args: visible is true or false"},
      {Caller::Console{}, "input.clickAt", R"({"x":1,"y":1})", "real_input_is_zarav: "},
      {Caller::Package{"notes"}, "input.clickAt", R"({"x":1,"y":1})", "real_input_is_zarav: "},
      {Caller::External{}, "input.clickAt", R"({"x":1,"y":1})", "real_input_is_zarav: "},
      {Caller::External{}, "input.controlPoint", R"({"windowId":"w1","control":"close"})", "real_input_is_zarav: "},
      {Caller::External{}, "input.type", R"({"text":"hi","mode":"light"})",
       "no_focused_window: no window has focus to deliver into"},
      {Caller::External{}, "input.click", R"({"windowId":"w1","y":1,"mode":"light"})", "invalid_args: "},
      {Caller::External{}, "input.click", R"({"windowId":"w1","x":1,"y":1,"mode":"light","button":"side"})",
       R"(invalid_args: unknown button "side" (left | right | middle))"},
      {Caller::External{}, "input.scroll", R"({"windowId":"w1","x":1,"y":1,"mode":"light"})",
       "invalid_args: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.caller.address() + " " + c.name + " " + c.args);
    const std::string answer = run(c.name, c.args, c.caller);
    EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
  }
  EXPECT_TRUE(core_->consent_state().security->snapshot().empty());
}

TEST_F(InputGateTest, ATaskHoldingAGrantOfRealInputGoesThrough) {
  if (dynamic_cast<orvex_computer_use::seams::NoLeaves*>(orvex_computer_use::seams::leaves(*core_).get()) != nullptr) {
    GTEST_SKIP() << "this core does not serve the computer-use leaves yet";
  }
  platform::real_input(*core_).set_poster(std::make_shared<orvex_testing::RecordingPoster>());
  core_->consent_state().grants.record_literal_grant(orvex_desktop_permissions::PermissionScope::Session, "input",
                                                     "synthetic keyboard & mouse for Ruza", "system", std::nullopt);
  EXPECT_EQ(gate(Caller::Task{"t1"}, "input.moveTo", R"({"x":1,"y":1})"), "runs");
  EXPECT_EQ(gate(Caller::System{}, "input.click", R"({"windowId":"p1","mode":"hard"})"), "runs");
  EXPECT_TRUE(core_->consent_state().security->snapshot().empty());
}

}  // namespace
}  // namespace orvex_desktop::api
