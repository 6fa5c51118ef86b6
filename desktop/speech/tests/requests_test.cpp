// The speech requests: which raw PCM is worth sending, the WAV container as Python's wave and soxi
// read it, the upload's file name, the persona's voice and the on-device voice key; and
// transcription and speech against a scripted server in the service's wire format, with a real
// recording spoken by espeak-ng, the checks in their order and the one retry without hints.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/tests/cloud_fixture.h"
#include "desktop/settings/store.h"
#include "desktop/speech/requests.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_speech::requests {
namespace {

namespace fs = std::filesystem;
using orvex_wm_types::args::voice::Audio;

// `count` samples of silence with one sample of value `peak` in the middle.
std::string pcm_with_peak(std::size_t count, std::int16_t peak) {
  std::string pcm(count * 2, '\0');
  const auto v = static_cast<std::uint16_t>(peak);
  pcm[count] = static_cast<char>(v & 0xff);
  pcm[count + 1] = static_cast<char>(v >> 8);
  return pcm;
}

TEST(WorthTranscribing, DurationAndLoudness) {
  struct Case {
    const char* what;
    std::string pcm;
    std::uint32_t rate;
    bool worth;
  };
  const Case cases[] = {
      {"320 ms, peak 394", pcm_with_peak(7680, 394), 24000, true},
      {"320 ms, peak 393", pcm_with_peak(7680, 393), 24000, false},
      {"320 ms, peak -394", pcm_with_peak(7680, -394), 24000, true},
      {"only -32768", pcm_with_peak(7680, -32768), 24000, true},
      {"one sample short of 320 ms", pcm_with_peak(7679, 20000), 24000, false},
      {"a trailing odd byte does not count", pcm_with_peak(7679, 20000) + "\x7f", 24000, false},
      {"rate 0, silence", std::string(2, '\0'), 0, true},
      {"rate 0, nothing", "", 0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(worth_transcribing(c.pcm, c.rate), c.worth) << c.what;
}

TEST(UploadFileName, ByEssence) {
  const std::pair<const char*, const char*> cases[] = {
      {"audio/webm;codecs=opus", "speech.webm"}, {"audio/wav", "speech.wav"},   {" audio/x-wav ; x=1", "speech.wav"},
      {"AUDIO/WAV", "speech.webm"},              {"audio/mpeg", "speech.mp3"},  {"audio/ogg;codecs=opus", "speech.ogg"},
      {"audio/opus", "speech.ogg"},              {"audio/flac", "speech.flac"}, {"audio/x-m4a", "speech.mp4"},
      {"audio/aac", "speech.mp4"},               {"", "speech.webm"},           {"video/mp4", "speech.webm"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(file_name_for(type), name) << type;
}

TEST(Wav, ReadByPythonAndSoxi) {
  const std::string three("\x01\x02\x03", 3);
  const std::string bytes = wav(three, 16000);
  ASSERT_EQ(bytes.size(), 47U);
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x27\0\0\0", 4));   // 39
  EXPECT_EQ(bytes.substr(40, 4), std::string("\x03\0\0\0", 4));  // 3
  EXPECT_EQ(wav_pcm16(three, 16000), bytes);
  const auto read = orvex_testing::script_lines(
      std::string(orvex_testing::kSystemPython) + " -c",
      "import sys, wave\nw = wave.open(sys.argv[1])\n"
      "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes(), w.readframes(9).hex())",
      bytes);
  EXPECT_EQ(read, std::vector<std::string>{"1 2 16000 1 010203"});
  orvex_testing::TempDir dir("orvex-wav");
  orvex_testing::write_file(dir.path() / "s.wav", bytes);
  const std::string quoted = orvex_testing::shell_quoted((dir.path() / "s.wav").string());
  const auto soxi = orvex_testing::run_capture("for f in -t -r -c -b -s; do soxi $f " + quoted + "; done");
  ASSERT_TRUE(soxi);
  EXPECT_EQ(*soxi, "wav\n16000\n1\n16\n1\n");
}

TEST(Persona, VoiceDeliveryAndSpeed) {
  orvex_settings::behavior::Behavior behavior;
  orvex_settings::personas::Persona persona;
  persona.id = "p";
  persona.name = "P";
  persona.voice = "  ";
  persona.local_voice = " bf_emma ";
  persona.delivery = "   ";
  persona.speed = 1.25F;
  behavior.personas = {persona};
  behavior.active_persona = "p";
  VoiceSettings settings;
  settings.voice = "sage";
  settings.delivery = "was set";
  const VoiceSettings applied = with_persona(settings, behavior);
  EXPECT_EQ(applied.voice, "sage");
  EXPECT_EQ(applied.local_voice, "bf_emma");
  EXPECT_EQ(applied.delivery, "");
  EXPECT_EQ(applied.speed, 1.25F);
  EXPECT_EQ(local_voice_key(applied), "bf_emma@1.25");
  behavior.personas = {};
  EXPECT_EQ(with_persona(settings, behavior), settings);

  const std::pair<float, const char*> speeds[] = {
      {1.005F, "af_heart"}, {0.0F, "af_heart"}, {-1.0F, "af_heart"}, {3.0F, "af_heart@2.00"}, {0.2F, "af_heart@0.50"},
  };
  for (const auto& [speed, key] : speeds) {
    VoiceSettings s;
    s.speed = speed;
    EXPECT_EQ(local_voice_key(s), key) << speed;
  }
}

class SpeechRequests : public CloudSpeechTest {
 protected:
  void SetUp() override {
    use_settings(R"({"voice": {"voice": "echo", "language": " fr "},
                     "prompt": {"behavior": {"personas": [{"id": "z", "name": "Zephyrine"}],
                                             "legacyNames": []}}})");
  }

  Result<std::string> transcribe(Audio audio) {
    return orvex_engine::block_on(engine_, requests::transcribe(*host_, std::move(audio), client_));
  }
  // The parts of a recorded request's body: "name" or "name filename type", in order.
  static std::vector<std::string> part_heads(const orvex_testing::RecordedRequest& request) {
    std::vector<std::string> out;
    const std::string& body = request.body;
    for (std::size_t at = body.find("name=\""); at != std::string::npos; at = body.find("; name=\"", at + 1)) {
      const std::size_t from = body.find('"', at) + 1;
      std::string head = body.substr(from, body.find('"', from) - from);
      const std::size_t line_end = body.find("\r\n", from);
      if (const std::size_t file = body.find("filename=\"", from); file < line_end) {
        const std::size_t f = file + 10;
        head += " " + body.substr(f, body.find('"', f) - f);
        const std::size_t type = body.find("Content-Type: ", line_end) + 14;
        head += " " + body.substr(type, body.find("\r\n", type) - type);
      }
      out.push_back(std::move(head));
    }
    return out;
  }
  // The bytes of the file part.
  static std::string file_bytes(const orvex_testing::RecordedRequest& request) {
    const std::string& body = request.body;
    const std::size_t from = body.find("\r\n\r\n") + 4;
    const std::string boundary = body.substr(0, body.find("\r\n"));
    return body.substr(from, body.find("\r\n" + boundary, from) - from);
  }

};

TEST_F(SpeechRequests, ChecksInTheirOrder) {
  const std::string loud = orvex_text::base64_encode(pcm_with_peak(8000, 9000));
  struct Case {
    const char* what;
    bool key;
    Audio audio;
    Result<std::string> answer;
  };
  const Case cases[] = {
      {"no key before bad audio", false, {"not base64!", std::nullopt, ""},
       std::unexpected(ApiError("invalid_args", "voice needs its own OpenAI API key; add one in Settings under Voice"))},
      {"bad base64", true, {"abc", std::nullopt, ""},
       std::unexpected(ApiError("invalid_args", "that is not audio: invalid length 3"))},
      {"no audio", true, {"", 16000U, ""}, std::unexpected(ApiError("invalid_args", "there was no audio"))},
      {"too quiet", true, {orvex_text::base64_encode(pcm_with_peak(8000, 100)), 16000U, ""}, std::string()},
      {"bad media type", true, {loud, std::nullopt, "audio"},
       std::unexpected(ApiError("invalid_args", "audio is not a media type: the \"/\" and the subtype are missing"))},
  };
  for (const Case& c : cases) {
    if (c.key) ::setenv("OPENAI_API_KEY", "sk-test-environment-key-123", 1); else ::unsetenv("OPENAI_API_KEY");
    EXPECT_EQ(transcribe(c.audio), c.answer) << c.what;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SpeechRequests, RealRecordingSentUnchangedAndItsPcmWrapped) {
  orvex_testing::TempDir dir("orvex-espeak");
  const fs::path file = dir.path() / "said.wav";
  ASSERT_TRUE(orvex_testing::run_capture("espeak-ng -w " + orvex_testing::shell_quoted(file.string()) +
                                         " 'open the notes window with zefirine'"));
  const std::string recording = orvex_testing::read_file(file);
  ASSERT_GT(recording.size(), 44U);
  server_.always("POST", "/v1/audio/transcriptions",
                 orvex_testing::json_reply(200, R"({"text":"  open the notes window with zefirine  "})"));

  EXPECT_EQ(transcribe({orvex_text::base64_encode(recording), std::nullopt, "audio/wav"}),
            "open the notes window with zefirine");
  auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(file_bytes(*sent), recording);
  EXPECT_EQ(sent->header("Authorization"), "Bearer sk-test-environment-key-123");
  const std::string context =
      "prompt";  // the names of the vocabulary follow as keywords, then the prompt
  EXPECT_EQ(part_heads(*sent), (std::vector<std::string>{"file speech.wav audio/wav", "model", "languages[]",
                                                         "keywords[]", "keywords[]", context}));
  EXPECT_NE(sent->body.find("\r\n\r\nfr\r\n"), std::string::npos);
  EXPECT_NE(sent->body.find("Names that may be said: Orvex, Zephyrine."), std::string::npos);

  // Its samples (espeak-ng writes 22050 Hz) as raw PCM with a rate: wrapped, and `mime` ignored.
  const std::string pcm = recording.substr(44);
  EXPECT_TRUE(transcribe({orvex_text::base64_encode(pcm), 22050U, "audio/ogg"}));
  sent = server_.wait_for_request(1);
  ASSERT_TRUE(sent);
  EXPECT_EQ(file_bytes(*sent), wav(pcm, 22050));
  EXPECT_EQ(part_heads(*sent).front(), "file speech.wav audio/wav");
}

TEST_F(SpeechRequests, RefusedHintsAskedOnceMoreWithout) {
  const Audio audio{orvex_text::base64_encode("webm bytes"), std::nullopt, " audio/webm;codecs=opus "};
  server_.reply("POST", "/v1/audio/transcriptions",
                orvex_testing::json_reply(400, R"({"error":{"message":"keywords[] is not supported"}})"));
  server_.reply("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":7})"));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(transcribe(audio), std::string());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "[orvex-desktop] transcription refused the hints (keywords[] is not supported); asking again without "
                "them\n"),
            std::string::npos);
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(part_heads(requests[0]).size(), 6U);
  EXPECT_EQ(part_heads(requests[1]), (std::vector<std::string>{"file speech.webm audio/webm;codecs=opus", "model"}));

  struct Case {
    std::vector<orvex_testing::Reply> replies;
    std::string message;
  };
  const Case cases[] = {
      {{orvex_testing::json_reply(400, "{}"), orvex_testing::json_reply(400, "{}")}, "transcription failed (400 Bad Request)"},
      {{orvex_testing::json_reply(400, "{}"), orvex_testing::json_reply(401, R"({"error":{"message":"bad key sk-test-environment-key-123"}})")},
       "bad key sk-test-[redacted]"},
      {{orvex_testing::json_reply(200, "text: hi")}, "transcription reply was not JSON: "},
  };
  for (const Case& c : cases) {
    for (const orvex_testing::Reply& reply : c.replies) server_.reply("POST", "/v1/audio/transcriptions", reply);
    ::testing::internal::CaptureStderr();
    auto answer = transcribe(audio);
    ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer) << c.message;
    EXPECT_EQ(answer.error().code, "internal");
    EXPECT_TRUE(answer.error().message.starts_with(c.message)) << answer.error().message;
  }
  EXPECT_EQ(server_.requests().size(), 7U);
}

TEST_F(SpeechRequests, SpeakAnswersTheServicesPcm) {
  const std::string pcm("\x01\x00\xff\x7f\x00", 5);
  server_.reply("POST", "/v1/audio/speech",
                {.steps = {orvex_testing::Step::write(pcm.substr(0, 3)), orvex_testing::Step::write(pcm.substr(3))}});
  VoiceSettings settings;
  settings.voice = "verse";
  auto spoken = orvex_engine::block_on(engine_, speak("  Say hi  ", settings, client_));
  ASSERT_TRUE(spoken) << spoken.error();
  EXPECT_EQ(orvex_json::to_string(*spoken), R"({"mime":"audio/pcm","sampleRate":24000,"base64":")" +
                                                orvex_text::base64_encode(pcm) + R"("})");
  const auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body, R"({"model":"gpt-4o-mini-tts","voice":"verse","input":"Say hi","response_format":"pcm"})");

  ::unsetenv("OPENAI_API_KEY");
  auto blank = orvex_engine::block_on(engine_, speak("   ", settings, client_));
  EXPECT_EQ(blank, std::unexpected(ApiError("invalid_args", "there is nothing to say")));
  auto keyless = orvex_engine::block_on(engine_, speak("hi", settings, client_));
  EXPECT_EQ(keyless, std::unexpected(ApiError("invalid_args",
                                              "voice needs its own OpenAI API key; add one in Settings under Voice")));
  EXPECT_EQ(server_.requests().size(), 1U);
}

}  // namespace
}  // namespace orvex_speech::requests
