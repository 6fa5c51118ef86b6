// The voice-load report over turn records as the latency log keeps them: the verdicts at their
// thresholds, coverage and lost turns, the ratio's rounding against its verdict, the breakdown's
// missing and inverted stages, dispositions, and nearest-rank percentiles.
#include "desktop/telemetry/latency_voice_load.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_telemetry::latency::voice_load {
namespace {

using orvex_json::Value;

struct Turn {
  std::optional<bool> contended = true;
  std::string live = "hit";  // "sttLive"; empty for none
  std::optional<double> share{};
  bool empty = false;
  std::vector<std::pair<std::string, std::uint64_t>> stages = {{"turn.end", 0}, {"stt.done", 100}, {"playback.start", 900}};
  std::string surface = "voice";
  std::string disposition = "answered";
};

Value record(const Turn& t) {
  std::string stages;
  for (const auto& [name, ms] : t.stages) {
    stages += std::string(stages.empty() ? "" : ",") + R"({"stage":")" + name + R"(","atMs":)" + std::to_string(ms) + "}";
  }
  std::string facts = R"("emptyTranscript":)" + std::string(t.empty ? "true" : "false");
  if (!t.live.empty()) facts += R"(,"sttLive":")" + t.live + '"';
  if (t.share) facts += R"(,"sttLiveShare":)" + std::to_string(*t.share);
  if (t.contended) facts += R"(,"contention":{"contended":)" + std::string(*t.contended ? "true" : "false") + "}";
  auto v = orvex_json::read(R"({"surface":")" + t.surface + R"(","disposition":")" + t.disposition + R"(","stages":[)" +
                            stages + R"(],"facts":{)" + facts + "}}");
  EXPECT_TRUE(v.has_value());
  return v.value_or(Value());
}

std::vector<Value> many(std::size_t n, const Turn& t) { return std::vector<Value>(n, record(t)); }

std::string text_at(const Value& report, std::string_view key) {
  const Value* v = report.find(key);
  return v == nullptr ? "(missing)" : orvex_json::to_string(*v);
}

TEST(VoiceLoadTest, NoVoiceTurnsGiveEmptyGroupsAndNoVerdict) {
  const std::vector<Value> records{record(Turn{.surface = "chat"})};
  EXPECT_EQ(orvex_json::to_string(report(records)),
            R"({"contended":{"n":0,"covered95":0,"lost":0,"sttAfterEnd":{"n":0,"p50Ms":null,"p95Ms":null},)"
            R"("firstAudio":{"n":0,"p50Ms":null,"p95Ms":null}},"idle":{"n":0,"covered95":0,"lost":0,)"
            R"("sttAfterEnd":{"n":0,"p50Ms":null,"p95Ms":null},"firstAudio":{"n":0,"p50Ms":null,"p95Ms":null}},)"
            R"("unknown":0,"breakdown":{"stt":{"n":0,"p50Ms":null,"p95Ms":null,"missing":0,"inverted":0},)"
            R"("orchestration":{"n":0,"p50Ms":null,"p95Ms":null,"missing":0,"inverted":0},)"
            R"("modelFirstToken":{"n":0,"p50Ms":null,"p95Ms":null,"missing":0,"inverted":0},)"
            R"("firstSentence":{"n":0,"p50Ms":null,"p95Ms":null,"missing":0,"inverted":0},)"
            R"("ttsFirstAudio":{"n":0,"p50Ms":null,"p95Ms":null,"missing":0,"inverted":0},)"
            R"("playback":{"n":0,"p50Ms":null,"p95Ms":null,"missing":0,"inverted":0},)"
            R"("endOfTurnToFirstAudio":{"n":0,"p50Ms":null,"p95Ms":null,"missing":0,"inverted":0}},)"
            R"("dispositions":{},"firstAudioRatio":null,"ac1":"insufficient","ac2":"insufficient",)"
            R"("needs":{"contendedTurns":30,"idleTurns":5},"note":"AC-1 is at least 95% live coverage on at least )"
            R"(95% of contended turns with none lost; AC-2 is end of turn to first audio (p50) at most 1.5x idle. A )"
            R"(turn is contended when other processes at default priority use half of every core (the resource )"
            R"(sample nearest it)."})");
}

TEST(VoiceLoadTest, LiveCoverageAndLostTurnsDecideTheFirstVerdict) {
  const Turn covered{};
  const Turn short_share{.live = "miss", .share = 0.5};
  struct Case {
    std::string name;
    std::vector<Value> records;
    std::string ac1;
  };
  auto with = [&](std::size_t good, std::size_t n, const Turn& other) {
    std::vector<Value> out = many(good, covered);
    for (std::size_t i = good; i < n; ++i) out.push_back(record(other));
    return out;
  };
  const Case cases[] = {
      {"29 covered", many(29, covered), R"("insufficient")"},
      {"30, one lost", with(29, 30, Turn{.empty = true}), R"("fail")"},
      {"40, 38 covered", with(38, 40, short_share), R"("pass")"},
      {"40, 37 covered", with(37, 40, short_share), R"("fail")"},
      {"40, a miss without a share is not covered", with(37, 40, Turn{.live = "miss"}), R"("fail")"},
      {"30, lost for want of stt.done", with(29, 30, Turn{.stages = {{"turn.end", 0}}}), R"("fail")"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_at(report(c.records), "ac1"), c.ac1) << c.name;

  // An empty transcript is lost even with its "stt.done"; "waited" counts as covered; a share
  // alone, with no "sttLive", is taken as it is.
  EXPECT_TRUE(turn(record(Turn{.empty = true})).lost);
  EXPECT_EQ(turn(record(Turn{.live = "waited"})).coverage, 1.0);
  EXPECT_EQ(turn(record(Turn{.live = "", .share = 0.25})).coverage, 0.25);
  EXPECT_EQ(turn(record(Turn{.live = "other"})).coverage, std::nullopt);
  EXPECT_EQ(turn(record(Turn{.live = "miss"})).coverage, 0.0);
}

TEST(VoiceLoadTest, TheSecondVerdictUsesTheUnroundedRatio) {
  auto world = [](std::uint64_t contended_ms, std::uint64_t idle_ms, std::size_t idle_n) {
    std::vector<Value> out =
        many(30, Turn{.stages = {{"turn.end", 0}, {"stt.done", 10}, {"playback.start", contended_ms}}});
    for (const Value& v :
         many(idle_n, Turn{.contended = false, .stages = {{"turn.end", 0}, {"stt.done", 10}, {"playback.start", idle_ms}}})) {
      out.push_back(v);
    }
    out.push_back(record(Turn{.contended = std::nullopt}));
    return report(out);
  };
  const Value pass = world(1200, 800, 5);
  EXPECT_EQ(text_at(pass, "firstAudioRatio"), "1.5");
  EXPECT_EQ(text_at(pass, "ac2"), R"("pass")");
  EXPECT_EQ(text_at(pass, "unknown"), "1");
  const Value fail = world(1201, 800, 5);
  EXPECT_EQ(text_at(fail, "firstAudioRatio"), "1.5");
  EXPECT_EQ(text_at(fail, "ac2"), R"("fail")");
  const Value few_idle = world(1200, 800, 4);
  EXPECT_EQ(text_at(few_idle, "firstAudioRatio"), "1.5") << "shown even when too few turns judge it";
  EXPECT_EQ(text_at(few_idle, "ac2"), R"("insufficient")");
  const Value idle_zero = world(1200, 0, 5);
  EXPECT_EQ(text_at(idle_zero, "firstAudioRatio"), "null");
  EXPECT_EQ(text_at(idle_zero, "ac2"), R"("insufficient")");
}

TEST(VoiceLoadTest, TheBreakdownCountsMissingAndInvertedStagesAndDispositionsInOrder) {
  const std::vector<Value> records{
      record(Turn{.stages = {{"tts.request", 500}, {"tts.firstAudio", 450}}, .disposition = "stopped"}),
      record(Turn{.stages = {{"tts.request", 500}, {"tts.firstAudio", 530}}}),
      record(Turn{.stages = {{"turn.end", 0}}, .disposition = "stopped"}),
  };
  const Value out = report(records);
  const Value* rows = out.find("breakdown");
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(text_at(*rows, "ttsFirstAudio"), R"({"n":1,"p50Ms":30,"p95Ms":30,"missing":1,"inverted":1})");
  EXPECT_EQ(text_at(out, "dispositions"), R"({"stopped":2,"answered":1})");

  // A stage whose time is not a non-negative integer counts as missing.
  auto odd = orvex_json::read(R"({"surface":"voice","stages":[{"stage":"turn.end","atMs":1.5},)"
                              R"({"stage":"stt.done","atMs":9},{"stage":"turn.end","atMs":0}]})");
  ASSERT_TRUE(odd.has_value());
  EXPECT_EQ(at(*odd, "turn.end"), std::nullopt) << "the first element with the name decides";
  EXPECT_EQ(text_at(*report(std::vector<Value>{*odd}).find("breakdown"), "stt"),
            R"({"n":0,"p50Ms":null,"p95Ms":null,"missing":1,"inverted":0})");
  EXPECT_EQ(text_at(report(std::vector<Value>{*odd}), "dispositions"), R"({"unknown":1})");
}

TEST(VoiceLoadTest, PercentilesAreNearestRank) {
  EXPECT_EQ(orvex_json::to_string(dist({40, 10, 30, 20})), R"({"n":4,"p50Ms":20,"p95Ms":40})");
  EXPECT_EQ(orvex_json::to_string(dist({7})), R"({"n":1,"p50Ms":7,"p95Ms":7})");
}

}  // namespace
}  // namespace orvex_telemetry::latency::voice_load
