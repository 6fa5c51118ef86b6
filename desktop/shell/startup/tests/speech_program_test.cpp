// Cloud speech on the real program (headless, its own HOME, port 0) against a scripted server in
// the OpenAI speech service's wire format: without a voice key nothing is sent; with one, spoken
// text comes back as the service's PCM, a real espeak-ng recording comes back as the service's
// text snapped to the known names, and the voice test answers ready.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

namespace fs = std::filesystem;

TEST(SpeechProgram, SpeakTranscribeAndTestOverTheCommandPort) {
  orvex_testing::TempDir dir("orvex-speech-program");
  orvex_testing::ScriptedServer service;
  const fs::path credentials = dir.path() / "home" / ".orvex-desktop" / "provider-credentials.json";
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               {.env = {{"ORVEX_SPEECH_BASE_URL", service.url("/v1")},
                                        {"VAVOVEZ_ER_CREDENTIALS", credentials.string()},
                                        {"OPENAI_API_KEY", ""},
                                        {"OPENAI_REALTIME_API_KEY", ""}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto p = static_cast<std::uint16_t>(*port);
  auto answer = [&](std::string_view name, const std::string& args) {
    const orvex_json::Value reply = orvex_testing::command(p, name, args);
    const orvex_json::Value* error = reply.find("error");
    return orvex_json::to_string(error != nullptr ? *error : *reply.find("result"));
  };

  const fs::path said = dir.path() / "said.wav";
  ASSERT_TRUE(orvex_testing::run_capture("espeak-ng -w " + orvex_testing::shell_quoted(said.string()) +
                                         " 'open orvix notes'"));
  const std::string recording = orvex_text::base64_encode(orvex_testing::read_file(said));
  const std::string audio = R"({"base64": ")" + recording + R"(", "mime": "audio/wav"})";

  // No key: refused before anything is sent.
  const std::string no_key =
      R"({"code":"invalid_args","message":"voice needs its own OpenAI API key; add one in Settings under Voice"})";
  EXPECT_EQ(answer("voice.speak", R"({"text": "Hello"})"), no_key);
  EXPECT_EQ(answer("voice.transcribe", audio), no_key);
  EXPECT_EQ(answer("voice.test", "{}"), R"({"ok":false,"message":"voice needs its own OpenAI API key; add one in Settings under Voice"})");
  EXPECT_TRUE(service.requests().empty());
  EXPECT_FALSE(fs::exists(credentials));

  // The key saved as the person saves it; read at every request.
  orvex_testing::write_file(credentials, R"({"apiKeys": {"openai-realtime": "sk-proj-program-test-key"}})");
  EXPECT_EQ(answer("voice.transcribe", R"({"base64": "abc"})"),
            R"({"code":"invalid_args","message":"that is not audio: invalid length 3"})");
  EXPECT_TRUE(service.requests().empty());

  const std::string pcm("\x10\x00\x20\x00\xf0\xff", 6);
  service.reply("POST", "/v1/audio/speech", {.steps = {orvex_testing::Step::write(pcm)}});
  EXPECT_EQ(answer("voice.speak", R"({"text": "Hello"})"),
            R"({"mime":"audio/pcm","sampleRate":24000,"base64":")" + orvex_text::base64_encode(pcm) + R"("})");
  const auto spoken = service.wait_for_request(0);
  ASSERT_TRUE(spoken);
  EXPECT_EQ(spoken->header("Authorization"), "Bearer sk-proj-program-test-key");
  EXPECT_EQ(spoken->body, R"({"model":"gpt-4o-mini-tts","voice":"alloy","input":"Hello","response_format":"pcm"})");

  service.reply("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":" open orvix notes "})"));
  EXPECT_EQ(answer("voice.transcribe", audio), R"({"text":"open Orvex notes"})");
  const auto heard = service.wait_for_request(1);
  ASSERT_TRUE(heard);
  EXPECT_NE(heard->body.find(orvex_testing::read_file(said)), std::string::npos);
  EXPECT_NE(heard->body.find("filename=\"speech.wav\"\r\nContent-Type: audio/wav\r\n"), std::string::npos);

  service.reply("POST", "/v1/audio/speech", {.steps = {orvex_testing::Step::write(pcm)}});
  EXPECT_EQ(answer("voice.test", "{}"), R"({"ok":true,"message":"Voice is ready."})");
  const auto tested = service.wait_for_request(2);
  ASSERT_TRUE(tested);
  EXPECT_NE(tested->body.find(R"("input":"Voice is ready.")"), std::string::npos);
  EXPECT_TRUE(launch.stop());
}

}  // namespace
