// The grapheme-to-phoneme engine of the speaking voice, behind `G2p`: a phrase becomes phonemes
// of the Kokoro symbol set, and a dictionary says which words it knows and how it says one word
// alone.
//
// The engine is Debian's espeak-ng, run as a child program (it is GPL, so it is not linked): one
// warm process per variety, fed one phrase per line and read line by line, started again when it
// dies, with a time limit per phrase. A phrase goes clause by clause (its words up to one that ends
// in , . ! ? ; : — or …), each line followed by a line of inline phonemes whose answer no written
// text can produce, so that a clause espeak-ng answers in several lines is read whole and the two
// sides never fall out of step. espeak-ng writes no punctuation, so each clause's marks are put
// back after its phonemes, where the voice pauses. Its IPA is mapped to the Kokoro symbols by
// `mapping()`. The dictionary is Debian's word list of the variety.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "desktop/stt-sidecar/diagnostics.h"

namespace orvex_stt_sidecar::g2p {

enum class Variety { american, british };

// "en-us" or "en-gb".
std::string_view voice_of(Variety variety);
// Debian's word list of the variety: /usr/share/dict/american-english or british-english.
std::string_view word_list_of(Variety variety);

// One rewrite of espeak-ng's IPA into the Kokoro symbols; the table is walked in order at each
// position and the first entry that matches is taken, every other character passing unchanged.
struct Mapping {
  std::string_view from;
  std::string_view to;
};
std::span<const Mapping> mapping();
// The text with the mapping applied.
std::string map_ipa(std::string_view ipa);

class G2p {
 public:
  virtual ~G2p() = default;
  virtual Variety variety() const = 0;
  // The phonemes of a phrase, or the engine's error.
  virtual std::expected<std::string, std::string> phrase(std::string_view text) = 0;
  // Whether the dictionary lists the word (as written, case kept).
  virtual bool lists(std::string_view word) = 0;
  // The phonemes of a listed word said alone; none when it is not listed.
  virtual std::optional<std::string> lookup(std::string_view word) = 0;
};

struct EspeakOptions {
  std::string program = "espeak-ng";  // looked up in PATH when it holds no slash
  // The word list; the variety's when absent.
  std::optional<std::string> word_list{};
  std::chrono::milliseconds phrase_limit{10'000};
  Log log = to_standard_error;
};

// The espeak-ng engine of the variety. A word list that cannot be read is one line "no word list
// at {path}; every word goes to espeak-ng", and every word then counts as listed. A program that
// cannot start is one line, every phrase then fails with that error, and no word counts as listed
// (so the letter-to-sound fallback says what it can).
std::unique_ptr<G2p> espeak(Variety variety, EspeakOptions options = {});

}  // namespace orvex_stt_sidecar::g2p
