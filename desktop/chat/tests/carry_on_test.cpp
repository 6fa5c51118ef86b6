#include "desktop/chat/carry_on.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/chat/chat.h"
#include "desktop/chat/turn.h"
#include "desktop/telemetry/latency.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/chat/testing/fake_chat_core.h"

namespace orvex_chat::chat::turn {
namespace {

using namespace std::chrono_literals;
using orvex_testing::eventually;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_chat::chat::turn";
constexpr std::string_view kCancelled = "voice: carry-on cancelled — a new turn arrived (reset)";

TEST(CarryOnWindow, FromTheStoredWait) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const struct {
    double seconds;
    std::uint64_t want;
  } cases[] = {
      {3.0, 3000},
      {2.5, 2500},
      {0.0015, 1},  // truncated toward zero
      {0.0, 0},
      {-4.0, 0},
      {std::nan(""), 0},
      {-std::numeric_limits<double>::infinity(), 0},
      {1.8e16, 18'000'000'000'000'000'000u},
      {1.9e16, kMax},  // beyond the type
      {std::numeric_limits<double>::infinity(), kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(carry_on_window(c.seconds), c.want) << c.seconds;
}

// One person turn as the handler saw it.
struct Heard {
  std::string text;
  stamp::Entry entry;
  bool voice;
  std::string timeline;  // its id
  bool voice_timeline;
};

// The person-turn handler of these tests: notes every turn and answers at once, with the error
// when one is set.
class Turns {
 public:
  std::vector<Heard> heard() const {
    std::lock_guard lock(mu_);
    return heard_;
  }
  void fail_with(ApiError error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
  }

  TurnResult take(Heard heard) {
    std::lock_guard lock(mu_);
    heard_.push_back(std::move(heard));
    if (error_) return std::unexpected(*error_);
    return orvex_json::Value(orvex_json::Object{{"steps", 1}});
  }

 private:
  mutable std::mutex mu_;
  std::vector<Heard> heard_;
  std::optional<ApiError> error_;
};

orvex_engine::Task<TurnResult> answer(std::shared_ptr<Turns> turns, std::string text, stamp::Entry entry, bool voice,
                                      std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
  co_return turns->take(Heard{std::move(text), entry, voice, timeline->id(), timeline->voice()});
}

class CarryOnTest : public ::testing::Test {
 protected:
  void SetUp() override { orvex_testing::captured_log().take(); }

  void install() {
    core->chat().set_person_turn(std::make_shared<const PersonTurn>(
        [turns = turns](std::shared_ptr<core::ChatCore>, std::string text, stamp::Entry entry, bool voice,
                        std::shared_ptr<orvex_telemetry::latency::Timeline> timeline) {
          return answer(turns, std::move(text), entry, voice, std::move(timeline));
        }));
  }

  // The voice lines of the carry-on logged since the last look, with their level.
  std::vector<std::pair<orvex_log::Level, std::string>> lines() {
    std::vector<std::pair<orvex_log::Level, std::string>> out;
    for (orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
      if (line.target == kTarget && line.text.starts_with("voice:")) out.emplace_back(line.level, std::move(line.text));
    }
    return out;
  }

  // A carry-on on the conversation as it stands, sleeping until the test moves the clock.
  orvex_engine::JoinHandle<void> start(std::uint64_t window) {
    return orvex_engine::spawn(engine, carry_on(core, core->chat().len(), window));
  }
  void wait_asleep() { ASSERT_TRUE(eventually([&] { return clock.alarms() == 1; })); }

  orvex_clock::ManualClock clock{orvex_clock::WallTime{} + std::chrono::seconds(1'800'000'000)};
  std::shared_ptr<orvex_testing::FakeChatCore> core = orvex_testing::FakeChatCore::make(clock);
  std::shared_ptr<Turns> turns = std::make_shared<Turns>();
  orvex_engine::Engine engine{2};
};

TEST_F(CarryOnTest, SleepsAtLeast100msThenFires) {
  install();
  core->voice_call(true);
  clock.advance(2950ms);

  orvex_engine::JoinHandle<void> running = start(3000);
  wait_asleep();
  clock.advance(50ms);  // 50 ms would have closed the window: it sleeps 100
  EXPECT_EQ(clock.alarms(), 1u);
  EXPECT_TRUE(turns->heard().empty());
  clock.advance(50ms);
  running.get();

  const std::vector<Heard> heard = turns->heard();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].text, "<userDone />");
  EXPECT_EQ(heard[0].entry, stamp::Entry::Person);
  EXPECT_TRUE(heard[0].voice);
  EXPECT_TRUE(heard[0].voice_timeline);
  EXPECT_EQ(lines(), (std::vector<std::pair<orvex_log::Level, std::string>>{
                         {orvex_log::Level::info, "voice: carry-on — 3050ms silent (window 3000ms), attempt 1 of 3"}}));
  EXPECT_EQ(core->voice_carried(), 1u);
  // The turn was filed like any other.
  const orvex_json::Array filed = core->latency().recent(1);
  ASSERT_EQ(filed.size(), 1u);
  EXPECT_EQ(filed[0].find("id")->as_string(), heard[0].timeline);
}

TEST_F(CarryOnTest, AMessageWhileAsleepCancelsIt) {
  install();
  core->voice_call(true);
  orvex_engine::JoinHandle<void> running = start(3000);
  wait_asleep();
  core->chat().push_stamped(rurodi_model::model::UserMessage{"and the other one"},
                            stamp::Stamp::person(stamp::Surface::Voice));
  clock.advance(3000ms);
  running.get();

  EXPECT_TRUE(turns->heard().empty());
  EXPECT_EQ(core->voice_carried(), 0u);
  EXPECT_EQ(lines(), (std::vector<std::pair<orvex_log::Level, std::string>>{
                         {orvex_log::Level::info, std::string(kCancelled)}}));
}

TEST_F(CarryOnTest, WithoutACallItEndsQuietly) {
  install();
  start(0).get();  // no call up at all

  core->voice_call(true);
  orvex_engine::JoinHandle<void> running = start(3000);
  wait_asleep();
  core->voice_call(false);  // the call ends while it sleeps
  clock.advance(3000ms);
  running.get();

  EXPECT_TRUE(turns->heard().empty());
  EXPECT_TRUE(lines().empty());
  EXPECT_TRUE(core->latency().recent(1).empty());
}

TEST_F(CarryOnTest, AttemptsInARowTurnFinalAfterTheSecond) {
  install();
  core->voice_call(true);
  for (int i = 0; i < 4; ++i) start(0).get();  // a window of 0 fires on the first look

  std::vector<std::string> texts;
  for (const Heard& heard : turns->heard()) texts.push_back(heard.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"<userDone />", "<userDone />", "<userDone final=\"true\" />",
                                             "<userDone final=\"true\" />"}));
  std::vector<std::string> logged;
  for (auto& [level, text] : lines()) logged.push_back(std::move(text));
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "voice: carry-on — 0ms silent (window 0ms), attempt 1 of 3",
                        "voice: carry-on — 0ms silent (window 0ms), attempt 2 of 3",
                        "voice: carry-on — 0ms silent (window 0ms), attempt 3 of 3 (final)",
                        "voice: carry-on — 0ms silent (window 0ms), attempt 4 of 3 (final)",
                    }));
}

TEST_F(CarryOnTest, AFailedTurnIsLogged) {
  const struct {
    bool installed;
    std::optional<ApiError> error;
    std::string want;
  } cases[] = {
      {false, std::nullopt,
       "voice: carry-on failed: no turn handler is installed: the chat lanes have not started"},
      {true, ApiError("internal", "the model went away"), "voice: carry-on failed: the model went away"},
  };
  core->voice_call(true);
  for (const auto& c : cases) {
    if (c.installed) install();
    if (c.error) turns->fail_with(*c.error);
    lines();
    start(0).get();
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 2u) << c.want;
    EXPECT_EQ(logged[1], std::make_pair(orvex_log::Level::warn, c.want));
  }
}

// Scheduling reads the wait from the settings and the length now, and runs on the calling
// task's engine.
TEST_F(CarryOnTest, ScheduleUsesTheSettingsWait) {
  install();
  ASSERT_TRUE(core->settings().update([](orvex_settings::settings::Settings& s) { s.voice.wait_seconds = 2.5; }));
  core->voice_call(true);
  clock.advance(2000ms);
  orvex_engine::block_on(engine, [](std::shared_ptr<core::ChatCore> chat_core) -> orvex_engine::Task<void> {
    schedule_carry_on(std::move(chat_core));
    co_return;
  }(core));
  wait_asleep();
  clock.advance(500ms);
  ASSERT_TRUE(eventually([&] { return !turns->heard().empty(); }));
  EXPECT_EQ(turns->heard()[0].text, "<userDone />");
  const auto logged = lines();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged[0].second, "voice: carry-on — 2500ms silent (window 2500ms), attempt 1 of 3");
}

}  // namespace
}  // namespace orvex_chat::chat::turn
