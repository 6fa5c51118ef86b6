// A spoken turn on a core over a temporary profile, on a manual clock: espeak-ng's words reach
// the call as the page sends them (one frame a round of the listening loop, the clock moved by a
// frame each time), the scripted speech service transcribes them, the chat's model (a scripted
// endpoint) answers, and the turn's timeline is filed in the latency log with every stage, where
// the voice-load report counts it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/telemetry/latency_voice_load.h"
#include "desktop/voice-call/call.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/chat-lanes/testing/fake_lanes_core.h"
#include "libs/testing/json.h"
#include "libs/testing/scripted_mic.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/spoken.h"

namespace orvex_desktop::api {
namespace {

using orvex_json::Value;
using orvex_wm_types::caller::Caller;

class VoiceTurnsTest : public ::testing::Test {
 protected:
  VoiceTurnsTest() {
    ::setenv("ORVEX_SPEECH_BASE_URL", service_.url("/v1").c_str(), 1);
    ::setenv("OPENAI_API_KEY", "sk-voice-turns-test-key", 1);
    ::unsetenv("OPENAI_REALTIME_API_KEY");
    ::unsetenv("ORVEX_STT_SIDECAR");
    service_.always("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":"What time is it?"})"));
    service_.always("POST", "/v1/audio/speech",
                    {.steps = {orvex_testing::Step::write(orvex_testing::tone_pcm16(300, 0.5, 24'000, 2'000))}});
    service_.always("GET", "/v1/models", orvex_testing::models_reply({"local-model"}));
    service_.always("POST", "/v1/chat/completions",
                    orvex_testing::chat_completions_reply("<say>It is noon.</say><stop/>"));
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc_with_clock(clock_);
    orvex_voice_call::call::round_hook = [this] { feed_round(); };
  }
  ~VoiceTurnsTest() override {
    core_->voice_calls()->take().reset();
    orvex_voice_call::call::round_hook = nullptr;
    core_.reset();
    engine_.shutdown();
  }

  Value run(std::string name, std::string_view args = "{}") {
    auto answer = orvex_engine::block_on(
        engine_, Core::dispatch_as(core_, Caller::Console{}, std::move(name), orvex_testing::json(args)));
    return answer ? *answer : Value(answer.error().code + ": " + answer.error().message);
  }
  void feed(const std::vector<float>& samples) { mic_.feed(samples); }
  bool fed() {
    return orvex_testing::eventually([&] { return mic_.empty(); });
  }
  void feed_round() {
    mic_.round([&](std::span<const std::uint8_t> bytes) { core_->voice_calls()->bridge()->feed_mic(bytes); }, *clock_);
  }

  testing::TempProfile profile_{"orvex-voice-turns"};
  orvex_testing::SavedEnv env_{"ORVEX_SPEECH_BASE_URL", "OPENAI_API_KEY", "OPENAI_REALTIME_API_KEY",
                               "ORVEX_STT_SIDECAR"};
  orvex_testing::ScriptedServer service_;
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
  orvex_testing::ScriptedMic mic_;
};

TEST_F(VoiceTurnsTest, ASpokenTurnReachesTheChatAndItsTimelineTheLatencyLog) {
  const std::vector<float> words = orvex_testing::spoken_at_48k("what time is it");
  ASSERT_FALSE(words.empty()) << "espeak-ng and sox make the speech";
  ASSERT_NE(run("providers.select", R"({"providerId": "custom", "baseUrl": ")" + service_.url("/v1") +
                                        R"(", "modelId": "local-model", "demo": false})")
                .find("providerId"),
            nullptr);
  run("providers.saveKey", R"({"key": "sk-model-key-0123456789"})");
  ASSERT_TRUE(core_->voice_calls()->start(*core_).has_value());

  feed(std::vector<float>(14'400, 0.0F));
  feed(words);
  feed(std::vector<float>(57'600, 0.0F));
  ASSERT_TRUE(fed());
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const std::string history = orvex_json::to_string(run("chat.history"));
    return history.find("What time is it?") != std::string::npos && history.find("It is noon.") != std::string::npos;
  })) << orvex_json::to_string(run("chat.history"));

  // The turn is filed, and its reply plays on the call.
  orvex_json::Array kept;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    kept = core_->latency().recent(8);
    for (const Value& turn : kept) {
      if (turn.find("surface")->as_string() == "voice" &&
          orvex_telemetry::latency::voice_load::at(turn, "playback.start").has_value()) {
        return true;
      }
    }
    return false;
  })) << orvex_json::to_string(Value(core_->latency().recent(8)));
  const Value* voice = nullptr;
  for (const Value& turn : kept) {
    if (turn.find("surface")->as_string() == "voice") voice = &turn;
  }
  ASSERT_NE(voice, nullptr);
  const std::string text = orvex_json::to_string(*voice);
  for (const char* stage : {"speech.end", "turn.end", "stt.start", "stt.done", "transcript.delivered"}) {
    EXPECT_NE(orvex_telemetry::latency::voice_load::at(*voice, stage), std::nullopt) << stage << " in " << text;
  }
  EXPECT_NE(text.find(R"("stt":"hosted")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("silenceWaitMs":600)"), std::string::npos) << text;

  const std::vector<Value> records(kept.begin(), kept.end());
  const Value report = orvex_telemetry::latency::voice_load::report(records);
  // The one voice turn, with no contention sample in this test, is counted as undetermined; every
  // stage of it is measured, from the end of the turn to the first audio.
  EXPECT_EQ(orvex_json::to_string(*report.find("unknown")), "1") << orvex_json::to_string(report);
  EXPECT_EQ(orvex_json::to_string(*report.find("dispositions")), R"({"audible":1})");
  const Value* end_to_audio = report.find("breakdown")->find("endOfTurnToFirstAudio");
  EXPECT_EQ(orvex_json::to_string(*end_to_audio->find("n")), "1") << orvex_json::to_string(report);
  EXPECT_EQ(orvex_json::to_string(*end_to_audio->find("missing")), "0");
}

}  // namespace
}  // namespace orvex_desktop::api
