// The on-device providers over real pipes to scripted sidecars: a transcript, the cloud taking a
// turn the device could not transcribe (with its warning), undecodable audio, speech collected and
// streamed to its end frame, a stream dropped while the synthesis runs, and a speaking program that
// does not stream.
#include <stdlib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/local_stt.h"
#include "desktop/speech/pcm.h"
#include "desktop/speech/providers.h"
#include "desktop/speech/tests/cloud_fixture.h"
#include "desktop/speech/tests/fake_sidecar.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/text/base64.h"
#include "libs/testing/captured_log.h"

namespace orvex_speech::providers {
namespace {

using orvex_wm_types::args::voice::Audio;

class LocalProvidersTest : public CloudSpeechTest {
 protected:
  void SetUp() override {
    use_settings("{}");
    local_stt::shutdown_sidecars();
  }
  void TearDown() override { local_stt::shutdown_sidecars(); }
  void use(std::string_view mode) {
    ::setenv("ORVEX_STT_SIDECAR", local_stt::write_fake_sidecar(dir_.path(), mode).c_str(), 1);
  }
  Result<std::string> transcribe(Audio audio) {
    LocalStt stt(client_);
    return orvex_engine::block_on(engine_, stt.transcribe(*host_, std::move(audio)));
  }
  // Every item of a stream, the failure as "error: <text>".
  std::vector<std::string> stream(std::string text, bool drop_after_first = false) {
    return orvex_engine::block_on(engine_, [](std::string text, bool drop) -> orvex_engine::Task<std::vector<std::string>> {
      LocalTts tts;
      std::vector<std::string> items;
      auto s = co_await tts.synth_stream(std::move(text));
      if (!s) co_return std::vector<std::string>{"error: " + s.error().message};
      while (auto item = co_await s->next()) {
        items.push_back(*item ? **item : "error: " + item->error().message);
        if (drop) break;
      }
      co_return items;
    }(std::move(text), drop_after_first));
  }
};

TEST_F(LocalProvidersTest, TheDeviceTranscribesAndTheCloudTakesATurnItCannot) {
  std::string pcm;  // a loud tone of 16,000 samples and an odd byte
  for (int i = 0; i < 16000; ++i) pcm += (i / 20) % 2 ? std::string("\xff\x7f", 2) : std::string("\x00\x80", 2);
  pcm += 'x';
  const Audio audio{orvex_text::base64_encode(pcm), std::nullopt, "audio/pcm"};
  use("ok");
  EXPECT_EQ(transcribe(audio), std::string("heard 16000 samples"));
  EXPECT_TRUE(server_.requests().empty());

  use("early");
  local_stt::shutdown_sidecars();
  server_.always("POST", "/v1/audio/transcriptions", orvex_testing::json_reply(200, R"({"text":"from the cloud"})"));
  orvex_testing::captured_log().take();
  auto cloud = transcribe(audio);
  EXPECT_EQ(cloud ? *cloud : "error: " + cloud.error().message, "from the cloud");
  EXPECT_EQ(server_.requests().size(), 1U);
  const auto warnings = orvex_testing::take_warnings();
  ASSERT_EQ(warnings.size(), 1U);
  EXPECT_TRUE(warnings[0].starts_with("orvex_speech::local_stt: voice: local STT failed (the speech sidecar request failed: "))
      << warnings[0];
  EXPECT_TRUE(warnings[0].ends_with("); using OpenAI for this turn")) << warnings[0];

  auto bad = transcribe({"not base64!", std::nullopt, ""});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "invalid_args");
  EXPECT_EQ(server_.requests().size(), 1U);
}

TEST_F(LocalProvidersTest, SpeechIsNarrowedWhetherCollectedOrStreamed) {
  use("ok");
  LocalTts tts;
  EXPECT_EQ(tts.sample_rate(), 24000U);
  EXPECT_TRUE(tts.one_at_a_time());
  auto whole = orvex_engine::block_on(engine_, tts.synth("  Hello.  "));
  ASSERT_TRUE(whole) << whole.error().message;
  ASSERT_EQ(whole->size(), 8U);
  EXPECT_EQ((std::vector<int>{pcm::pcm16_at(*whole, 0), pcm::pcm16_at(*whole, 1), pcm::pcm16_at(*whole, 2),
                              pcm::pcm16_at(*whole, 3)}),
            (std::vector<int>{16383, -32767, 32767, -16383}));
  const auto pid = local_stt::sidecar_pid("tts");

  const auto items = stream("Hello.");
  ASSERT_EQ(items.size(), 2U) << "the half sample and the end frame give no chunk";
  EXPECT_EQ(items[0] + items[1], *whole);
  EXPECT_EQ(local_stt::sidecar_pid("tts"), pid) << "the process is kept between syntheses";

  // A listener that goes away after the first chunk leaves the process in step for the next one.
  EXPECT_EQ(stream("Hello.", true).size(), 1U);
  EXPECT_EQ(stream("Hello.").size(), 2U);
  EXPECT_EQ(local_stt::sidecar_pid("tts"), pid);
}

TEST_F(LocalProvidersTest, FailuresOfTheSpeakingProgram) {
  use("hang");
  local_stt::set_limits(local_stt::Limits{.reply = std::chrono::milliseconds(300)});
  const auto items = stream("Hello.");
  local_stt::set_limits(local_stt::Limits{});
  ASSERT_EQ(items.size(), 1U);
  EXPECT_EQ(items[0], "error: the speech sidecar request failed: the sidecar did not answer within 0.3 s");

  use("old");
  local_stt::shutdown_sidecars();
  EXPECT_EQ(stream("Hello."), std::vector<std::string>{
                                  "error: the on-device speech engine is older than this app, so the cloud voice is "
                                  "speaking for now. Reinstall Orvex, or run make in a source checkout."});
  LocalTts tts;
  auto whole = orvex_engine::block_on(engine_, tts.synth("Hello."));
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message,
            "the on-device speech engine is older than this app; reinstall Orvex, or run make in a source checkout");
}

}  // namespace
}  // namespace orvex_speech::providers
