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
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/quote.h"
#include "libs/testing/launch.h"
#include "libs/testing/nginx.h"
#include "libs/testing/port_client.h"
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

// The person's model commands (through the isolated test route) against nginx, the files pinned
// by a pins document the test writes: the progress events reach a WebSocket client of the same
// port in order, then the listing and the removal.
TEST(SpeechProgram, ModelInstallWithProgressEventsListingAndRemoval) {
  orvex_testing::TempDir dir("orvex-speech-models-program");
  orvex_testing::Nginx nginx;
  const std::string tokenizer = R"({"model":{"vocab":{"z":0,"a":1}}})";
  const std::pair<std::string, std::string> served[] = {
      {"onnx/model_q8f16.onnx", "model bytes"}, {"tokenizer.json", tokenizer}, {"voices/af_heart.bin", "voice bytes"}};
  for (const auto& [path, body] : served) orvex_testing::write_file(nginx.root() / "kokoro" / path, body);
  auto pin = [](const std::string& body) {
    return R"({"sha256": ")" + orvex_hash::sha256_hex(body) + R"(", "size": )" + std::to_string(body.size()) + "}";
  };
  const fs::path pins = dir.path() / "pins.json";
  orvex_testing::write_file(pins, R"({"bases": {"kokoro": )" + orvex_json::quoted(nginx.url("/kokoro")) +
                                      R"(}, "files": {"tts/model_q8f16.onnx": )" + pin("model bytes") +
                                      R"(, "tts/vocab.json": )" + pin(tokenizer) +
                                      R"(, "tts/voices/af_heart.bin": )" + pin("voice bytes") + "}}");
  fs::permissions(pins, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path home = dir.path() / "home";
  fs::create_directories(home / ".orvex-desktop");
  orvex_testing::write_file(home / ".orvex-desktop" / "isolated-test-profile", "");
  orvex_testing::write_settings_without_disk_floors(home / ".orvex-desktop" / "settings.json");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, home,
                               {.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"}, {"ORVEX_SPEECH_MODEL_PINS", pins.string()}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto p = static_cast<std::uint16_t>(*port);

  orvex_testing::PortConnection ws(p);
  ws.send(orvex_testing::websocket_upgrade(std::string("/?token=") + orvex_testing::kLaunchToken));
  ASSERT_TRUE(ws.read_head().starts_with("HTTP/1.1 101 "));
  ws.send(orvex_testing::websocket_text_frame(R"({"id": "p", "cmd": "system.ping"})"));
  ASSERT_TRUE(orvex_testing::read_until(ws, {R"("pong":true)"}).contains(R"("pong":true)"));

  const std::string installed =
      orvex_json::to_string(orvex_testing::command_result(p, "voice.installModels", R"({"assets": ["tts"]})"));
  EXPECT_TRUE(installed.starts_with(R"({"summary":"3 file(s) downloaded, 0 already present","models":[{"id":"stt")"))
      << installed;
  const std::string heard = orvex_testing::read_until(ws, {"On-device speaking model ready."});
  const std::string first = R"("event":"voice.modelProgress","asset":"tts","file":"model_q8f16.onnx","downloaded":0,"total":)" +
                            std::to_string(11 + tokenizer.size() + 11) +
                            R"(,"state":"downloading","message":"Downloading model_q8f16.onnx")";
  const std::size_t a = heard.find(first);
  const std::size_t b = heard.find(R"("message":"Downloading vocab.json")");
  const std::size_t c = heard.find(R"("message":"Downloading voices/af_heart.bin")");
  const std::size_t d = heard.find(R"("file":"","downloaded":)");
  ASSERT_NE(a, std::string::npos) << heard;
  EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos) << heard;
  EXPECT_EQ(orvex_testing::read_file(home / ".orvex-desktop/models/kokoro/vocab.json"), R"({"z":0,"a":1})");

  const orvex_json::Value listed = orvex_testing::command_result(p, "voice.models", "{}");
  ASSERT_TRUE(listed.find("models") != nullptr) << orvex_json::to_string(listed);
  EXPECT_EQ(orvex_json::to_string(*listed.find("installing")), "false");
  EXPECT_EQ(orvex_json::to_string(*listed.find("models")->as_array()[1].find("installed")), "true");

  const orvex_json::Value removed = orvex_testing::command_result(p, "voice.removeModels", R"({"assets": ["tts"]})");
  EXPECT_EQ(orvex_json::to_string(*removed.find("summary")), R"("3 file(s) removed")");
  EXPECT_FALSE(fs::exists(home / ".orvex-desktop/models/kokoro/model_q8f16.onnx"));
  EXPECT_EQ(orvex_json::to_string(orvex_testing::command_result(p, "voice.cancelModelInstall", "{}")),
            R"({"asked":"cancel"})");
  ws.close();
  EXPECT_TRUE(launch.stop());
}

}  // namespace
