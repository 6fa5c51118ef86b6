// The playback record of voice calls: the page's reports and what is ignored, the depth
// histogram and its percentiles, the core's replies and clips, the pump's counters, the summary
// line as text, and the calls kept.
#include "desktop/telemetry/voice_playback.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libs/platform/json/write.h"

namespace orvex_telemetry::perf::voice {
namespace {

class PlaybackTest : public testing::Test {
 protected:
  PlaybackTest() : playback_([this] { return now_; }) {}

  std::shared_ptr<PumpCounters> start(std::uint64_t call) {
    auto pump = std::make_shared<PumpCounters>();
    playback_.call_started(call, pump);
    return pump;
  }
  std::string current_page() const {
    return orvex_json::to_string(*playback_.report().find("current")->find("page"));
  }

  std::uint64_t now_ = 1'000;
  Playback playback_;
};

TEST_F(PlaybackTest, OnlyPlaybackReportsDuringACallCount) {
  playback_.page_window(R"({"wmPlayback": 1, "starves": 5})");
  EXPECT_EQ(orvex_json::to_string(playback_.report()), R"({"current":null,"recent":[]})") << "no call in progress";
  start(1);
  playback_.page_window(R"({"wmPlayback": 2, "starves": 5})");
  playback_.page_window(R"({"starves": 5})");
  playback_.page_window(R"({"wmPlayback": "1", "starves": 5})");
  playback_.page_window("not json");
  playback_.page_window("[1]");
  EXPECT_EQ(playback_.current()->windows, 0u);
  playback_.page_window(
      R"({"wmPlayback": 1, "starves": 2, "starvedFrames": 960, "dropped": "x", "played": 48000, "received": 49000,)"
      R"( "trimmed": 24, "target": 2400, "depthBucket": 96, "depth": [0, 3, 1], "other": true})");
  playback_.page_window(R"({"wmPlayback": 1, "starves": -1, "target": 1200})");
  EXPECT_EQ(current_page(),
            R"({"windows":2,"starveEpisodes":2,"starvedMs":20,"droppedMs":0,"trimmedMs":1,"played":48000,)"
            R"("received":49000,"cushionMs":25,"peakCushionMs":50,"depthMs":{"p50":4,"p95":6}})");
}

TEST_F(PlaybackTest, TheDepthHistogramGrowsBucketByBucket) {
  start(1);
  playback_.page_window(R"({"wmPlayback": 1, "depth": [1, 2]})");
  playback_.page_window(R"({"wmPlayback": 1, "depth": [0, 0, 4]})");
  playback_.page_window(R"({"wmPlayback": 1, "depth": [0, 1.5, "x"]})");
  EXPECT_EQ(playback_.current()->depth, (std::vector<std::uint64_t>{1, 2, 4}));
  EXPECT_EQ(current_page().substr(current_page().find("depthMs")), R"(depthMs":{"p50":null,"p95":null}})")
      << "no bucket width yet";
  std::string many = R"({"wmPlayback": 1, "depth": [)";
  for (int i = 0; i < 2000; ++i) many += (i ? ",1" : "1");
  playback_.page_window(many + "]}");
  const auto record = playback_.current();
  ASSERT_EQ(record->depth.size(), kDepthBuckets);
  EXPECT_EQ(record->depth[0], 2u);
  EXPECT_EQ(record->depth[2], 5u);
  EXPECT_EQ(record->depth[1023], 1u);
}

TEST_F(PlaybackTest, PercentilesWalkTheBuckets) {
  CallRecord r;
  EXPECT_EQ(r.depth_percentile(0.5), std::nullopt);
  r.depth = {0, 3, 1};
  EXPECT_EQ(r.depth_percentile(0.5), std::nullopt) << "no bucket width";
  r.depth_bucket = 96;
  EXPECT_EQ(r.depth_percentile(0.5), 4u);
  EXPECT_EQ(r.depth_percentile(0.95), 6u);
  r.depth = {0, 0, 0};
  EXPECT_EQ(r.depth_percentile(0.5), std::nullopt);
  r.depth = {1};
  r.depth_bucket = 24;
  EXPECT_EQ(r.depth_percentile(0.5), 1u) << "half a millisecond rounds up";
}

TEST_F(PlaybackTest, RepliesAndClipsCountWhatTheyCarry) {
  playback_.reply(1, 50, 10);
  playback_.clip(true, 5);
  start(1);
  playback_.reply(2, 0.4F, 12.5F);
  playback_.reply(0, 30.6F, -4);
  playback_.clip(false, -3);
  playback_.clip(true, 7.5F);
  playback_.clip(false, 0.2F);
  const std::string core = orvex_json::to_string(*playback_.report().find("current")->find("core"));
  EXPECT_EQ(core,
            R"({"replies":2,"starvedReplies":1,"starveMsTotal":31,)"
            R"("starveMs":{"n":2,"medianMs":0,"p95Ms":31,"worstMs":31},"reprimes":2,"reprimeMsTotal":13,)"
            R"("clips":3,"deficitClips":2,"deficitMs":{"n":2,"medianMs":0,"p95Ms":8,"worstMs":8},"reprimesArmed":1})");
  for (int i = 0; i < 600; ++i) playback_.reply(0, 1, 0);
  EXPECT_EQ(playback_.current()->core.starve_ms.size(), kCoreQueue);
}

TEST_F(PlaybackTest, TheSummaryLineSaysWhetherTheCallHadGaps) {
  auto pump = start(7);
  playback_.page_window(R"({"wmPlayback": 1, "trimmed": 480, "target": 2400})");
  playback_.reply(3, 0, 40);
  playback_.clip(true, 0);
  pump->record(2, 0);
  auto clean = playback_.call_ended(7);
  ASSERT_TRUE(clean);
  EXPECT_FALSE(clean->degraded) << "trims and re-primes are no gaps";
  EXPECT_EQ(clean->line,
            "voice: call 7 playback clean — page: 0 starve episode(s), 0 ms silent, 0 ms dropped, depth p50 - ms p95 - "
            "ms, cushion 50 ms (peak 50); pump: 1 catch-up(s), 0 ms lost; core: 0 of 1 repl(y|ies) starved, 0 ms dead "
            "air, 3 re-prime(s), worst clip deficit 0 ms — wm.system.perf()[\"voice.playback\"] has the rest");

  pump = start(8);
  playback_.page_window(R"({"wmPlayback": 1, "starves": 1, "starvedFrames": 4800, "dropped": 96, "depthBucket": 96,)"
                        R"( "depth": [0, 3, 1], "target": 960})");
  playback_.page_window(R"({"wmPlayback": 1, "target": 480})");
  playback_.reply(0, 120, 0);
  playback_.clip(false, 12);
  playback_.clip(false, 30.4F);
  pump->record(0, 3);
  EXPECT_EQ(playback_.call_ended(9), std::nullopt) << "another call's end";
  auto gaps = playback_.call_ended(8);
  ASSERT_TRUE(gaps);
  EXPECT_TRUE(gaps->degraded);
  EXPECT_EQ(gaps->line,
            "voice: call 8 playback had audible gaps — page: 1 starve episode(s), 100 ms silent, 2 ms dropped, depth "
            "p50 4 ms p95 6 ms, cushion 10 ms (peak 20); pump: 0 catch-up(s), 60 ms lost; core: 1 of 1 repl(y|ies) "
            "starved, 120 ms dead air, 0 re-prime(s), worst clip deficit 30 ms — wm.system.perf()[\"voice.playback\"] "
            "has the rest");
  EXPECT_EQ(playback_.call_ended(8), std::nullopt) << "ended once";

  for (const auto& [lost, degraded] : {std::pair{0, false}, std::pair{1, true}}) {
    CallRecord r;
    r.pump = std::make_shared<PumpCounters>();
    r.pump->record(0, static_cast<std::uint64_t>(lost));
    EXPECT_EQ(r.degraded(), degraded);
  }
}

TEST_F(PlaybackTest, TheCallReportKeepsItsOrderAndTheLastEightCalls) {
  auto pump = start(1);
  pump->record(2, 1);
  pump->record(1, 0);
  pump->record(0, 0);
  now_ = 5'000;
  start(2);
  const orvex_json::Value report = playback_.report();
  ASSERT_EQ(report.find("recent")->as_array().size(), 1u);
  EXPECT_EQ(orvex_json::to_string(report.find("recent")->as_array()[0]),
            R"({"call":1,"startedMs":1000,"endedMs":5000,"page":{"windows":0,"starveEpisodes":0,"starvedMs":0,)"
            R"("droppedMs":0,"trimmedMs":0,"played":0,"received":0,"cushionMs":0,"peakCushionMs":0,)"
            R"("depthMs":{"p50":null,"p95":null}},"pump":{"catchUps":2,"caughtUpBlocks":3,"resyncs":1,"lostMs":20},)"
            R"("core":{"replies":0,"starvedReplies":0,"starveMsTotal":0,"starveMs":{"n":0,"medianMs":0,"p95Ms":0,"worstMs":0},)"
            R"("reprimes":0,"reprimeMsTotal":0,"clips":0,"deficitClips":0,"deficitMs":{"n":0,"medianMs":0,"p95Ms":0,"worstMs":0},)"
            R"("reprimesArmed":0}})")
      << "a second start archives the first as ended then";
  EXPECT_TRUE(report.find("current")->find("endedMs")->is_null());
  EXPECT_EQ(*report.find("current")->find("startedMs")->to_u64(), 5'000u);
  for (std::uint64_t call = 2; call <= 9; ++call) {
    if (call > 2) start(call);
    ASSERT_TRUE(playback_.call_ended(call));
  }
  const orvex_json::Value after = playback_.report();
  const orvex_json::Array& recent = after.find("recent")->as_array();
  ASSERT_EQ(recent.size(), kRecentCalls);
  EXPECT_EQ(*recent.front().find("call")->to_u64(), 2u) << "the ninth ended call pushed the first out";
  EXPECT_EQ(*recent.back().find("call")->to_u64(), 9u);
  EXPECT_TRUE(playback_.report().find("current")->is_null());
}

TEST(FmtOptTest, ADashForNone) {
  EXPECT_EQ(fmt_opt(std::nullopt), "-");
  EXPECT_EQ(fmt_opt(12), "12");
}

}  // namespace
}  // namespace orvex_telemetry::perf::voice
