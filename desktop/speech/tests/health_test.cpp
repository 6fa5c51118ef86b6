// The voice session log and health on an injected clock: the bounded ring and the counters, the
// five logs kept, activity changes, the end once, durations, the snapshot's shape, and the
// failure categories in their order.
#include "desktop/speech/health.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "libs/platform/json/write.h"

namespace orvex_speech::health {
namespace {

using std::chrono::milliseconds;
using Code = wake_word::Why::Code;

class HealthTest : public testing::Test {
 protected:
  HealthTest() : clock_(orvex_clock::WallTime(milliseconds(1'700'000'000'000))) {}
  std::uint64_t now() const { return now_ms(clock_); }
  void advance(std::uint64_t ms) { clock_.advance(milliseconds(ms)); }

  static const orvex_json::Array& events(const orvex_json::Value& session) {
    return session.find("events")->as_array();
  }
  static std::uint64_t count(const orvex_json::Value& session, std::string_view key) {
    return *session.find("counts")->find(key)->to_u64();
  }

  orvex_clock::ManualClock clock_;
  VoiceHealth health_;
};

TEST_F(HealthTest, TheRingKeepsTheLast400EventsWhileTheCountersCountEveryRecord) {
  auto log = health_.begin(7, now());
  for (int i = 0; i < 400; ++i) log->turn_started(now() + static_cast<std::uint64_t>(i));
  const orvex_json::Value s = log->snapshot(now());
  ASSERT_EQ(events(s).size(), 400u);
  EXPECT_EQ(*events(s).front().string_at("event"), "turn started") << "the 401st event drops \"started\"";
  EXPECT_EQ(*events(s).front().find("sinceStartMs")->to_u64(), 0u);
  EXPECT_EQ(*events(s).back().find("sinceStartMs")->to_u64(), 399u);
  EXPECT_EQ(count(s, "turnsStarted"), 400u);
  log->heard_mic(1024, now());
  EXPECT_EQ(count(log->snapshot(now()), "micBlocks"), 1u);
  EXPECT_EQ(events(log->snapshot(now())).size(), 400u) << "heard_mic appends no event";
}

TEST_F(HealthTest, ASixthCallDropsTheOldestWhoseHoldersStillRecord) {
  EXPECT_EQ(health_.latest(), nullptr);
  auto first = health_.begin(1, now());
  for (std::uint64_t id = 2; id <= 6; ++id) health_.begin(id, now());
  const orvex_json::Value all = health_.snapshot(now());
  const orvex_json::Array& sessions = all.find("sessions")->as_array();
  ASSERT_EQ(sessions.size(), 5u);
  EXPECT_EQ(*sessions.front().find("session")->to_u64(), 2u);
  EXPECT_EQ(*sessions.back().find("session")->to_u64(), 6u);
  EXPECT_EQ(health_.latest()->session(), 6u);
  first->interrupted(now());
  EXPECT_EQ(count(first->snapshot(now()), "interruptions"), 1u);
  EXPECT_EQ(orvex_json::to_string(*all.find("limits")),
            R"({"micStallMs":6000,"micStartupMs":30000,"turnStallMs":150000,"reconnectBackoffMs":[2000,5000,10000],"maxTurnStalls":3})");
  EXPECT_EQ(*all.find("kept")->to_u64(), 5u);
}

TEST_F(HealthTest, AnActivityChangeIsOneEventHeldFromTheStartOfTheCall) {
  auto log = health_.begin(3, now());
  advance(250);
  log->state(Doing::listening, now());
  log->state(Doing::listening, now());
  advance(40);
  log->state(Doing::hearing, now());
  const orvex_json::Value s = log->snapshot(now());
  ASSERT_EQ(events(s).size(), 3u);
  EXPECT_EQ(orvex_json::to_string(events(s)[1]),
            R"({"at":1700000000250,"sinceStartMs":250,"stage":"session","event":"state","detail":{"from":"","to":"listening","heldMs":250}})");
  EXPECT_EQ(orvex_json::to_string(*events(s)[2].find("detail")), R"({"from":"listening","to":"hearing","heldMs":40})");
  EXPECT_EQ(*s.string_at("state"), "hearing");
}

TEST_F(HealthTest, AnEmptyTranscriptCountsAsEmptyAndStillSaysSo) {
  auto log = health_.begin(4, now());
  log->turn_transcribed(0, 120, now());
  log->turn_transcribed(12, 80, now() + 5);
  const orvex_json::Value s = log->snapshot(now());
  EXPECT_EQ(count(s, "turnsEmpty"), 1u);
  EXPECT_EQ(count(s, "turnsCompleted"), 1u);
  EXPECT_EQ(orvex_json::to_string(*events(s)[1].find("detail")), R"({"chars":0,"tookMs":120})");
  EXPECT_EQ(*events(s)[1].string_at("stage"), "transcription");
  EXPECT_EQ(*s.find("lastTranscriptAt")->to_u64(), now() + 5);
}

TEST_F(HealthTest, TheEndIsKeptOnceAndFixesTheDuration) {
  auto log = health_.begin(5, now());
  EXPECT_TRUE(log->snapshot(now()).find("lastMicAt")->is_null());
  advance(1'000);
  EXPECT_EQ(*log->snapshot(now()).find("durationMs")->to_u64(), 1'000u);
  advance(1'000);
  EXPECT_EQ(*log->snapshot(now()).find("durationMs")->to_u64(), 2'000u) << "it grows until the end";
  log->ended(std::nullopt, now());
  log->ended(EndReason::turns_stuck(3), now() + 500);
  advance(9'000);
  const orvex_json::Value s = log->snapshot(now());
  EXPECT_EQ(*s.find("durationMs")->to_u64(), 2'000u);
  EXPECT_TRUE(s.find("endedBecause")->is_null());
  EXPECT_EQ(*s.find("endedAt")->to_u64(), now() - 9'000);
  ASSERT_EQ(events(s).size(), 2u) << "a second end appends nothing";
  EXPECT_EQ(orvex_json::to_string(*events(s)[1].find("detail")), R"({"because":null,"durationMs":2000})");
  log->spoke(480, now());
  EXPECT_EQ(count(log->snapshot(now()), "clipsSpoken"), 1u) << "an ended log still records";
}

TEST_F(HealthTest, TheSnapshotListsEveryCountAndEventInItsOrder) {
  auto log = health_.begin(9, now());
  log->heard_mic(1024, now() + 1);
  log->queues(900, 100);
  log->queues(300, 4000);
  log->turn_failed(Stage::model, ErrorCategory::timeout, now() + 2);
  log->turn_abandoned(150'000, now() + 3);
  log->wake(Code::no_name, false, true, 40, now() + 4);
  log->speech_failed(ErrorCategory::network, now() + 5);
  log->queue_skipped(3, 5, 900, now() + 6);
  log->reconnecting(2, 6'500, now() + 7);
  log->recovered(7'000, now() + 8);
  log->ended(EndReason::mic_lost_after_attempts(4), now() + 9);
  const std::string text = orvex_json::to_string(log->snapshot(now() + 10));
  EXPECT_EQ(text,
            R"({"session":9,"startedAt":1700000000000,"endedAt":1700000000009,)"
            R"("endedBecause":"the microphone stopped sending audio and did not come back after 4 attempt(s) to reopen it",)"
            R"("durationMs":9,"state":"","lastMicAt":1700000000001,"lastTranscriptAt":null,"lastReplyAudioAt":null,)"
            R"("counts":{"micBlocks":1,"micSamples":1024,"turnsStarted":0,"turnsCompleted":0,"turnsEmpty":0,)"
            R"("turnsFailed":1,"turnsAbandoned":1,"interruptions":0,"clipsSpoken":0,"spokenSamples":0,"clipsFailed":1,)"
            R"("queueSkips":1,"reconnects":1,"recoveries":1,"peakPendingSamples":900,"peakQueuedSamples":4000,)"
            R"("wakePassed":0,"wakeHeld":1},"events":[)"
            R"({"at":1700000000000,"sinceStartMs":0,"stage":"session","event":"started","detail":{}},)"
            R"({"at":1700000000002,"sinceStartMs":2,"stage":"model","event":"turn failed","detail":{"category":"timeout"}},)"
            R"({"at":1700000000003,"sinceStartMs":3,"stage":"session","event":"turn abandoned","detail":{"waitedMs":150000}},)"
            R"({"at":1700000000004,"sinceStartMs":4,"stage":"session","event":"wake","detail":{"verdict":"no_name","passed":false,"bargeIn":true,"clippedMs":40}},)"
            R"({"at":1700000000005,"sinceStartMs":5,"stage":"playback","event":"speech failed","detail":{"category":"network"}},)"
            R"({"at":1700000000006,"sinceStartMs":6,"stage":"playback","event":"queue skipped","detail":{"from":3,"to":5,"stalledMs":900}},)"
            R"({"at":1700000000007,"sinceStartMs":7,"stage":"transport","event":"reconnecting","detail":{"attempt":2,"quietMs":6500}},)"
            R"({"at":1700000000008,"sinceStartMs":8,"stage":"transport","event":"recovered","detail":{"afterMs":7000}},)"
            R"({"at":1700000000009,"sinceStartMs":9,"stage":"session","event":"ended","detail":{"because":"the microphone stopped sending audio and did not come back after 4 attempt(s) to reopen it","durationMs":9}}]})");
}

TEST(EndReasonTest, EachReasonHasItsSentence) {
  EXPECT_EQ(EndReason::mic_lost_for_minutes(2).sentence(),
            "the microphone stopped sending audio and did not come back in 2 minute(s) of trying");
  EXPECT_EQ(EndReason::turns_stuck(3).sentence(),
            "3 turns in a row stopped without answering, so the call is not going to recover on its own");
  EXPECT_EQ(EndReason::mic_stopped().sentence(), "the microphone stopped sending audio");
  EXPECT_EQ(EndReason::listener_crashed().sentence(),
            "the part of Orvex that listens to the call crashed; it is written down under Settings ▸ Diagnostics");
}

TEST(NowTest, AClockBeforeTheEpochReadsZero) {
  orvex_clock::ManualClock before(orvex_clock::WallTime(milliseconds(-5'000)));
  EXPECT_EQ(now_ms(before), 0u);
  orvex_clock::ManualClock after(orvex_clock::WallTime(milliseconds(42)));
  EXPECT_EQ(now_ms(after), 42u);
}

TEST(CategoriseTest, TheListsAreTriedInTheirOrder) {
  struct Case {
    std::string_view code, message, category;
  };
  const Case cases[] = {
      {"request_cancelled", "HTTP 401", "cancelled"},        // the code test comes first
      {"", "Connection cancelled", "network"},               // network before cancelled
      {"", "Invalid API key", "auth"},                       // auth before rejected
      {"", "timed out after 4000 ms", "timeout"},            // not "rejected" for the 400 in 4000
      {"ABORTED", "", "cancelled"},                          // the code in any case
      {"", "Too Many Requests", "overloaded"},
      {"", "model not found (404)", "rejected"},
      {"", "the stream was interrupted", "cancelled"},
      {"", "ТОКЕН EXPIRED", "auth"},                         // Unicode lower case
      {"", "something odd", "internal"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(word(categorise(c.code, c.message)), c.category) << c.code << " / " << c.message;
  }
}

}  // namespace
}  // namespace orvex_speech::health
