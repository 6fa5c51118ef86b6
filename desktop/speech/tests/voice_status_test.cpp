// The voice status without a key and its fixed lists, and the voice sample: the sample text for a
// blank one, the cloud voice standing in when the on-device voice lacks its program or its
// speaking model, and the on-device voice through a scripted sidecar giving a WAV Python reads.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "desktop/speech/local_stt.h"
#include "desktop/speech/models.h"
#include "desktop/speech/tests/fake_sidecar.h"
#include "desktop/speech/voice_status.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_speech::voice_status {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

class VoiceStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VAVOVEZ_ER_CREDENTIALS", (dir_.path() / "credentials.json").c_str(), 1);
    ::setenv("ORVEX_SPEECH_BASE_URL", server_.url("/v1").c_str(), 1);
    ::setenv("ORVEX_STT_SIDECAR", (dir_.path() / "no-sidecar").c_str(), 1);
    ::setenv("ORVEX_TTS_MODEL", (dir_.path() / "tts").c_str(), 1);
    ::setenv("ORVEX_STT_MODEL", (dir_.path() / "stt").c_str(), 1);
    ::unsetenv("OPENAI_REALTIME_API_KEY");
    ::unsetenv("OPENAI_API_KEY");
    local_stt::shutdown_sidecars();
  }
  void TearDown() override { local_stt::shutdown_sidecars(); }
  void install_speaking_model() {
    for (const auto& file : models::asset("tts")->files) orvex_testing::write_file(dir_.path() / "tts" / file.relative, "x");
  }
  Value sample(std::optional<std::string> text, orvex_settings::voice::VoiceSettings settings) {
    auto answer = orvex_engine::block_on(engine_, voice_status::sample(std::move(text), std::move(settings), client_));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : Value();
  }
  static std::string member(const Value& v, std::string_view key) { return orvex_json::to_string(*v.as_object().find(key)); }

  orvex_testing::SavedEnv env_{"VAVOVEZ_ER_CREDENTIALS", "ORVEX_SPEECH_BASE_URL", "OPENAI_API_KEY", "OPENAI_REALTIME_API_KEY",
                               "ORVEX_STT_SIDECAR", "ORVEX_TTS_MODEL", "ORVEX_STT_MODEL"};
  orvex_testing::TempDir dir_{"orvex-voice-status"};
  orvex_testing::ScriptedServer server_;
  orvex_engine::Engine engine_{2};
  cloud::SpeechClient client_;
};

TEST_F(VoiceStatusTest, WithoutAKeyTheStatusSaysWhatToDo) {
  orvex_settings::voice::VoiceSettings settings;
  settings.language = "de";
  const Value s = status(settings);
  std::vector<std::string> keys;
  for (const auto& [k, v] : s.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ready", "message", "action", "keySource", "voice", "voices",
                                            "processMicrophone", "language", "languages", "silenceMs", "waitSeconds",
                                            "localStt", "localSttAvailable", "sttModelPresent", "ttsModelPresent",
                                            "localTts", "localVoice", "localVoices", "advanced", "wake", "model", "billing"}));
  EXPECT_EQ(member(s, "ready"), "false");
  EXPECT_EQ(member(s, "message"), R"("No key for voice yet.")");
  EXPECT_EQ(member(s, "action"),
            "\"Voice needs its own OpenAI API key \u2014 a ChatGPT or Codex subscription does not cover it. Paste one below.\"");
  EXPECT_EQ(member(s, "keySource"), R"({"kind":"none"})");
  EXPECT_EQ(member(s, "voices"), R"(["alloy","ash","ballad","coral","echo","sage","shimmer","verse"])");
  const auto& languages = s.as_object().find("languages")->as_array();
  ASSERT_EQ(languages.size(), 15u);
  EXPECT_EQ(orvex_json::to_string(languages[0]), R"({"code":"","name":"Follow the speaker"})");
  EXPECT_EQ(orvex_json::to_string(languages[14]), R"({"code":"zh","name":"Chinese"})");
  EXPECT_EQ(member(s, "language"), R"("de")");
  EXPECT_EQ(member(s, "localSttAvailable"), "false");
  EXPECT_EQ(member(s, "ttsModelPresent"), "false");
  EXPECT_EQ(member(s, "localVoices"), "[]");

  ::setenv("OPENAI_API_KEY", "sk-from-the-environment-1", 1);
  install_speaking_model();
  orvex_testing::write_file(dir_.path() / "tts" / "voices" / "af_heart.bin", "x");
  const Value ready = status(settings);
  EXPECT_EQ(member(ready, "message"), R"("Ready to take a call.")");
  EXPECT_EQ(member(ready, "action"), "null");
  EXPECT_EQ(member(ready, "keySource"), R"({"kind":"environment","detail":"OPENAI_API_KEY"})");
  EXPECT_EQ(member(ready, "ttsModelPresent"), "true");
  EXPECT_EQ(member(ready, "localVoices"), R"(["af_heart"])");
}

TEST_F(VoiceStatusTest, TheCloudVoiceSpeaksWhenTheOnDeviceVoiceCannot) {
  ::setenv("OPENAI_API_KEY", "sk-from-the-environment-1", 1);
  server_.always("POST", "/v1/audio/speech", {.steps = {orvex_testing::Step::write(std::string("\x01\x00", 2))}});
  orvex_settings::voice::VoiceSettings settings;
  settings.voice = "sage";
  settings.local_tts = true;
  // No program; then the program without its speaking model (it would answer with silence).
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    if (round == 1) ::setenv("ORVEX_STT_SIDECAR", local_stt::write_fake_sidecar(dir_.path(), "plain").c_str(), 1);
    const Value answer = sample(round == 0 ? std::nullopt : std::optional<std::string>("   "), settings);
    EXPECT_EQ(member(answer, "provider"), R"("openai")");
    EXPECT_EQ(member(answer, "voice"), R"("sage")");
    EXPECT_EQ(member(answer, "substituted"), "true");
    EXPECT_TRUE(member(answer, "dataUrl").starts_with("\"data:audio/wav;base64,"));
    const auto sent = server_.wait_for_request(round);
    ASSERT_TRUE(sent);
    EXPECT_NE(sent->body.find(R"("input":"This is how I sound.")"), std::string::npos) << sent->body;
  }
  EXPECT_FALSE(local_stt::sidecar_pid("tts")) << "no speaking process was started";
}

TEST_F(VoiceStatusTest, TheOnDeviceVoiceSpeaksWithItsProgramAndModel) {
  ::setenv("ORVEX_STT_SIDECAR", local_stt::write_fake_sidecar(dir_.path(), "plain").c_str(), 1);
  install_speaking_model();
  orvex_settings::voice::VoiceSettings settings;
  settings.local_tts = true;
  settings.local_voice = "bf_emma";
  const Value answer = sample("Hello there.", settings);
  EXPECT_EQ(member(answer, "provider"), R"("local")");
  EXPECT_EQ(member(answer, "voice"), R"("bf_emma")");
  EXPECT_EQ(member(answer, "substituted"), "false");
  EXPECT_TRUE(server_.requests().empty());
  const std::string url = answer.as_object().find("dataUrl")->as_string();
  const auto wav = orvex_text::base64_decode(url.substr(url.find(',') + 1));
  ASSERT_TRUE(wav);
  const auto read = orvex_testing::script_lines(
      std::string(orvex_testing::kSystemPython) + " -c",
      "import wave,sys; w=wave.open(sys.argv[1]); "
      "print(w.getframerate(), w.getnchannels(), w.getsampwidth(), w.getnframes())",
      *wav);
  EXPECT_EQ(read, std::vector<std::string>{"24000 1 2 4"});  // the fake's three samples and its one last
}

}  // namespace
}  // namespace orvex_speech::voice_status
