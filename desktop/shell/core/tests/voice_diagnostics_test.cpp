// The voice diagnostics commands through the real dispatcher of a real core in a temporary
// profile: the health of the calls, also kept as a private file beside the log, the wake log's
// limits and flags, the diagnosis without the on-device program, and what the system's own
// diagnosis and stall records tell of speech.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop/settings/store.h"
#include "desktop/shell/core/tests/core_commands.h"
#include "desktop/speech/health.h"
#include "desktop/speech/speech_health.h"
#include "desktop/speech/wake_log.h"
#include "desktop/telemetry/frames.h"
#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/json/read.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_desktop::api {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

constexpr std::string_view kLimits =
    R"("kept":5,"limits":{"micStallMs":6000,"micStartupMs":30000,"turnStallMs":150000,)"
    R"("reconnectBackoffMs":[2000,5000,10000],"maxTurnStalls":3})";

class VoiceDiagnosticsTest : public testing::CoreCommandsTest {
 protected:
  // Blank, the log's, the wake log's and the capture's variables read as unset; being there
  // before the core starts, a test that sets them later replaces them instead of adding them.
  VoiceDiagnosticsTest()
      : CoreCommandsTest("orvex-voice-diagnostics", [](const testing::TempProfile& profile) {
          return orvex_testing::SetEnv::Values{{"VAVOVEZ_ER_LOG", ""},
                                               {"ORVEX_WAKE_LOG_WORDS", ""},
                                               {"ORVEX_VOICE_CAPTURE", ""},
                                               {"ORVEX_STT_SIDECAR", (profile.dir.path() / "no-sidecar").string()}};
        }) {}
  fs::path health_file() const { return profile_.dir.path() / ".orvex-desktop" / "voice-health.json"; }
};

TEST_F(VoiceDiagnosticsTest, TheHealthIsAnsweredAndKeptBesideTheLogOnlyWhenAsked) {
  EXPECT_EQ(run("voice.health"), R"({"sessions":[],)" + std::string(kLimits) + "}");
  auto call = core_->voice_health()->begin(41, orvex_speech::health::now_ms());
  call->turn_started(orvex_speech::health::now_ms());
  const std::string path_key = R"("path":)" + orvex_json::to_string(Value(health_file().string()));

  EXPECT_EQ(run("voice.health", R"({"write": "yes"})").find(R"("path")"), std::string::npos);
  EXPECT_FALSE(fs::exists(health_file())) << "a write that does not decode writes nothing";
  const Value first = orvex_testing::json(run("voice.health", R"({"write": true})"));
  ASSERT_TRUE(first.is_object()) << orvex_json::to_string(first);
  EXPECT_EQ(*first.find("path"), Value(health_file().string()));
  EXPECT_EQ(*first.find("sessions")->as_array()[0].find("session")->to_u64(), 41u);
  struct stat st{};
  ASSERT_EQ(::stat(health_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  call->interrupted(orvex_speech::health::now_ms());
  const std::string second = run("voice.health", R"({"write": true})");
  EXPECT_NE(second.find(path_key), std::string::npos) << second;
  // The file holds the answer without its path, pretty-printed.
  Value answer = orvex_testing::json(second);
  answer.as_object().erase("path");
  const std::string kept = orvex_testing::read_file(health_file());
  EXPECT_EQ(kept, orvex_json::to_pretty_string(answer));
  EXPECT_NE(kept.find("\n  \"sessions\": ["), std::string::npos);
  EXPECT_EQ(run("voice.health", R"({"write": false})").find(R"("path")"), std::string::npos);

  orvex_testing::write_file(profile_.dir.path() / "plain", "x");
  ::setenv("VAVOVEZ_ER_LOG", (profile_.dir.path() / "plain" / "orvex.log").c_str(), 1);
  EXPECT_EQ(run("voice.health", R"({"write": true})"), "internal: voice health: Not a directory");
}

TEST_F(VoiceDiagnosticsTest, TheWakeLogAnswersItsNewestRecordsWithinItsLimits) {
  for (int i = 1; i <= 210; ++i) orvex_speech::wake_log::push(Value(orvex_json::Object{{"n", i}}));
  const auto records = [&](std::string_view args) {
    const Value answer = orvex_testing::json(run("voice.wakeLog", args));
    const orvex_json::Array& list = answer.find("records")->as_array();
    return std::pair{list.size(), list.empty() ? 0 : *list.back().find("n")->to_u64()};
  };
  EXPECT_EQ(records(R"({"limit": 0})"), (std::pair<std::size_t, std::uint64_t>{1, 210}));
  EXPECT_EQ(records(R"({"limit": 500})").first, 200u);
  EXPECT_EQ(records(R"({"limit": "10"})").first, 50u);
  EXPECT_EQ(records("{}").first, 50u);
  EXPECT_EQ(records(R"({"limit": 7})").first, 7u);
  const Value first = orvex_testing::json(run("voice.wakeLog", R"({"limit": 1})"));
  EXPECT_EQ(orvex_json::to_string(first),
            R"({"records":[{"n":210}],"kept":200,"wordsHashed":true,"captureDir":null,"wake":""})");

  ::setenv("ORVEX_WAKE_LOG_WORDS", "1", 1);
  ::setenv("ORVEX_VOICE_CAPTURE", "/tmp/turns", 1);
  const Value env = orvex_testing::json(run("voice.wakeLog", R"({"limit": 1})"));
  EXPECT_EQ(*env.find("wordsHashed"), Value(false));
  EXPECT_EQ(*env.find("captureDir"), Value("/tmp/turns"));
  ::setenv("ORVEX_WAKE_LOG_WORDS", "", 1);
  auto saved = core_->settings_store().update([](orvex_settings::settings::Settings& s) { s.voice.wake.log_words = true; });
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(*orvex_testing::json(run("voice.wakeLog", "{}")).find("wordsHashed"), Value(false)) << "the setting keeps words";
}

TEST_F(VoiceDiagnosticsTest, TheDiagnosisWithoutTheProgramSaysWhatIsMissing) {
  const fs::path missing = profile_.dir.path() / "no-sidecar";
  const Value answer = orvex_testing::json(run("voice.diagnose"));
  ASSERT_TRUE(answer.is_object()) << orvex_json::to_string(answer);
  EXPECT_EQ(*answer.find("transport"), Value("webview"));
  const Value& stt = *answer.find("stt");
  EXPECT_EQ(*stt.find("selected"), Value("openai"));
  EXPECT_EQ(*stt.find("sidecarInstalled"), Value(false));
  EXPECT_EQ(*stt.find("sidecarPath"), Value(missing.string()));
  EXPECT_EQ(*stt.find("modelPresent"), Value(false));
  EXPECT_EQ(*answer.find("tts")->find("selected"), Value("openai"));
  EXPECT_EQ(*answer.find("probe"), Value("the on-device speech engine is not installed (looked for it at " +
                                         missing.string() + "). Reinstall Orvex, or run make in a source checkout."));
  auto local = core_->settings_store().update([](orvex_settings::settings::Settings& s) { s.voice.local_stt = true; });
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(*orvex_testing::json(run("voice.diagnose")).find("stt")->find("selected"), Value("local"));
}

// The latency report shows 20 turns unless asked for more, and never more than the 64 the log
// keeps; its spreads are over the turns it shows, newest first, by surface.
TEST_F(VoiceDiagnosticsTest, TheLatencyReportShowsTwentyTurnsOrTheLimitUpToSixtyFour) {
  for (int i = 0; i < 70; ++i) {
    auto turn = orvex_telemetry::latency::Timeline::start(i % 2 == 0);
    turn->mark("model.firstToken");
    core_->latency().record(std::move(turn));
  }
  const auto turns = [&](std::string_view args) {
    const Value answer = orvex_testing::json(run("system.latency", args));
    return std::pair{answer.find("turns")->as_array().size(),
                     *answer.find("firstToken")->find("voice")->find("n")->to_u64() +
                         *answer.find("firstToken")->find("text")->find("n")->to_u64()};
  };
  using Counts = std::pair<std::size_t, std::uint64_t>;
  EXPECT_EQ(turns("{}"), (Counts{20, 20}));
  EXPECT_EQ(turns(R"({"limit": 500})"), (Counts{64, 64}));
  EXPECT_EQ(turns(R"({"limit": 3})"), (Counts{3, 3}));
  const Value answer = orvex_testing::json(run("system.latency", R"({"limit": 1})"));
  // The newest turn comes first: the seventieth was typed.
  EXPECT_EQ(*answer.find("turns")->as_array().front().find("surface"), Value("text"));
  // The voice-load report reads every kept turn whatever the limit: the 32 spoken ones of the last
  // 64, none of them known to be contended or idle.
  EXPECT_EQ(*answer.find("voiceLoad")->find("unknown"), Value(32));
  EXPECT_EQ(run("system.latency", R"({"limit": "all"})").substr(0, 14), "invalid_args: ");
}

// The core installs the speech hooks: the diagnosis shows the speech summary, and a stall opened
// while a turn went unheard carries what speech was doing.
TEST_F(VoiceDiagnosticsTest, TheDiagnosisAndTheStallsTellOfSpeech) {
  const Value diagnosis = orvex_testing::json(run("system.diagnose", R"({"deep": false})"));
  ASSERT_TRUE(diagnosis.is_object()) << orvex_json::to_string(diagnosis);
  const Value* speech = diagnosis.find("speech");
  ASSERT_NE(speech, nullptr);
  ASSERT_TRUE(speech->is_object()) << orvex_json::to_string(*speech);
  EXPECT_NE(speech->find("liveTranscript"), nullptr) << orvex_json::to_string(*speech);
  EXPECT_NE(speech->find("sidecarQueue"), nullptr) << orvex_json::to_string(*speech);

  // A turn the live transcript missed entirely makes speech unhealthy.
  orvex_speech::speech_health::turn_missed(0, 16000);
  const auto sink = orvex_telemetry::hooks::STALL_SINK.get();
  ASSERT_NE(sink, nullptr);
  // Far beyond this process's uptime: no other report merges with it and no tick finishes it.
  constexpr std::uint64_t kStart = 40'000'000'000;
  sink->main_thread(kStart, 300, {}, orvex_telemetry::perf::recorder());
  const Value stalls = orvex_testing::json(run("system.stalls", R"({"limit": 100})"));
  const Value* ours = nullptr;
  for (const Value& stall : stalls.find("stalls")->as_array()) {
    if (stall.find("atMs")->to_u64() == kStart) ours = &stall;
  }
  ASSERT_NE(ours, nullptr) << orvex_json::to_string(stalls);
  const Value* tag = ours->find("speech");
  ASSERT_NE(tag, nullptr);
  ASSERT_TRUE(tag->is_object()) << orvex_json::to_string(*ours);
  EXPECT_EQ(*tag->find("lastTurnOutcome"), Value("miss"));
  EXPECT_GE(*tag->find("missedEntirely")->to_u64(), 1u);
  EXPECT_NE(tag->find("sttQueueDepth"), nullptr);

  // The diagnosis now finds speech wanting, by the speech subsystem's own verdict.
  const Value again = orvex_testing::json(run("system.diagnose", R"({"deep": false})"));
  EXPECT_GE(*again.find("speech")->find("liveTranscript")->find("missedEntirely")->to_u64(), 1u);
  const Value* hears = nullptr;
  for (const Value& check : again.find("checks")->as_array()) {
    if (check.string_at("check")->ends_with(" hears each turn in time")) hears = &check;
  }
  ASSERT_NE(hears, nullptr) << orvex_json::to_string(again);
  EXPECT_EQ(*hears->find("ok"), Value(false));
}

}  // namespace
}  // namespace orvex_desktop::api
