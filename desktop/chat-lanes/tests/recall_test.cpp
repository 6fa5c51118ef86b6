#include "desktop/chat-lanes/recall.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/telemetry/latency.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/json.h"

namespace {

namespace recall = orvex_chat_lanes::recall;
namespace latency = orvex_telemetry::latency;
using orvex_testing::FakeLanesCore;

constexpr const char* kTarget = "orvex_chat_lanes::recall";

class RecalledNoteTest : public testing::Test {
 protected:
  // The lines logged under the recall's target since the last call.
  std::vector<std::string> recall_lines() {
    std::vector<std::string> out;
    for (const auto& line : orvex_testing::captured_log().take()) {
      if (line.target == kTarget) out.push_back(line.text);
    }
    return out;
  }

  const orvex_json::Value* recalled_fact() const {
    facts_ = timeline->to_json();
    const orvex_json::Value* facts = facts_.find("facts");
    return facts ? facts->find("recalled") : nullptr;
  }

  void SetUp() override { recall_lines(); }

  orvex_clock::ManualClock clock;
  std::shared_ptr<FakeLanesCore> core = FakeLanesCore::make(clock);
  std::shared_ptr<latency::Timeline> timeline = latency::Timeline::start(false);
  mutable orvex_json::Value facts_;
};

TEST_F(RecalledNoteTest, RecordsFactTraceAndLogLine) {
  const recall::Recalled recalled{"<recalled>\n- Mika likes jazz\n</recalled>", {"Mika", "Ana"}, 3, 41};
  recalled.note(*core, *timeline);

  const orvex_json::Value expected = orvex_testing::json(R"({"subjects":["Mika","Ana"],"notes":3,"tokens":41})");
  const orvex_json::Value* fact = recalled_fact();
  ASSERT_NE(fact, nullptr);
  EXPECT_EQ(*fact, expected);
  EXPECT_EQ(core->traced(), (std::vector<FakeLanesCore::Traced>{{"core", "recall", expected}}));
  EXPECT_EQ(recall_lines(), std::vector<std::string>{"memory: recalled 3 note(s) about Mika, Ana (~41 tokens)"});
}

TEST_F(RecalledNoteTest, EmptyTextRecordsNothingWhateverItsCounts) {
  const recall::Recalled recalled{"", {"Mika"}, 2, 17};
  recalled.note(*core, *timeline);

  EXPECT_EQ(recalled_fact(), nullptr);
  EXPECT_TRUE(core->traced().empty());
  EXPECT_TRUE(recall_lines().empty());
}

}  // namespace
