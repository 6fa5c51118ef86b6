#include "desktop/stt-sidecar/parakeet.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_stt_sidecar::parakeet {
namespace {

namespace onnx = orvex_onnx;

constexpr std::string_view kWordStart = "\u2581";

std::expected<onnx::Session, Error> open(const std::shared_ptr<const onnx::Runtime>& runtime,
                                         const std::filesystem::path& file, const onnx::SessionConfig& config) {
  auto session = onnx::Session::open(runtime, file, config);
  if (!session) return std::unexpected(Error{session.error()});
  return std::move(*session);
}

// A declared state shape with its open dimensions (the batch) as 1.
std::expected<std::vector<std::int64_t>, Error> state_shape(const onnx::Session& decoder, std::string_view name) {
  const onnx::TensorInfo* info = decoder.input(name);
  if (info == nullptr || info->type != onnx::ElementType::float32) {
    return std::unexpected(Error{"the Parakeet decoder takes no float input " + orvex_json::quoted(name)});
  }
  std::vector<std::int64_t> shape = info->shape;
  for (std::int64_t& dimension : shape) {
    if (dimension < 0) dimension = 1;
  }
  return shape;
}

std::size_t elements_of(std::span<const std::int64_t> shape) {
  std::size_t n = 1;
  for (const std::int64_t d : shape) n *= static_cast<std::size_t>(std::max<std::int64_t>(d, 0));
  return n;
}

std::expected<std::int64_t, Error> first_int64(const onnx::Output& output, std::string_view name) {
  if (output.int64s().empty() && output.int32s().empty()) {
    return std::unexpected(Error{"the Parakeet model gave no integer " + orvex_json::quoted(name)});
  }
  return output.int64s().empty() ? output.int32s().front() : output.int64s().front();
}

}  // namespace

std::expected<Vocabulary, Error> read_vocabulary(std::string_view text) {
  std::vector<std::pair<std::int64_t, std::string>> entries;
  std::size_t number = 0;
  std::int64_t highest = -1;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    const std::size_t space = line.rfind(' ');
    std::int64_t id = -1;
    const std::string_view digits = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    const auto [at, failed] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (space == std::string_view::npos || failed != std::errc() || at != digits.data() + digits.size() || id < 0 ||
        id > 1'000'000) {
      return std::unexpected(Error{"vocab.txt line " + std::to_string(number) + " is not \"<piece> <id>\": " +
                                   orvex_json::quoted(line)});
    }
    highest = std::max(highest, id);
    entries.emplace_back(id, std::string(line.substr(0, space)));
  }
  if (highest < 0) return std::unexpected(Error{"vocab.txt lists no pieces"});
  Vocabulary out;
  out.pieces.resize(static_cast<std::size_t>(highest) + 1);
  for (auto& [id, piece] : entries) out.pieces[static_cast<std::size_t>(id)] = std::move(piece);
  out.blank = static_cast<std::int32_t>(highest);
  return out;
}

std::string text_of(std::span<const std::int32_t> tokens, const Vocabulary& vocabulary) {
  std::string joined;
  for (const std::int32_t token : tokens) {
    if (token < 0 || static_cast<std::size_t>(token) >= vocabulary.pieces.size() || token == vocabulary.blank) continue;
    std::string_view piece = vocabulary.pieces[static_cast<std::size_t>(token)];
    for (std::size_t at = piece.find(kWordStart); at != std::string_view::npos; at = piece.find(kWordStart)) {
      joined += piece.substr(0, at);
      joined += ' ';
      piece.remove_prefix(at + kWordStart.size());
    }
    joined += piece;
  }
  return std::string(orvex_text::trim(orvex_json::lossy_utf8(joined)));
}

Step best_step(std::span<const float> logits, std::size_t tokens) {
  const std::size_t split = std::min(tokens, logits.size());
  const auto token = std::max_element(logits.begin(), logits.begin() + static_cast<std::ptrdiff_t>(split));
  const auto duration = std::max_element(logits.begin() + static_cast<std::ptrdiff_t>(split), logits.end());
  return Step{static_cast<std::int32_t>(token - logits.begin()),
              duration == logits.end() ? 0 : static_cast<std::int32_t>(duration - logits.begin() - static_cast<std::ptrdiff_t>(split))};
}

Model::Model(std::shared_ptr<const onnx::Runtime> runtime, onnx::Session preprocessor, onnx::Session encoder,
             onnx::Session decoder, Vocabulary vocabulary, std::vector<std::int64_t> state1,
             std::vector<std::int64_t> state2)
    : runtime_(std::move(runtime)),
      preprocessor_(std::move(preprocessor)),
      encoder_(std::move(encoder)),
      decoder_(std::move(decoder)),
      vocabulary_(std::move(vocabulary)),
      state1_shape_(std::move(state1)),
      state2_shape_(std::move(state2)) {}

std::expected<std::unique_ptr<Model>, Error> Model::load(const std::filesystem::path& folder,
                                                         const onnx::SessionConfig& config) {
  auto runtime = onnx::Runtime::shared();
  if (!runtime) return std::unexpected(Error{runtime.error()});
  const std::filesystem::path vocab = folder / "vocab.txt";
  auto text = orvex_fs::read_file(vocab);
  if (!text) return std::unexpected(Error{"read " + vocab.string(), {text.error().message()}});
  auto vocabulary = read_vocabulary(*text);
  if (!vocabulary) return std::unexpected(vocabulary.error());
  auto preprocessor = open(*runtime, folder / "nemo128.onnx", config);
  if (!preprocessor) return std::unexpected(preprocessor.error());
  auto encoder = open(*runtime, folder / "encoder-model.onnx", config);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder = open(*runtime, folder / "decoder_joint-model.onnx", config);
  if (!decoder) return std::unexpected(decoder.error());
  auto state1 = state_shape(*decoder, "input_states_1");
  if (!state1) return std::unexpected(state1.error());
  auto state2 = state_shape(*decoder, "input_states_2");
  if (!state2) return std::unexpected(state2.error());
  return std::unique_ptr<Model>(new Model(*runtime, std::move(*preprocessor), std::move(*encoder), std::move(*decoder),
                                          std::move(*vocabulary), std::move(*state1), std::move(*state2)));
}

std::expected<std::string, Error> Model::transcribe(std::span<const float> samples) const {
  const std::array<std::int64_t, 2> wave_shape{1, static_cast<std::int64_t>(samples.size())};
  const std::array<std::int64_t, 1> one{1};
  const std::array<std::int64_t, 1> wave_lens{static_cast<std::int64_t>(samples.size())};
  const std::array<onnx::Input, 2> wave_in{onnx::Input::floats("waveforms", samples, wave_shape),
                                           onnx::Input::int64s("waveforms_lens", wave_lens, one)};
  static const std::array<std::string, 2> kFeatures{"features", "features_lens"};
  auto features = preprocessor_.run(wave_in, kFeatures);
  if (!features) return std::unexpected(Error{"feature extraction failed", {features.error()}});
  auto feature_lens = first_int64((*features)[1], "features_lens");
  if (!feature_lens) return std::unexpected(feature_lens.error());

  const onnx::Output& feature = (*features)[0];
  const std::array<std::int64_t, 1> lens{*feature_lens};
  const std::array<onnx::Input, 2> encoder_in{
      onnx::Input{"audio_signal", onnx::ElementType::float32, feature.shape(), feature.floats().data(),
                  feature.floats().size_bytes()},
      onnx::Input::int64s("length", lens, one)};
  static const std::array<std::string, 2> kEncoded{"outputs", "encoded_lengths"};
  auto encoded = encoder_.run(encoder_in, kEncoded);
  if (!encoded) return std::unexpected(Error{"the encoder failed", {encoded.error()}});
  const onnx::Output& frames = (*encoded)[0];
  if (frames.shape().size() != 3 || frames.type() != onnx::ElementType::float32) {
    return std::unexpected(Error{"the encoder's outputs are not [1, D, T] floats"});
  }
  if (frames.element_count() == 0) return std::string();
  auto encoded_lens = first_int64((*encoded)[1], "encoded_lengths");
  if (!encoded_lens) return std::unexpected(encoded_lens.error());
  const auto depth = static_cast<std::size_t>(frames.shape()[1]);
  const auto total = static_cast<std::size_t>(frames.shape()[2]);
  const std::size_t count = std::min(total, static_cast<std::size_t>(std::max<std::int64_t>(*encoded_lens, 0)));
  const std::span<const float> all = frames.floats();

  std::vector<float> state1(elements_of(state1_shape_), 0.0F);
  std::vector<float> state2(elements_of(state2_shape_), 0.0F);
  std::vector<float> frame(depth);
  const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(depth), 1};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int32_t, 1> target_length{1};
  const std::size_t token_count = vocabulary_.pieces.size();
  static const std::array<std::string, 3> kJoint{"outputs", "output_states_1", "output_states_2"};

  std::vector<std::int32_t> tokens;
  std::array<std::int32_t, 1> target{vocabulary_.blank};
  std::size_t t = 0;
  std::size_t at_frame = 0;
  while (t < count) {
    for (std::size_t d = 0; d < depth; ++d) frame[d] = all[d * total + t];
    const std::array<onnx::Input, 5> joint_in{
        onnx::Input::floats("encoder_outputs", frame, frame_shape),
        onnx::Input::int32s("targets", target, target_shape),
        onnx::Input::int32s("target_length", target_length, one),
        onnx::Input::floats("input_states_1", state1, state1_shape_),
        onnx::Input::floats("input_states_2", state2, state2_shape_),
    };
    auto joint = decoder_.run(joint_in, kJoint);
    if (!joint) return std::unexpected(Error{"the decoder failed", {joint.error()}});
    const Step step = best_step((*joint)[0].floats(), token_count);
    std::size_t advance = static_cast<std::size_t>(std::max(step.duration, 0));
    if (step.token != vocabulary_.blank) {
      tokens.push_back(step.token);
      target[0] = step.token;
      const std::span<const float> next1 = (*joint)[1].floats();
      const std::span<const float> next2 = (*joint)[2].floats();
      if (next1.size() == state1.size()) std::ranges::copy(next1, state1.begin());
      if (next2.size() == state2.size()) std::ranges::copy(next2, state2.begin());
      ++at_frame;
      if (advance == 0 && at_frame >= kMaxTokensPerFrame) advance = 1;
    } else {
      advance = std::max<std::size_t>(advance, 1);
    }
    if (advance > 0) {
      t += advance;
      at_frame = 0;
    }
  }
  return text_of(tokens, vocabulary_);
}

}  // namespace orvex_stt_sidecar::parakeet
