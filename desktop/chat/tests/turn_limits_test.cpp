#include "desktop/chat/turn_limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "desktop/chat/tests/settings_probe.h"
#include "desktop/settings/settings.h"
#include "desktop/settings/store.h"
#include "libs/platform/clock/clock.h"
#include "libs/testing/captured_log.h"
#include "desktop/chat/testing/fake_chat_core.h"
#include "libs/testing/files.h"
#include "libs/testing/json.h"

namespace orvex_chat::chat::turn_limits {
namespace {

using orvex_json::Value;
using orvex_testing::FakeChatCore;
using orvex_testing::json;

class TurnLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A task limit other than the default, so that keeping it shows.
    ASSERT_TRUE(core_->settings().update([](auto& s) { s.turn_limits.subagent_turns = 100; }));
    orvex_testing::captured_log().take();
  }

  orvex_chat::testing::FileState file() const { return orvex_chat::testing::file_state(core_->settings().path()); }

  orvex_clock::ManualClock clock_;
  std::shared_ptr<FakeChatCore> core_ = FakeChatCore::make(clock_);
};

TEST_F(TurnLimitsTest, SetChangesOneLimitKeepsTheOtherAndLogs) {
  auto answer = set(*core_, json(R"({"assistantTurns": 12})"));

  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json(R"({"assistantTurns": 12, "subagentTurns": 100, "min": 1, "max": 500,
                              "defaults": {"assistantTurns": 8, "subagentTurns": 64}})"));
  EXPECT_EQ(get(*core_), *answer);
  const auto lines = orvex_testing::captured_log().take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, orvex_log::Level::info);
  EXPECT_EQ(lines[0].target, "orvex_chat::chat::turn_limits");
  EXPECT_EQ(lines[0].text, "chat: turn limits now 12 per request, 100 per task");
  auto saved = orvex_json::read(file().bytes);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved->find("turnLimits"), json(R"({"assistantTurns": 12, "subagentTurns": 100})"));
}

TEST_F(TurnLimitsTest, MissingArgumentsChangeNothing) {
  auto answer = set(*core_, Value());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer->find("assistantTurns"), Value(8));
  EXPECT_EQ(*answer->find("subagentTurns"), Value(100));
}

struct Refusal {
  std::string args;
  std::string message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.args; }

class TurnLimitsRefusalTest : public TurnLimitsTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(TurnLimitsRefusalTest, IsInvalidArgsAndSavesAndLogsNothing) {
  const orvex_chat::testing::FileState before = file();

  auto answer = set(*core_, json(GetParam().args));

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "invalid_args");
  EXPECT_EQ(answer.error().message, GetParam().message);
  EXPECT_EQ(file(), before);
  EXPECT_EQ(core_->settings().get()->turn_limits.assistant_turns, 8u);
  EXPECT_TRUE(orvex_testing::captured_log().take().empty());
}

INSTANTIATE_TEST_SUITE_P(
    TurnLimits, TurnLimitsRefusalTest,
    ::testing::Values(Refusal{R"({"assistantTurns": 0})",
                              "assistantTurns must be a whole number of turns from 1 to 500; 0 was not saved"},
                      Refusal{R"({"assistantTurns": 12, "subagentTurns": 501})",
                              "subagentTurns must be a whole number of turns from 1 to 500; 501 was not saved"},
                      Refusal{R"({"assistantTurns": 2.5})",
                              "assistantTurns must be a whole number of turns from 1 to 500; 2.5 was not saved"},
                      Refusal{R"({"tasks": 3})", R"("tasks" is not a turn limit; use assistantTurns or subagentTurns)"},
                      Refusal{R"([12])", "expected { assistantTurns?, subagentTurns? }"}));

TEST_F(TurnLimitsTest, FailedSaveIsTheStoresErrorAndLogsNothing) {
  std::filesystem::remove(core_->settings().path());
  orvex_testing::write_file(core_->settings().path() / "keep", "x");

  auto answer = set(*core_, json(R"({"assistantTurns": 12})"));

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "internal");
  EXPECT_EQ(core_->settings().get()->turn_limits.assistant_turns, 8u);
  EXPECT_TRUE(orvex_testing::captured_log().take().empty());
}

}  // namespace
}  // namespace orvex_chat::chat::turn_limits
