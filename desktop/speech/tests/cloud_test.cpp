// Cloud speech against a scripted server on 127.0.0.1 that answers in the service's wire format:
// the transcription body read by Python's own multipart parser, the speech body's members, the
// service's error replies (blank, not JSON, echoing the saved key), a reply body streamed in the
// pieces it came in, a stalled body cut at the total limit, a client that could not be built, and
// which base URLs may carry the key.
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/cloud.h"
#include "desktop/speech/providers.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_speech::cloud {
namespace {

using orvex_testing::Gate;
using orvex_testing::Step;

constexpr std::string_view kSavedKey = "sk-saved-voice-key-0123456789";

// Every part of a multipart/form-data body as Python's email package reads it: the name, then the
// file name, type and bytes in hex for a file, else the value.
constexpr std::string_view kParts = R"(
import email, email.policy, sys
message = email.message_from_bytes(open(sys.argv[1], "rb").read(), policy=email.policy.HTTP)
assert message.is_multipart(), message.defects
for part in message.iter_parts():
    name = part.get_param("name", header="content-disposition")
    payload = part.get_payload(decode=True)
    if part.get_filename():
        print(name, part.get_filename(), part.get_content_type(), payload.hex())
    else:
        print(name, payload.decode())
)";

class CloudSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("VAVOVEZ_ER_CREDENTIALS", (dir_.path() / "credentials.json").c_str(), 1);
    orvex_testing::write_file(dir_.path() / "credentials.json",
                              R"({"apiKeys": {"openai-realtime": ")" + std::string(kSavedKey) + R"("}})");
    ::setenv("ORVEX_SPEECH_BASE_URL", server_.url("/v1").c_str(), 1);
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("OPENAI_REALTIME_API_KEY");
  }

  Result<orvex_http::Response> speech(std::string delivery = {}) {
    orvex_settings::voice::VoiceSettings settings;
    settings.voice = "coral";
    settings.delivery = std::move(delivery);
    return orvex_engine::block_on(engine_, speech_response(client_, settings, "  hello there  "));
  }

  orvex_testing::SavedEnv env_{"VAVOVEZ_ER_CREDENTIALS", "ORVEX_SPEECH_BASE_URL", "OPENAI_API_KEY",
                               "OPENAI_REALTIME_API_KEY"};
  orvex_testing::TempDir dir_{"orvex-cloud-speech"};
  orvex_testing::ScriptedServer server_;
  orvex_engine::Engine engine_{2};
  SpeechClient client_{SpeechClient::Options{.total = std::chrono::seconds(60)}};
};

TEST_F(CloudSpeech, TranscriptionPartsAsAMultipartParserReadsThem) {
  const std::string audio("RI\r\n--\0x", 8);
  const Hints words{.language = "de", .words = {"Orvex", "Ruza"}, .prompt = "Names: Orvex, Ruza."};
  struct Case {
    const char* what;
    std::optional<Hints> hints;
    std::vector<std::string> parts;
  };
  const std::string file = "file speech.wav audio/wav 52490d0a2d2d0078";
  const Case cases[] = {
      {"hints", words,
       {file, "model gpt-transcribe", "languages[] de", "keywords[] Orvex", "keywords[] Ruza",
        "prompt Names: Orvex, Ruza."}},
      {"no hints", std::nullopt, {file, "model gpt-transcribe"}},
      {"no language", Hints{.language = "", .words = {"Orvex"}, .prompt = "P"},
       {file, "model gpt-transcribe", "keywords[] Orvex", "prompt P"}},
      {"no words", Hints{.language = "en", .words = {}, .prompt = "unused"},
       {file, "model gpt-transcribe", "languages[] en"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.reply("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":"hi"})"));
    const std::size_t index = server_.requests().size();
    auto reply = orvex_engine::block_on(
        engine_, post_transcription(client_, std::string(kSavedKey), {audio, "speech.wav", "audio/wav"}, c.hints));
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, R"({"text":"hi"})");
    const auto request = server_.wait_for_request(index);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header("Authorization"), "Bearer " + std::string(kSavedKey));
    const std::string wire =
        "Content-Type: " + std::string(request->header("Content-Type").value_or("")) + "\r\n\r\n" + request->body;
    EXPECT_EQ(orvex_testing::script_lines(std::string(orvex_testing::kSystemPython) + " -c", kParts, wire), c.parts);
  }
}

TEST_F(CloudSpeech, UploadThatIsNotAMediaTypeIsRefused) {
  auto body = transcription_body({"x", "speech.webm", "audio"}, nullptr);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error(), ApiError("invalid_args", "audio is not a media type: the \"/\" and the subtype are missing"));
}

TEST(SpeechBody, InstructionsOnlyWithADelivery) {
  struct Case {
    const char* delivery;
    const char* body;
  };
  const Case cases[] = {
      {"", R"({"model":"gpt-4o-mini-tts","voice":" ash ","input":" hi ","response_format":"pcm"})"},
      {"   ", R"({"model":"gpt-4o-mini-tts","voice":" ash ","input":" hi ","response_format":"pcm"})"},
      {"  warm, slow \n",
       R"({"model":"gpt-4o-mini-tts","voice":" ash ","input":" hi ","response_format":"pcm","instructions":"warm, slow"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(speech_body(" ash ", c.delivery, " hi "), c.body) << c.delivery;
}

TEST_F(CloudSpeech, ServiceRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {400, R"({"error":{"message":"   "}})", "speech failed (400 Bad Request)"},
      {502, "<html>bad gateway</html>", "speech failed (502 Bad Gateway)"},
      {401, R"({"error":{"message":" Incorrect API key provided: sk-saved-voice-key-0123456789. "}})",
       "Incorrect API key provided: [redacted key]."},
      {429, R"({"error":{"message":7}})", "speech failed (429 Too Many Requests)"},
  };
  for (const Case& c : cases) {
    server_.reply("POST", "/v1/audio/speech", orvex_testing::json_reply(c.status, c.body));
    auto reply = speech();
    ASSERT_FALSE(reply) << c.body;
    EXPECT_EQ(reply.error(), ApiError("internal", c.message));
  }
  const auto request = server_.wait_for_request(0);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("Content-Type"), "application/json");
  EXPECT_EQ(request->body, R"({"model":"gpt-4o-mini-tts","voice":"coral","input":"hello there","response_format":"pcm"})");
}

// Each item of a speech stream as text: the bytes, "<error: ...>", or "<end>".
orvex_engine::Task<std::string> item_of(providers::PcmStream& stream) {
  std::optional<Result<std::string>> item = co_await stream.next();
  if (!item) co_return "<end>";
  if (!*item) co_return "<error: " + item->error().code + ">";
  co_return std::move(**item);
}

TEST_F(CloudSpeech, BodyStreamedInThePiecesItCameIn) {
  const Gate first;
  const Gate second;
  server_.reply("POST", "/v1/audio/speech",
                {.steps = {Step::write("abc"), Step::wait(first), Step::write("defgh"), Step::wait(second),
                           Step::write("i")},
                 .framing = orvex_testing::Reply::Framing::chunked});
  orvex_settings::voice::VoiceSettings settings;
  settings.delivery = "calm";
  providers::OpenAiTts voice(settings, client_);
  EXPECT_EQ(voice.sample_rate(), 24000U);
  EXPECT_FALSE(voice.one_at_a_time());
  auto stream = orvex_engine::block_on(engine_, voice.synth_stream(" hello "));
  ASSERT_TRUE(stream) << stream.error();
  std::vector<std::string> pieces;
  pieces.push_back(orvex_engine::block_on(engine_, item_of(*stream)));
  first.open();
  pieces.push_back(orvex_engine::block_on(engine_, item_of(*stream)));
  second.open();
  pieces.push_back(orvex_engine::block_on(engine_, item_of(*stream)));
  pieces.push_back(orvex_engine::block_on(engine_, item_of(*stream)));
  EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "defgh", "i", "<end>"}));
  const auto sent = server_.wait_for_request(0);
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->body,
            R"({"model":"gpt-4o-mini-tts","voice":"alloy","input":"hello","response_format":"pcm","instructions":"calm"})");
}

TEST_F(CloudSpeech, StalledBodyEndsWithOneErrorAtTheTotalLimit) {
  SpeechClient quick(SpeechClient::Options{.total = std::chrono::milliseconds(300)});
  const Gate never;
  server_.reply("POST", "/v1/audio/speech",
                {.steps = {Step::write("ab"), Step::wait(never)}, .framing = orvex_testing::Reply::Framing::chunked});
  providers::OpenAiTts voice({}, quick);
  auto stream = orvex_engine::block_on(engine_, voice.synth_stream("hi"));
  ASSERT_TRUE(stream) << stream.error();
  std::vector<std::string> items;
  for (int i = 0; i < 3; ++i) items.push_back(orvex_engine::block_on(engine_, item_of(*stream)));
  EXPECT_EQ(items, (std::vector<std::string>{"ab", "<error: internal>", "<end>"}));
  never.open();
}

TEST_F(CloudSpeech, FailedClientBuildIsRememberedAndLoggedMasked) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  std::atomic<int> builds{0};
  SpeechClient broken(SpeechClient::Options{
      .build = [&](orvex_http::ClientOptions) -> std::expected<orvex_http::Client, std::string> {
        ++builds;
        return std::unexpected("no thread for sk-proj-abcdefgh123");
      }});
  orvex_settings::voice::VoiceSettings settings;
  for (int i = 0; i < 2; ++i) {
    auto reply = orvex_engine::block_on(engine_, speech_response(broken, settings, "hi"));
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), ApiError("internal", "the speech client could not be built"));
  }
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(orvex_testing::take_warnings(),
            std::vector<std::string>{"orvex_speech: voice: could not build the speech client: no thread for "
                                     "sk-proj-[redacted]"});
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CloudSpeech, BaseUrlCarriesTheKeyOnlySafely) {
  orvex_testing::captured_log().take();
  const std::pair<const char*, const char*> cases[] = {
      {"https://mirror.example/v1/", "https://mirror.example/v1"},
      {"http://127.0.0.1:9/v1", "http://127.0.0.1:9/v1"},
      {"http://localhost/v1", "http://localhost/v1"},
      {"http://speech.example/v1", "https://api.openai.com/v1"},
      {"ftp://127.0.0.1/v1", "https://api.openai.com/v1"},
      {"   ", "https://api.openai.com/v1"},
  };
  for (const auto& [set, used] : cases) {
    ::setenv("ORVEX_SPEECH_BASE_URL", set, 1);
    EXPECT_EQ(base_url(), used) << set;
  }
  const std::vector<std::string> warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("orvex_speech: voice: ORVEX_SPEECH_BASE_URL is ignored")) << warnings[0];
}

}  // namespace
}  // namespace orvex_speech::cloud
