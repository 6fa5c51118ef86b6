// The listening runner: its vocabulary file, how tokens become text, and greedy token-and-duration
// decoding on the real runtime over tiny models whose joint network says the token each frame
// carries and a duration the test chooses, so that frame skips and the per-frame token cap show
// in the transcript.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/stt-sidecar/parakeet.h"
#include "desktop/stt-sidecar/tests/speech_models.h"
#include "libs/testing/files.h"
#include "libs/testing/onnx_models.h"

namespace orvex_stt_sidecar::parakeet {
namespace {

using testing::frames_of;
using testing::kBlank;

TEST(Vocabulary, ReadsPiecesByIdWithTheHighestAsBlank) {
  auto vocabulary = read_vocabulary("▁the 0\r\nx y 2\n\n▁a 1\n<blk> 3\n");
  ASSERT_TRUE(vocabulary.has_value()) << vocabulary.error().message;
  EXPECT_EQ(vocabulary->pieces, (std::vector<std::string>{"▁the", "▁a", "x y", "<blk>"}));
  EXPECT_EQ(vocabulary->blank, 3);
  EXPECT_EQ(text_of(std::vector<std::int32_t>{0, 2, 1, 3, 7, -1}, *vocabulary), "thex y a");

  for (const std::string_view bad : {"▁the", "▁the x", "▁the -1", ""}) {
    EXPECT_FALSE(read_vocabulary(bad).has_value()) << bad;
  }
  EXPECT_EQ(read_vocabulary("a 0\nb\n").error().message, "vocab.txt line 2 is not \"<piece> <id>\": \"b\"");
  // Bytes that are not UTF-8 are replaced in the text.
  const Vocabulary bytes{{"\u2581caf", "\xC3", "<blk>"}, 2};
  EXPECT_EQ(text_of(std::vector<std::int32_t>{0, 1}, bytes), "caf\uFFFD");
}

TEST(Vocabulary, BestStepSplitsTokenAndDurationLogits) {
  const std::vector<float> logits{0.1F, 0.9F, 0.3F, 0.0F, 0.2F, 0.7F};
  EXPECT_EQ(best_step(logits, 3).token, 1);
  EXPECT_EQ(best_step(logits, 3).duration, 2);
  EXPECT_EQ(best_step(logits, 6).duration, 0);
}

class ParakeetTest : public ::testing::Test {
 protected:
  std::string heard(int duration, const std::vector<std::int32_t>& frames) {
    const std::filesystem::path folder = dir_.path() / ("d" + std::to_string(duration));
    if (!std::filesystem::exists(folder / "nemo128.onnx")) {
      EXPECT_TRUE(testing::make_listening_model(folder, duration)) << "python3-onnx could not make the models";
    }
    auto model = Model::load(folder, orvex_onnx::SessionConfig{});
    EXPECT_TRUE(model.has_value()) << model.error().chain();
    if (!model) return "(no model)";
    auto text = (*model)->transcribe(frames_of(frames));
    EXPECT_TRUE(text.has_value()) << text.error().chain();
    return text.value_or("(failed)");
  }

  orvex_testing::TempDir dir_;
};

TEST_F(ParakeetTest, DecodesTheTokensTheFramesCarry) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  EXPECT_EQ(heard(1, {0, 1, kBlank, 2, 3, kBlank}), "hello world!");
  // Half a frame at the end is not a frame.
  auto model = Model::load(dir_.path() / "d1", orvex_onnx::SessionConfig{});
  ASSERT_TRUE(model.has_value());
  std::vector<float> samples = frames_of({0});
  samples.resize(samples.size() + 80, 3.0F);
  EXPECT_EQ((*model)->transcribe(samples), "hello");
  EXPECT_EQ((*model)->transcribe(std::vector<float>(100, 0.0F)), "");
}

TEST_F(ParakeetTest, ATokensDurationSkipsFrames) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  // Every second frame is skipped, blanks included: the "!" frames are never looked at.
  EXPECT_EQ(heard(2, {0, 3, 1, 3, 2, 3, kBlank, 3, kBlank}), "hello world");
}

TEST_F(ParakeetTest, AFrameGivesAtMostTenTokens) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += i == 0 ? "hello" : " hello";
  EXPECT_EQ(heard(0, {0, kBlank, 3}), ten + std::string(10, '!'));
}

TEST_F(ParakeetTest, LoadNamesWhatFails) {
  ORVEX_ONNX_RUNTIME_OR_SKIP(runtime);
  const std::filesystem::path folder = dir_.path() / "broken";
  orvex_testing::write_file(folder / "vocab.txt", "a 0\n");
  auto model = Model::load(folder, orvex_onnx::SessionConfig{});
  ASSERT_FALSE(model.has_value());
  EXPECT_TRUE(model.error().message.starts_with("could not load " + (folder / "nemo128.onnx").string()))
      << model.error().message;
}

}  // namespace
}  // namespace orvex_stt_sidecar::parakeet
