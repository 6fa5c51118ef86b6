// The speaking engine: one piece of text to 24 kHz mono samples with a Kokoro model. The text is
// normalised and phonemised, its symbols become token ids through the phoneme table, and the
// model is run with the style vector of the voice pack that matches the token count and the
// speed fixed at load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/text/speech/lexicon.h"
#include "desktop/stt-sidecar/diagnostics.h"
#include "desktop/stt-sidecar/g2p.h"
#include "desktop/stt-sidecar/model_repository.h"
#include "desktop/stt-sidecar/qos.h"

namespace orvex_stt_sidecar::kokoro {

inline constexpr std::string_view kDefaultVoice = "af_heart";
inline constexpr std::size_t kStyleWidth = 256;
inline constexpr std::uint32_t kSampleRate = 24'000;

// "name" or "name@speed": the speed trimmed and read as a decimal, clamped to [0.5, 2.0]; 1.0
// without one, or when it does not read as a finite number.
struct VoiceSpec {
  std::string name;
  float speed = 1.0F;
};
VoiceSpec voice_spec(std::string_view spec);

// The phoneme table of `vocab.json`: a JSON object of symbols and 64-bit integer ids; the reason
// when the text is not one.
std::expected<std::map<std::string, std::int64_t, std::less<>>, std::string> phoneme_table(std::string_view text);

// The style vector an utterance of `tokens` tokens uses among `vectors`: its own, or the last.
std::size_t style_index(std::size_t tokens, std::size_t vectors);

// The Kokoro model's one call: "input_ids" [1, n + 2], "style" [1, 256], "speed" [1] → the
// samples of "waveform".
class Model {
 public:
  virtual ~Model() = default;
  virtual std::expected<std::vector<float>, Error> run(std::span<const std::int64_t> input_ids,
                                                       std::span<const float> style, float speed) = 0;
};

// Builds the model from its file, its runtime workers of the class.
using ModelLoader =
    std::function<std::expected<std::unique_ptr<Model>, Error>(const std::filesystem::path& file, qos::Class cls)>;
using G2pMaker = std::function<std::unique_ptr<g2p::G2p>(g2p::Variety variety)>;

// What an engine is built with: the model's runtime, the grapheme-to-phoneme engines and where
// its lines go.
struct Parts {
  ModelLoader model;
  G2pMaker g2p = [](g2p::Variety variety) { return g2p::espeak(variety); };
  Log log = to_standard_error;
};


// The model as a session of ONNX Runtime (found as the program finds it) with its own default pool
// sizes and `qos::QosThreads` of the class; the runtime's or the session's failure as the message.
ModelLoader onnx_model();

class Kokoro {
 public:
  // The engine of the folder speaking with the voice "name@speed" names; "Kokoro file missing: {path} — download
  // it from Settings ▸ Voice ▸ Speaking" when the model or its phoneme table is not there.
  static std::expected<std::unique_ptr<Kokoro>, Error> load(const std::filesystem::path& folder,
                                                            std::string_view voice_spec, Parts parts);

  // Makes the voice current (an empty name is "af_heart"; one not installed falls back to it
  // with a line); the same voice again reads nothing.
  std::expected<void, Error> select_voice(std::string_view name);
  // The samples of one piece; none when its phonemes hold no symbol of the table.
  std::expected<std::vector<float>, Error> synth(std::string_view text);

  // The text as the voice says it, and its phonemes (what `synth` does first).
  std::string normalise(std::string_view text) const;
  std::expected<std::string, Error> phonemise(std::string_view shaped);

  const std::string& voice() const { return voice_; }
  float speed() const { return speed_; }
  g2p::Variety variety() const { return g2p_->variety(); }
  const model_repository::ModelRepository& repository() const { return repository_; }

 private:
  Kokoro(model_repository::ModelRepository repository, std::unique_ptr<Model> model,
         std::map<std::string, std::int64_t, std::less<>> table, orvex_desktop_text::speech::lexicon::Lexicon lexicon,
         float speed, Parts parts);

  model_repository::ModelRepository repository_;
  std::unique_ptr<Model> model_;
  std::map<std::string, std::int64_t, std::less<>> table_;
  orvex_desktop_text::speech::lexicon::Lexicon lexicon_;
  float speed_;
  Parts parts_;
  std::unique_ptr<g2p::G2p> g2p_;
  std::string voice_;
  std::vector<float> pack_;
};

}  // namespace orvex_stt_sidecar::kokoro
