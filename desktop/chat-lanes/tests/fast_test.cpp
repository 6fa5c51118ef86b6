// The small steps of a fast-lane turn: the heard text's stamp, the coverage notes, and what an
// unusable reply makes of the turn.
#include "desktop/chat-lanes/fast.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/json.h"

namespace orvex_chat_lanes::lanes::fast {
namespace {

namespace stamp = orvex_chat::chat::stamp;
namespace provenance = orvex_desktop_permissions::provenance;
using orvex_json::Value;
using orvex_testing::json;

class FastStepsTest : public ::testing::Test {
 protected:
  FastStepsTest() { orvex_testing::captured_log().take(); }

  // The timeline's facts and marks as its JSON has them.
  Value facts() const { return *timeline_->to_json().find("facts"); }
  std::vector<std::string> warnings() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == "orvex_chat_lanes::lanes::fast" && line.level == orvex_log::Level::warn) {
        out.push_back(line.text);
      }
    }
    return out;
  }

  orvex_clock::ManualClock clock_{orvex_clock::WallTime{} + std::chrono::hours(1)};
  std::shared_ptr<orvex_testing::FakeLanesCore> env_ = orvex_testing::FakeLanesCore::make(clock_);
  std::shared_ptr<orvex_telemetry::latency::Timeline> timeline_ =
      orvex_telemetry::latency::Timeline::started_ms_ago(false, 0, clock_);
};

TEST_F(FastStepsTest, TheHeardStampFollowsTheDoorTheTextCameIn) {
  const provenance::Origin task = provenance::Origin::host(provenance::Surface::Chat);
  struct Case {
    std::uint8_t kind;
    std::string_view text;
    bool voice;
    stamp::Stamp want;
  };
  const Case cases[] = {
      {0, "open the notes", false, stamp::Stamp::person(stamp::Surface::Chat)},
      {0, "open the notes", true, stamp::Stamp::person(stamp::Surface::Voice)},
      {0, kUserDone, true, stamp::Stamp::runtime(task)},
      {0, kUserDoneFinal, true, stamp::Stamp::runtime(task)},
      {0, "<userDone/>", true, stamp::Stamp::person(stamp::Surface::Voice)},  // not the exact text
      {1, "hello", false, stamp::Stamp::command_port()},
      {2, "mail", false,
       stamp::Stamp{.origin = task, .trust = stamp::Trust::Outside, .role = stamp::Role::Notice, .actor = stamp::Actor::Workbench}},
      {3, "t1 finished", false, stamp::Stamp::on_behalf(stamp::Actor::Subagent, task)},
      {7, "t1 finished", false, stamp::Stamp::on_behalf(stamp::Actor::Subagent, task)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + std::string(c.text));
    EXPECT_EQ(heard_stamp(c.kind, c.text, c.voice, task), c.want);
  }
}

TEST_F(FastStepsTest, CoverageIsNotedOnTheFirstAttemptAndTracedWhenItPressesOrLoses) {
  orvex_chat::chat::coverage::Planned planned;
  planned.uncovered_tokens = 41000;
  planned.held_for_coverage = 6;
  planned.observer_backpressure = true;
  planned.lost = orvex_chat::chat::coverage::Range{2, 5};
  const orvex_chat::chat::rolling::Reserve reserve{.instructions = 3000, .retrieval = 1725};

  note_coverage(*env_, *timeline_, planned, reserve, 1);  // the main model's attempt: nothing
  EXPECT_TRUE(env_->traced().empty());
  EXPECT_EQ(facts().find("reserve"), nullptr);

  note_coverage(*env_, *timeline_, planned, reserve, 0);
  const Value noted = facts();
  EXPECT_EQ(*noted.find("historyHeldForCoverage"), Value(6));
  EXPECT_EQ(*noted.find("historyUncoveredTokens"), Value(41000));
  EXPECT_EQ(*noted.find("reserve"), reserve.to_json());
  EXPECT_EQ(*noted.find("observerBackpressure"), Value(true));
  const Value report = json(R"({"uncoveredTokens": 41000, "held": 6, "overflow": [2, 5]})");
  EXPECT_EQ(env_->traced(), (std::vector<orvex_testing::FakeLanesCore::Traced>{
                                {"observer", "backpressure", report}, {"observer", "coverage_overflow", report}}));

  // Neither pressure nor loss: facts only.
  env_ = orvex_testing::FakeLanesCore::make(clock_);
  note_coverage(*env_, *timeline_, orvex_chat::chat::coverage::Planned{}, reserve, 0);
  EXPECT_TRUE(env_->traced().empty());
}

TEST_F(FastStepsTest, AnUnusableReplyAsksTheMainModelOnceAndThenFailsTheTurn) {
  EXPECT_EQ(failed_reply(*env_, *timeline_, "fast-model", 0, "the reply was cut off"), std::nullopt);
  EXPECT_EQ(*facts().find("fastRetried"), Value("the reply was cut off"));
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "lanes: the fast model fast-model failed the protocol (the reply was cut off); asking the "
                            "main model"});

  const std::optional<Value> failed = failed_reply(*env_, *timeline_, "main-model", 1, "the reply did not end in time");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(*failed->find("failed"), Value(true));
  EXPECT_EQ(*failed->find("error"), Value("the model's reply was not usable: the reply did not end in time"));
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "lanes: the main model main-model failed the protocol too (the reply did not end in time); "
                            "the turn failed"});
  // The mark is the conversation's last line.
  EXPECT_NE(env_->chat().transcript().find("[the model's reply was not usable: the reply did not end in time]"),
            std::string::npos)
      << env_->chat().transcript();
  const std::string marks = orvex_json::to_string(timeline_->to_json());
  EXPECT_NE(marks.find(R"("step":1,"mode":"main-model","why":"the reply did not end in time")"), std::string::npos)
      << marks;
}

TEST_F(FastStepsTest, AReplyThatStartedATaskIsKept) {
  keep_started(*timeline_, "fast-model", 0, "the reply was cut off");
  EXPECT_EQ(*facts().find("handoffKept"), Value("the reply was cut off"));
  EXPECT_EQ(warnings(), std::vector<std::string>{
                            "lanes: the reply from fast-model failed (the reply was cut off) after starting a task; "
                            "filed as far as that task and not asked again"});
  const std::string marks = orvex_json::to_string(timeline_->to_json());
  EXPECT_NE(marks.find(R"("kept":true)"), std::string::npos) << marks;
}

}  // namespace
}  // namespace orvex_chat_lanes::lanes::fast
