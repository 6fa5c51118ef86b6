#include "desktop/stt-sidecar/normalise.h"

#include <vector>

#include "desktop/shared/text/speech/chars.h"
#include "desktop/shared/text/speech/markup.h"
#include "desktop/shared/text/speech/speak.h"
#include "desktop/stt-sidecar/guess.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_stt_sidecar::normalise {
namespace {

namespace speech = orvex_desktop_text::speech;
namespace chars = orvex_desktop_text::speech::chars;

std::expected<std::vector<speech::lexicon::Entry>, std::string> entries_of(std::string_view text) {
  auto value = orvex_json::read(text);
  if (!value) return std::unexpected(value.error().to_string());
  const orvex_json::Object* object = value->if_object();
  if (object == nullptr) return std::unexpected(std::string("expected an object of words and how to say them"));
  std::vector<speech::lexicon::Entry> entries;
  for (const auto& [written, say_as] : object->members()) {
    const std::string* said = say_as.if_string();
    if (said == nullptr) return std::unexpected("the value of " + orvex_json::quoted(written) + " is not a string");
    entries.push_back(speech::lexicon::Entry{written, *said, std::nullopt, std::nullopt});
  }
  return entries;
}

// The chunks of phonemes and the words waiting to go to the engine together.
class Phonemes {
 public:
  explicit Phonemes(g2p::G2p& engine) : engine_(engine) {}

  std::expected<void, std::string> flush() {
    const std::string_view phrase = orvex_text::trim(pending_);
    if (!phrase.empty()) {
      auto said = engine_.phrase(phrase);
      if (!said) return std::unexpected("grapheme-to-phoneme failed: " + said.error());
      chunks_.emplace_back(orvex_text::trim(*said));
    }
    pending_.clear();
    return {};
  }

  std::expected<void, std::string> text_piece(std::string_view piece) {
    const std::vector<std::string_view> words = orvex_text::words(piece);
    const bool starts_white = !piece.empty() && chars::is_white(orvex_json::decode_utf8_at(piece, 0).first);
    for (std::size_t w = 0; w < words.size(); ++w) {
      const std::string_view word = words[w];
      if (w == 0 && !starts_white && pending_.empty() && !chunks_.empty() && !chars::any(word, chars::is_alnum)) {
        chunks_.back() += word;
        continue;
      }
      const std::vector<chars::Char> cs = chars::decode(word);
      std::size_t first = 0;
      while (first < cs.size() && !chars::is_alnum(cs[first].c)) ++first;
      std::size_t last = cs.size();
      while (last > first && !chars::is_alnum(cs[last - 1].c)) --last;
      if (first == last) {
        wait(word);
        continue;
      }
      const std::size_t core_at = cs[first].at;
      const std::size_t core_end = cs[last - 1].at + cs[last - 1].len;
      const std::string_view core = word.substr(core_at, core_end - core_at);
      if (engine_.lists(core)) {
        wait(word);
        continue;
      }
      auto guessed = guess::guess(core, [this](std::string_view part) { return engine_.lookup(part); });
      if (!guessed) {
        wait(word);
        continue;
      }
      if (auto flushed = flush(); !flushed) return flushed;
      std::string chunk(word.substr(0, core_at));
      chunk += *guessed;
      chunk += word.substr(core_end);
      chunks_.push_back(std::move(chunk));
    }
    return {};
  }

  void markup(std::string_view phonemes) { chunks_.emplace_back(phonemes); }

  std::string joined() const { return orvex_text::join(chunks_, " "); }

 private:
  void wait(std::string_view word) {
    pending_ += word;
    pending_ += ' ';
  }

  g2p::G2p& engine_;
  std::vector<std::string> chunks_;
  std::string pending_;
};

}  // namespace

speech::lexicon::Lexicon lexicon(const std::optional<Overrides>& overrides, const Log& log) {
  if (!overrides) return speech::lexicon::Lexicon::make_default();
  auto entries = entries_of(overrides->text);
  if (!entries) {
    log("[speech-sidecar] ignoring " + overrides->path + ": " + entries.error());
    return speech::lexicon::Lexicon::make_default();
  }
  log("[speech-sidecar] " + std::to_string(entries->size()) + " pronunciation override(s) from " + overrides->path);
  return speech::lexicon::Lexicon::create(std::move(*entries));
}

std::string normalise(std::string_view text, const speech::lexicon::Lexicon& lexicon) {
  return speech::speak(text, lexicon, speech::Engine::on_device).text;
}

std::expected<std::string, std::string> phonemise(std::string_view shaped, g2p::G2p& engine) {
  Phonemes out(engine);
  for (const speech::markup::MarkupPiece& piece : speech::markup::pieces(shaped)) {
    if (piece.kind == speech::markup::MarkupPiece::Kind::markup) {
      if (auto flushed = out.flush(); !flushed) return std::unexpected(flushed.error());
      out.markup(piece.phonemes);
      continue;
    }
    if (auto said = out.text_piece(piece.text); !said) return std::unexpected(said.error());
  }
  if (auto flushed = out.flush(); !flushed) return std::unexpected(flushed.error());
  return out.joined();
}

}  // namespace orvex_stt_sidecar::normalise
