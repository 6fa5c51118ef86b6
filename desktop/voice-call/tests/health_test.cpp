// The watchdog's decisions on a clock the test moves: the microphone's loss, reconnects, recovery
// and give-up, stuck turns, and the words each action puts in the log, the chat and the page.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/voice-call/health.h"

namespace orvex_voice_call::health {
namespace {

using Timed = std::pair<std::uint64_t, Action>;

// Observes every second from `from` to `to` with the microphone last heard at `last_mic` (0: never),
// and answers the actions with their times.
std::vector<Timed> run(Watchdog& dog, std::uint64_t from, std::uint64_t to, std::uint64_t last_mic) {
  std::vector<Timed> out;
  for (std::uint64_t now = from; now <= to; now += 1'000) {
    if (auto action = dog.observe({.now_ms = now, .last_mic_ms = last_mic})) out.emplace_back(now, *action);
  }
  return out;
}

Action reconnecting(std::uint32_t attempt, std::uint64_t silent) { return {action::Reconnecting{attempt, silent}}; }

TEST(Watchdog, AMicrophoneHeardThenQuietIsReconnectedToldAndGivenUpAfterFiveMinutes) {
  Watchdog dog(0);
  EXPECT_EQ(dog.observe({.now_ms = 6'999, .last_mic_ms = 1'000}), std::nullopt);  // 5,999 ms: fine
  const std::vector<Timed> got = run(dog, 7'000, 400'000, 1'000);
  std::vector<Timed> want = {
      {7'000, reconnecting(1, 6'000)},  // exactly 6,000 ms counts as lost
      {9'000, reconnecting(2, 8'000)},
      {14'000, reconnecting(3, 13'000)},
      {24'000, {action::LostTelling{4, 23'000}}},
  };
  for (std::uint32_t k = 1; 24'000 + 15'000 * k < 307'000; ++k) {
    const std::uint64_t at = 24'000 + 15'000 * k;
    want.emplace_back(at, reconnecting(4 + k, at - 1'000));
  }
  want.emplace_back(309'000, Action{action::GiveUp{{EndReason::Kind::mic_lost_for_minutes, 5}}});
  EXPECT_EQ(got, want);
  EXPECT_EQ(dog.observe({.now_ms = 500'000, .last_mic_ms = 499'999}), std::nullopt);  // gave up: nothing more
}

TEST(Watchdog, AMicrophoneNeverHeardIsTriedThreeTimes) {
  Watchdog dog(10'000);
  const std::vector<Timed> want = {
      {40'000, reconnecting(1, 30'000)},
      {42'000, reconnecting(2, 32'000)},
      {47'000, reconnecting(3, 37'000)},
      {57'000, {action::GiveUp{{EndReason::Kind::mic_lost_after_attempts, 3}}}},
  };
  EXPECT_EQ(run(dog, 10'000, 100'000, 0), want);
}

TEST(Watchdog, RecoveryIsReportedOnceAndStartsTheNextLossAfresh) {
  Watchdog dog(0);
  EXPECT_EQ(dog.observe({.now_ms = 7'000, .last_mic_ms = 1'000}), reconnecting(1, 6'000));
  // Back before the first retry time: recovered, not a second attempt.
  EXPECT_EQ(dog.observe({.now_ms = 8'000, .last_mic_ms = 7'900}), (Action{action::Recovered{1'000}}));
  EXPECT_EQ(dog.observe({.now_ms = 9'000, .last_mic_ms = 8'900}), std::nullopt);
  // The next loss starts at attempt 1 and its 2,000 ms back-off again.
  EXPECT_EQ(dog.observe({.now_ms = 14'900, .last_mic_ms = 8'900}), reconnecting(1, 6'000));
  EXPECT_EQ(dog.observe({.now_ms = 16'899, .last_mic_ms = 8'900}), std::nullopt);
  EXPECT_EQ(dog.observe({.now_ms = 16'900, .last_mic_ms = 8'900}), reconnecting(2, 8'000));

  // Told of the loss: the recovery tells too, once.
  Watchdog told(0);
  run(told, 7'000, 24'000, 1'000);
  EXPECT_EQ(told.observe({.now_ms = 30'000, .last_mic_ms = 29'000}), (Action{action::RecoveredTelling{23'000}}));
  EXPECT_EQ(told.observe({.now_ms = 31'000, .last_mic_ms = 30'000}), std::nullopt);
}

TEST(Watchdog, AStuckTurnIsReportedOnceAndFourInARowGiveUp) {
  Watchdog dog(0);
  auto turn = [&](std::uint64_t start, std::uint64_t now) {
    return dog.observe({.turn_in_flight = true, .turn_start_ms = start, .now_ms = now, .last_mic_ms = now});
  };
  EXPECT_EQ(turn(1'000, 150'999), std::nullopt);
  EXPECT_EQ(turn(1'000, 151'000), (Action{action::TurnStuck{150'000}}));
  EXPECT_EQ(turn(1'000, 400'000), std::nullopt);  // the same turn is not reported again
  // A completed turn starts the count again; completing the stuck turn itself does not.
  dog.turn_completed(1'000);
  EXPECT_EQ(turn(2'000, 152'000), (Action{action::TurnStuck{150'000}}));
  dog.turn_completed(9'999);
  EXPECT_EQ(turn(3'000, 153'000), (Action{action::TurnStuck{150'000}}));
  EXPECT_EQ(turn(4'000, 154'000), (Action{action::TurnStuck{150'000}}));
  EXPECT_EQ(turn(5'000, 155'000), (Action{action::TurnStuck{150'000}}));
  EXPECT_EQ(turn(6'000, 156'000), (Action{action::GiveUp{{EndReason::Kind::turns_stuck, 4}}}));
  EXPECT_EQ(turn(7'000, 999'000), std::nullopt);
}

TEST(Watchdog, TheTurnIsWatchedWhileTheMicrophoneIsLostButNotInTheRoundItRecovers) {
  Watchdog dog(0);
  const auto with_turn = [](std::uint64_t now, std::uint64_t last_mic) {
    return Observation{.turn_in_flight = true, .turn_start_ms = 0, .now_ms = now, .last_mic_ms = last_mic};
  };
  EXPECT_EQ(dog.observe(with_turn(150'000, 144'000)), reconnecting(1, 6'000));
  EXPECT_EQ(dog.observe(with_turn(151'000, 144'000)), (Action{action::TurnStuck{151'000}}));  // retry not due

  Watchdog other(0);
  EXPECT_EQ(other.observe(with_turn(149'000, 143'000)), reconnecting(1, 6'000));
  EXPECT_EQ(other.observe(with_turn(151'000, 150'500)), (Action{action::Recovered{2'000}}));
  EXPECT_EQ(other.observe(with_turn(152'000, 151'500)), (Action{action::TurnStuck{152'000}}));
}

TEST(Watchdog, AClockRunningBackwardsCountsNoSilence) {
  Watchdog dog(50'000);
  EXPECT_EQ(dog.observe({.now_ms = 10'000, .last_mic_ms = 90'000}), std::nullopt);
  EXPECT_EQ(dog.observe({.now_ms = 10'000, .last_mic_ms = 0}), std::nullopt);  // before the start
  EXPECT_EQ(dog.observe({.turn_in_flight = true, .turn_start_ms = 90'000, .now_ms = 20'000, .last_mic_ms = 20'000}),
            std::nullopt);
}

TEST(ActionNotice, EachActionsWords) {
  struct Case {
    Action action;
    Notice notice;
  };
  const Case cases[] = {
      {reconnecting(2, 8'000),
       {"no microphone audio for 8000ms — asking the page to reopen its audio session (attempt 2)", std::nullopt,
        Fault{"transport", true, "The microphone stopped sending audio. Reconnecting (attempt 2)…"}}},
      {{action::Recovered{1'500}}, {"the microphone came back after 1500ms", std::nullopt, std::nullopt}},
      {{action::LostTelling{4, 23'000}},
       {"no microphone audio for 23000ms and the quick reconnects did not bring it back; still trying every 15s",
        "⚠️ The microphone dropped out. I'm still trying to get it back — the call stays up for a few minutes while I do.",
        Fault{"transport", true, "The microphone dropped out. Still trying to get it back…"}}},
      {{action::RecoveredTelling{23'000}},
       {"the microphone came back after 23000ms", "The microphone is back.", std::nullopt}},
      {{action::TurnStuck{150'000}},
       {"the turn in flight has not finished in 150000ms; taking the microphone back so the call can go on",
        "⚠️ That turn stopped without answering, so I have taken the microphone back. Say it again.", std::nullopt}},
      {{action::GiveUp{{EndReason::Kind::mic_lost_for_minutes, 5}}},
       {"giving the call up — the microphone stopped sending audio and did not come back in 5 minute(s) of trying",
        "⚠️ The call stopped: the microphone stopped sending audio and did not come back in 5 minute(s) of trying. "
        "Start it again when you are ready.",
        Fault{"session", false,
              "The call stopped: the microphone stopped sending audio and did not come back in 5 minute(s) of trying."}}},
      {{action::GiveUp{{EndReason::Kind::mic_lost_after_attempts, 3}}},
       {"giving the call up — the microphone stopped sending audio and did not come back after 3 attempt(s) to reopen it",
        "⚠️ The call stopped: the microphone stopped sending audio and did not come back after 3 attempt(s) to reopen "
        "it. Start it again when you are ready.",
        Fault{"session", false,
              "The call stopped: the microphone stopped sending audio and did not come back after 3 attempt(s) to "
              "reopen it."}}},
      {{action::GiveUp{{EndReason::Kind::turns_stuck, 4}}},
       {"giving the call up — 4 turns in a row stopped without answering, so the call is not going to recover on its own",
        "⚠️ The call stopped: 4 turns in a row stopped without answering, so the call is not going to recover on its "
        "own. Start it again when you are ready.",
        Fault{"session", false,
              "The call stopped: 4 turns in a row stopped without answering, so the call is not going to recover on "
              "its own."}}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.action.notice(), c.notice) << c.notice.log;
}

}  // namespace
}  // namespace orvex_voice_call::health
