#include "desktop/stt-sidecar/kokoro.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>

#include "desktop/stt-sidecar/normalise.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_stt_sidecar::kokoro {
namespace {

constexpr std::string_view kModelFile = "model_q8f16.onnx";
constexpr std::string_view kTableFile = "vocab.json";

}  // namespace

std::expected<std::map<std::string, std::int64_t, std::less<>>, std::string> phoneme_table(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) return std::unexpected(value.error().to_string());
  const orvex_json::Object* object = value->if_object();
  if (object == nullptr) return std::unexpected(std::string("expected an object of phonemes and token ids"));
  std::map<std::string, std::int64_t, std::less<>> table;
  for (const auto& [symbol, id] : object->members()) {
    if (!id.is_number()) return std::unexpected("the id of " + orvex_json::quoted(symbol) + " is not a number");
    const orvex_json::NumberClass number = orvex_json::classify_number(id.number_text());
    if (number.kind == orvex_json::NumberClass::Kind::Unsigned && number.u <= INT64_MAX) {
      table[symbol] = static_cast<std::int64_t>(number.u);
    } else if (number.kind == orvex_json::NumberClass::Kind::Signed) {
      table[symbol] = number.i;
    } else {
      return std::unexpected("the id of " + orvex_json::quoted(symbol) + " is not a 64-bit integer");
    }
  }
  return table;
}

VoiceSpec voice_spec(std::string_view spec) {
  const std::size_t at = spec.find('@');
  if (at == std::string_view::npos) return VoiceSpec{std::string(spec), 1.0F};
  VoiceSpec out{std::string(spec.substr(0, at)), 1.0F};
  std::string_view speed = orvex_text::trim(spec.substr(at + 1));
  if (speed.starts_with('+')) speed.remove_prefix(1);
  float value = 0;
  const auto [end, error] = std::from_chars(speed.data(), speed.data() + speed.size(), value);
  if (error != std::errc() || end != speed.data() + speed.size() || speed.empty() || !std::isfinite(value)) {
    return out;
  }
  out.speed = std::clamp(value, 0.5F, 2.0F);
  return out;
}

std::size_t style_index(std::size_t tokens, std::size_t vectors) { return tokens < vectors ? tokens : vectors - 1; }

Kokoro::Kokoro(model_repository::ModelRepository repository, std::unique_ptr<Model> model,
               std::map<std::string, std::int64_t, std::less<>> table,
               orvex_desktop_text::speech::lexicon::Lexicon lexicon, float speed, Parts parts)
    : repository_(std::move(repository)),
      model_(std::move(model)),
      table_(std::move(table)),
      lexicon_(std::move(lexicon)),
      speed_(speed),
      parts_(std::move(parts)) {}

std::expected<std::unique_ptr<Kokoro>, Error> Kokoro::load(const std::filesystem::path& folder,
                                                           std::string_view spec_text, Parts parts) {
  const VoiceSpec spec = voice_spec(spec_text);
  model_repository::ModelRepository repository(folder);
  for (const std::string_view file : {kModelFile, kTableFile}) {
    if (!repository.has(file)) {
      return std::unexpected(Error{"Kokoro file missing: " + repository.path_of(file).string() +
                                   " — download it from Settings ▸ Voice ▸ Speaking"});
    }
  }
  auto text = repository.phoneme_table();
  if (!text) return std::unexpected(text.error());
  auto table = phoneme_table(*text);
  if (!table) return std::unexpected(Error{"the Kokoro phoneme table is not valid JSON: " + table.error()});
  if (table->empty()) return std::unexpected(Error{"the Kokoro phoneme table is empty"});
  parts.log("[speech-sidecar] loading Kokoro from " + folder.string());
  auto model = parts.model(repository.path_of(kModelFile), qos::OFFLINE.load() ? qos::Class::Utility : qos::Class::UserInitiated);
  if (!model) return std::unexpected(model.error());
  std::unique_ptr<g2p::G2p> american = parts.g2p(g2p::Variety::american);
  auto lexicon = normalise::lexicon(repository.pronunciation_overrides(), parts.log);
  std::unique_ptr<Kokoro> engine(new Kokoro(std::move(repository), std::move(*model), std::move(*table),
                                            std::move(lexicon), spec.speed, std::move(parts)));
  engine->g2p_ = std::move(american);
  if (auto selected = engine->select_voice(spec.name); !selected) return std::unexpected(selected.error());
  engine->parts_.log("[speech-sidecar] Kokoro ready (" + engine->voice_ + ")");
  return engine;
}

std::expected<void, Error> Kokoro::select_voice(std::string_view requested) {
  std::string name(orvex_text::trim(requested));
  if (name.empty()) name = kDefaultVoice;
  if (name == voice_ && !pack_.empty()) return {};
  if (!repository_.has_voice(name)) {
    parts_.log("[speech-sidecar] voice " + orvex_json::quoted(name) + " not installed; using af_heart");
    name = kDefaultVoice;
  }
  auto pack = repository_.voice_pack(name);
  if (!pack) return std::unexpected(pack.error());
  if (pack->size() < kStyleWidth) {
    return std::unexpected(Error{"the voice pack " + name + " is too small to hold a style vector"});
  }
  pack_ = std::move(*pack);
  // An engine of the voice's variety that is already there is the one a new one would be.
  const g2p::Variety variety = name.starts_with('b') ? g2p::Variety::british : g2p::Variety::american;
  if (g2p_ == nullptr || g2p_->variety() != variety) g2p_ = parts_.g2p(variety);
  voice_ = std::move(name);
  return {};
}

std::string Kokoro::normalise(std::string_view text) const { return normalise::normalise(text, lexicon_); }

std::expected<std::string, Error> Kokoro::phonemise(std::string_view shaped) {
  auto said = normalise::phonemise(shaped, *g2p_);
  if (!said) return std::unexpected(Error{said.error()});
  return std::move(*said);
}

std::expected<std::vector<float>, Error> Kokoro::synth(std::string_view text) {
  auto phonemes = phonemise(normalise(text));
  if (!phonemes) return std::unexpected(phonemes.error());
  const std::string_view symbols = orvex_text::trim(*phonemes);
  std::vector<std::int64_t> ids{0};
  for (std::size_t at = 0; at < symbols.size();) {
    const std::size_t len = orvex_json::decode_utf8_at(symbols, at).second;
    if (auto id = table_.find(symbols.substr(at, len)); id != table_.end()) ids.push_back(id->second);
    at += len;
  }
  const std::size_t tokens = ids.size() - 1;
  if (tokens == 0) return std::vector<float>{};
  const std::size_t vectors = pack_.size() / kStyleWidth;
  if (vectors == 0) return std::unexpected(Error{"the voice pack has no style vectors"});
  ids.push_back(0);
  const std::span<const float> style(pack_.data() + style_index(tokens, vectors) * kStyleWidth, kStyleWidth);
  return model_->run(ids, style, speed_);
}

}  // namespace orvex_stt_sidecar::kokoro
