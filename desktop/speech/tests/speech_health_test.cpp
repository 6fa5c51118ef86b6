// The speech health record on a clock the test moves: turn coverage and its verdict, the rings'
// bounds, the sidecar queue's waits and percentiles, and tickets closed beside a summary on
// several threads.
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/speech_health.h"
#include "libs/platform/json/write.h"

namespace orvex_speech::speech_health {
namespace {

using namespace std::chrono_literals;
using orvex_json::Value;

const Value& at(const Value& v, std::string_view key) {
  const Value* found = v.as_object().find(key);
  EXPECT_NE(found, nullptr) << key;
  static const Value null;
  return found ? *found : null;
}
std::string text(const Value& v) { return orvex_json::to_string(v); }

class SpeechHealthTest : public ::testing::Test {
 protected:
  orvex_clock::ManualClock clock_{orvex_clock::WallTime{} + 1'000'000ms};
  SpeechHealth health_{clock_};
  const Value live() { return at(health_.summary(), "liveTranscript"); }
  const Value lane(std::string_view kind) { return at(at(health_.summary(), "sidecarQueue"), kind); }
};

TEST_F(SpeechHealthTest, WithNoMarksTheSummaryIsEmptyAndHealthy) {
  const Value summary = health_.summary();
  EXPECT_EQ(text(at(summary, "liveTranscript")),
            R"({"turns":0,"coveredTurns":0,"coveredShare":null,"missedEntirely":0,"meanCoverage":null,)"
            R"("bar":"95% of samples on 95% of turns, none missed entirely","latest":[]})");
  EXPECT_TRUE(SpeechHealth::healthy(summary));
  EXPECT_TRUE(SpeechHealth::healthy(Value(orvex_json::Object{})));
  EXPECT_EQ(text(health_.stall_tag()),
            R"({"lastTurnCoverage":null,"lastTurnOutcome":null,"missedEntirely":0,"sttQueueDepth":0,"sttOldestWaitingMs":0})");
}

TEST_F(SpeechHealthTest, CoverageOfTurnsDecidesTheVerdict) {
  struct Case {
    std::uint64_t covered, need;
    const char* share;
    std::uint64_t covered_turns, missed;
    bool healthy;
  } cases[] = {
      {0, 0, "1.0", 1, 0, true},            // nothing needed counts as covered
      {0, 16000, "0.0", 0, 1, false},       // missed entirely
      {15200, 16000, "0.95", 1, 0, true},   // exactly 95% is covered
      {15199, 16000, "0.95", 0, 0, false},  // rounds to 0.95 but is not covered
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.covered) + "/" + std::to_string(c.need));
    SpeechHealth health(clock_);
    health.turn_missed(c.covered, c.need);
    const Value summary = health.summary();
    const Value& l = at(summary, "liveTranscript");
    EXPECT_EQ(text(at(at(l, "latest").as_array()[0], "share")), c.share);
    EXPECT_EQ(at(l, "coveredTurns").to_u64(), c.covered_turns);
    EXPECT_EQ(at(l, "missedEntirely").to_u64(), c.missed);
    EXPECT_EQ(SpeechHealth::healthy(summary), c.healthy);
  }
}

TEST_F(SpeechHealthTest, MarksKeepTheNewestHundredAndShowTheNewestTen) {
  for (std::uint64_t i = 1; i <= 101; ++i) {
    health_.turn_hit(i);
    clock_.advance(1ms);
  }
  const Value l = live();
  EXPECT_EQ(at(l, "turns").to_u64(), 100u);
  const auto& latest = at(l, "latest").as_array();
  ASSERT_EQ(latest.size(), 10u);
  EXPECT_EQ(text(latest[0]), R"({"at":1000100,"covered":101,"need":101,"share":1.0,"outcome":"hit"})");
  EXPECT_EQ(at(latest[9], "need").to_u64(), 92u);
  health_.turn_missed(1, 4);
  EXPECT_EQ(text(health_.stall_tag()),
            R"({"lastTurnCoverage":0.25,"lastTurnOutcome":"miss","missedEntirely":0,"sttQueueDepth":0,"sttOldestWaitingMs":0})");
  EXPECT_EQ(text(at(live(), "coveredShare")), "0.99");
  EXPECT_EQ(text(at(live(), "meanCoverage")), "0.993");
}

TEST_F(SpeechHealthTest, TicketsMeasureWaitAndServiceInTheirLane) {
  Queued first = health_.queued("stt");
  Queued spoken = health_.queued("tts");
  Queued upper = health_.queued("TTS");  // only exactly "tts" is the speaking lane
  EXPECT_EQ(first.id, 1u);
  EXPECT_EQ(spoken.id, 1u);
  EXPECT_EQ(upper.id, 2u);
  clock_.advance(10ms);
  first.start();
  EXPECT_EQ(at(lane("stt"), "depthNow").to_u64(), 2u);
  EXPECT_EQ(at(lane("stt"), "oldestWaitingMs").to_u64(), 10u);
  EXPECT_EQ(at(health_.stall_tag(), "sttOldestWaitingMs").to_u64(), 10u);
  clock_.advance(5ms);
  std::move(first).done(true);
  clock_.advance(15ms);
  std::move(upper).done(false);  // never started: all of it was waiting
  const Value stt = lane("stt");
  EXPECT_EQ(text(stt),
            R"({"depthNow":0,"oldestWaitingMs":0,"requests":2,"failed":1,"waitP50Ms":30,"waitP95Ms":30,)"
            R"("waitMaxMs":30,"serviceP50Ms":5,"serviceP95Ms":5,"last":{"at":1000030,"waitMs":30,"serviceMs":0,"ok":false}})");
  std::move(spoken).done(true);
  EXPECT_EQ(text(lane("tts")),
            R"({"depthNow":0,"oldestWaitingMs":0,"requests":1,"failed":0,"waitP50Ms":30,"waitP95Ms":30,)"
            R"("waitMaxMs":30,"serviceP50Ms":0,"serviceP95Ms":0,"last":{"at":1000030,"waitMs":30,"serviceMs":0,"ok":true}})");
}

TEST_F(SpeechHealthTest, PercentilesAndTheRingOfCompletedRequests) {
  EXPECT_EQ(percentile({}, 0.5), 0u);
  EXPECT_EQ(percentile({30, 10}, 0.5), 30u);  // index round(0.5) = 1
  EXPECT_EQ(percentile({7}, 0.5), 7u);
  EXPECT_EQ(percentile({7}, 0.95), 7u);
  for (int i = 0; i < 201; ++i) {
    Queued t = health_.queued("stt");
    if (i == 0) clock_.advance(50ms);  // the first one's wait leaves with it
    std::move(t).done(true);
  }
  const Value stt = lane("stt");
  EXPECT_EQ(at(stt, "requests").to_u64(), 200u);
  EXPECT_EQ(at(stt, "waitMaxMs").to_u64(), 0u);
}

// Run under TSan by hand: requesters on four threads beside summaries.
TEST_F(SpeechHealthTest, TicketsOpenAndCloseBesideSummaries) {
  orvex_clock::SystemClock system;
  SpeechHealth health(system);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&health, t] {
      for (int i = 0; i < 300; ++i) {
        Queued q = health.queued(t % 2 ? "tts" : "stt");
        q.start();
        std::move(q).done(i % 3 != 0);
        health.turn_hit(1);
      }
    });
  }
  for (int i = 0; i < 50; ++i) (void)health.summary();
  for (auto& th : threads) th.join();
  const Value s = health.summary();
  EXPECT_EQ(at(at(at(s, "sidecarQueue"), "stt"), "depthNow").to_u64(), 0u);
  EXPECT_EQ(at(at(at(s, "sidecarQueue"), "tts"), "requests").to_u64(), 200u);
  EXPECT_EQ(at(at(s, "liveTranscript"), "turns").to_u64(), 100u);
}

}  // namespace
}  // namespace orvex_speech::speech_health
