// The speech sidecar client against the real orvex-stt-sidecar, running the tiny models over real
// pipes: a generated waveform transcribed to its known text, speech frames streamed piece by piece
// and narrowed, and the probe answered by a program that streams speech.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/speech/local_stt.h"
#include "desktop/speech/pcm.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"

namespace orvex_speech::local_stt {
namespace {

namespace fs = std::filesystem;
namespace models = orvex_stt_sidecar::testing;

class SidecarProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    shutdown_sidecars();
    ::setenv("HOME", dir_.path().c_str(), 1);
    ::setenv("ORVEX_STT_SIDECAR", ORVEX_STT_SIDECAR_PROGRAM, 1);
    ::unsetenv("ORVEX_STT_MODEL");
    ::unsetenv("ORVEX_TTS_MODEL");
  }
  void TearDown() override { shutdown_sidecars(); }

  fs::path models_folder() const { return dir_.path() / ".orvex-desktop" / "models"; }

  orvex_testing::SavedEnv env_{"HOME", "ORVEX_STT_SIDECAR", "ORVEX_STT_MODEL", "ORVEX_TTS_MODEL"};
  orvex_testing::TempDir dir_{"orvex-sidecar-program"};
};

TEST_F(SidecarProgramTest, AGeneratedWaveformIsTranscribedToItsText) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  ASSERT_TRUE(models::make_listening_model(models_folder() / "parakeet-tdt-0.6b-v3", 1));
  EXPECT_EQ(transcribe_via_sidecar(models::frames_of({0, 1, models::kBlank, 2, 3})), "hello world!");
  const auto pid = sidecar_pid("stt");
  ASSERT_TRUE(pid);
  EXPECT_EQ(transcribe_via_sidecar(models::frames_of({3})), "!");
  EXPECT_EQ(sidecar_pid("stt"), pid) << "one warm process answers both";
}

TEST_F(SidecarProgramTest, SpeechIsStreamedAFrameAPieceAndNarrowed) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  ASSERT_TRUE(models::make_speaking_model(models_folder() / "kokoro"));
  EXPECT_TRUE(tts_streaming_ready()) << "the probe is answered by a streaming program";
  EXPECT_EQ(installed_voices(models_folder() / "kokoro"), std::vector<std::string>{"af_heart"});

  std::vector<std::string> frames;
  const auto spoken = speak_via_sidecar("Hello there, it is me. How are you?",
                                        [&](std::string_view f) { frames.emplace_back(f); });
  ASSERT_TRUE(spoken.has_value()) << spoken.error();
  ASSERT_EQ(frames.size(), 2u) << "one frame for each piece of the text";
  for (const std::string& frame : frames) {
    ASSERT_FALSE(frame.empty());
    ASSERT_EQ(frame.size() % 4, 0u);
    const std::string narrowed = narrow_to_pcm16(frame);
    ASSERT_EQ(narrowed.size(), frame.size() / 2);
    for (std::size_t i = 0; i < frame.size() / 4; ++i) {
      float x = 0;
      std::memcpy(&x, frame.data() + 4 * i, 4);
      const float clamped = x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : x);
      EXPECT_EQ(pcm::pcm16_at(narrowed, i), static_cast<int>(clamped * 32767.0f)) << i;
    }
  }
  EXPECT_TRUE(sidecar_pid("tts").has_value()) << "the speaking process is kept";
}

}  // namespace
}  // namespace orvex_speech::local_stt
