// The listening runner: 16 kHz mono samples to text with a Parakeet TDT model on ONNX Runtime.
//
// The folder holds the feature extractor `nemo128.onnx` (waveform to features), the encoder
// `encoder-model.onnx` (features to D-channel frames), the decoder and joint network
// `decoder_joint-model.onnx` (one frame, the last token and the prediction network's two states to
// token and duration logits and the next states), and `vocab.txt` ("<piece> <id>" lines; the
// highest id is the blank, "▁" begins a word). Dimensions and state shapes come from what the
// sessions declare and give.
//
// Decoding is greedy token-and-duration decoding: at each frame the best token and the best
// duration are taken; a token is kept, becomes the prediction network's input and moves the frame
// on by its duration (at most 10 tokens are taken at one frame); a blank moves on at least one
// frame.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/stt-sidecar/diagnostics.h"
#include "libs/platform/onnx/session.h"

namespace orvex_stt_sidecar::parakeet {

inline constexpr std::size_t kMaxTokensPerFrame = 10;

// The pieces of `vocab.txt` by id; the blank is the highest id.
struct Vocabulary {
  std::vector<std::string> pieces;
  std::int32_t blank = 0;
};
// "<piece> <id>" lines (the id after the last space); an error names the line that does not read.
std::expected<Vocabulary, Error> read_vocabulary(std::string_view text);

// The text of the tokens: pieces joined, "▁" made a space, trimmed, invalid UTF-8 replaced.
std::string text_of(std::span<const std::int32_t> tokens, const Vocabulary& vocabulary);

// The best index of each part of one joint output: the token among the first `tokens` logits and
// the duration among the rest.
struct Step {
  std::int32_t token = 0;
  std::int32_t duration = 0;
};
Step best_step(std::span<const float> logits, std::size_t tokens);

class Model {
 public:
  // Loads the three sessions with the settings (the runner's defaults when none are given).
  static std::expected<std::unique_ptr<Model>, Error> load(const std::filesystem::path& folder,
                                                           const orvex_onnx::SessionConfig& config);

  // The transcript of 16 kHz mono samples.
  std::expected<std::string, Error> transcribe(std::span<const float> samples) const;

 private:
  Model(std::shared_ptr<const orvex_onnx::Runtime> runtime, orvex_onnx::Session preprocessor,
        orvex_onnx::Session encoder, orvex_onnx::Session decoder, Vocabulary vocabulary,
        std::vector<std::int64_t> state1, std::vector<std::int64_t> state2);

  std::shared_ptr<const orvex_onnx::Runtime> runtime_;
  orvex_onnx::Session preprocessor_;
  orvex_onnx::Session encoder_;
  orvex_onnx::Session decoder_;
  Vocabulary vocabulary_;
  std::vector<std::int64_t> state1_shape_;
  std::vector<std::int64_t> state2_shape_;
};

}  // namespace orvex_stt_sidecar::parakeet
