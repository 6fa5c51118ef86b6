// A Kokoro model folder for tests (the phoneme table, voice packs whose style vectors are known
// by their first float, the person's overrides beside it) and the parts a speaking engine is
// built with: a model that answers with what it was given, and scripted phonemisation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/stt-sidecar/kokoro.h"
#include "libs/testing/files.h"

namespace orvex_stt_sidecar::kokoro::testing {

// A pack of `floats` floats whose style vector k starts with k + 0.5 (a part vector too).
inline std::string pack_bytes(std::size_t floats, float base = 0.5F) {
  std::vector<float> values(floats, 0.0F);
  for (std::size_t i = 0; i < floats; i += kStyleWidth) values[i] = base + static_cast<float>(i / kStyleWidth);
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// One run of the model as it saw it.
struct Seen {
  std::vector<std::int64_t> ids;
  float style0 = 0;
  float speed = 0;
};

// Answers each token id (between the two zeros) as one sample: id / 100 + style[0].
class EchoModel final : public Model {
 public:
  explicit EchoModel(std::shared_ptr<std::vector<Seen>> seen) : seen_(std::move(seen)) {}
  std::expected<std::vector<float>, Error> run(std::span<const std::int64_t> ids, std::span<const float> style,
                                               float speed) override {
    seen_->push_back(Seen{{ids.begin(), ids.end()}, style[0], speed});
    std::vector<float> out;
    for (std::size_t i = 1; i + 1 < ids.size(); ++i) out.push_back(static_cast<float>(ids[i]) / 100.0F + style[0]);
    return out;
  }

 private:
  std::shared_ptr<std::vector<Seen>> seen_;
};

// Phonemes are the phrase itself (every word listed); `made` records the varieties asked for.
class EchoG2p final : public g2p::G2p {
 public:
  explicit EchoG2p(g2p::Variety variety) : variety_(variety) {}
  g2p::Variety variety() const override { return variety_; }
  std::expected<std::string, std::string> phrase(std::string_view text) override { return std::string(text); }
  bool lists(std::string_view) override { return true; }
  std::optional<std::string> lookup(std::string_view word) override { return std::string(word); }

 private:
  g2p::Variety variety_;
};

struct Folder {
  orvex_testing::TempDir dir;
  std::filesystem::path tts = dir.path() / "models" / "kokoro";
  std::shared_ptr<std::vector<Seen>> seen = std::make_shared<std::vector<Seen>>();
  std::shared_ptr<std::vector<g2p::Variety>> made = std::make_shared<std::vector<g2p::Variety>>();
  std::vector<std::string> log;

  // The model file, a table of the lower-case letters (a = 1 … z = 26) and the voice "af_heart".
  Folder() {
    orvex_testing::write_file(tts / "model_q8f16.onnx", "model");
    std::string table = "{";
    for (char c = 'a'; c <= 'z'; ++c) table += std::string(c == 'a' ? "" : ",") + "\"" + c + "\":" + std::to_string(c - 'a' + 1);
    orvex_testing::write_file(tts / "vocab.json", table + "}");
    voice("af_heart", pack_bytes(510 * kStyleWidth));
  }

  void voice(const std::string& name, const std::string& bytes) {
    orvex_testing::write_file(tts / "voices" / (name + ".bin"), bytes);
  }

  Parts parts() {
    Parts p;
    p.model = [seen = seen](const std::filesystem::path&, qos::Class) -> std::expected<std::unique_ptr<Model>, Error> {
      return std::make_unique<EchoModel>(seen);
    };
    p.g2p = [made = made](g2p::Variety variety) {
      made->push_back(variety);
      return std::make_unique<EchoG2p>(variety);
    };
    p.log = [this](std::string_view line) { log.emplace_back(line); };
    return p;
  }
};

}  // namespace orvex_stt_sidecar::kokoro::testing
