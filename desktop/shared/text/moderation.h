// Word moderation: finds offensive words and unwanted phrases in a text and masks them, seeing
// through the usual disguises (case, digits and symbols for letters, words spelled out letter by
// letter, repeated letters, a few English suffixes, phrases run together). A scan also masks the
// private data the privacy detector finds, so one call covers both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_desktop_text::moderation {

// The options of a scan.
struct Options {
  std::vector<std::string> allow{};  // phrases never reported
  std::vector<std::string> block{};  // the caller's own phrases to report
  bool words = false;                // use the built-in word list
  bool strict = false;               // Strict strictness for the privacy part of a scan

  // Every key is optional; unknown keys are ignored.
  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using S = Options;
    return orvex_json::record<S>("Options", field("allow", &S::allow, defaulted), field("block", &S::block, defaulted),
                                 field("words", &S::words, false), field("strict", &S::strict, false));
  }
  friend bool operator==(const Options&, const Options&) = default;
};

// Where a finding comes from.
enum class Source : std::uint8_t { Private, Words, Blocklist };
inline auto json_words(std::type_identity<Source>) {
  return orvex_json::words<Source>(
      {{Source::Private, "private"}, {Source::Words, "words"}, {Source::Blocklist, "blocklist"}});
}

enum class Severity : std::uint8_t { Mask, Block };
inline auto json_words(std::type_identity<Severity>) {
  return orvex_json::words<Severity>({{Severity::Mask, "mask"}, {Severity::Block, "block"}});
}

struct ModerationFinding {
  std::string_view category;  // a privacy category word, a word-list category, or "blocklist"
  std::string_view label;     // shown instead of the span
  std::size_t start = 0;      // byte offsets in the scanned text, end exclusive
  std::size_t end = 0;
  Source source = Source::Words;
  Severity severity = Severity::Mask;
  friend bool operator==(const ModerationFinding&, const ModerationFinding&) = default;
};

struct Scan {
  std::vector<ModerationFinding> findings;  // by start, then end; overlapping findings all kept
  std::string text;                         // the scanned text with the findings masked
};

// Private data (secrets, e-mail addresses, phone numbers, links, financial data and account
// numbers, whatever the person's public-mode choices) and the findings of `word_findings`,
// sorted, with the text masked. Where findings overlap, the first sorted one's label is shown.
Scan scan(std::string_view text, const Options& options);

// The text as it may be spoken: every finding of the built-in list becomes "beep".
std::string for_speech(std::string_view text);

// The findings of the block list and, when `options.words` is set, of the built-in list, in the
// order their windows were tried.
std::vector<ModerationFinding> word_findings(std::string_view text, const Options& options);

}  // namespace orvex_desktop_text::moderation

namespace orvex_desktop_text::moderation::words {

// A word token: its normalised text (lower case, substitutions undone) and where it lies.
struct Token {
  std::string text;
  std::size_t start = 0;  // byte offsets in the scanned text, end exclusive
  std::size_t end = 0;
  friend bool operator==(const Token&, const Token&) = default;
};

struct Tokens {
  std::vector<Token> words;    // every run of letters, digits, "@" and "$"
  std::vector<Token> spelled;  // runs of three or more single letters, such as "s.p.a.m", joined
};

Tokens tokens(std::string_view text);

// The candidate texts for one normalised word: the word, its repeated letters cut to two and to
// one, and each of those without the suffixes it ends with; in order of first appearance.
std::vector<std::string> variants(std::string_view word);

// The word with every run of one repeated character cut to at most `longest_run` characters.
std::string collapse(std::string_view word, std::size_t longest_run);

enum class WordCategory : std::uint8_t { Slurs, Hate, Sexual, Gross, Profanity };
std::string_view category_word(WordCategory category);

enum class Mode : std::uint8_t {
  Word,    // matches a window of one token
  Stem,    // a word also sought inside longer tokens
  Phrase,  // matches a window of several tokens, or the same letters as one token
};

// An entry of the built-in list. Only the hash of its normalised text is kept.
struct WordEntry {
  std::uint64_t hash = 0;
  WordCategory category = WordCategory::Profanity;
  Mode mode = Mode::Word;
  Severity severity = Severity::Mask;
  friend bool operator==(const WordEntry&, const WordEntry&) = default;
};

// The 64-bit FNV-1a hash of the text's bytes.
constexpr std::uint64_t hash(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3u;
  }
  return h;
}

// The built-in list, in its fixed order.
std::span<const WordEntry> builtin();

// The entry a candidate names: with one token any entry, with several only a phrase.
std::optional<WordEntry> lookup(std::string_view candidate, std::size_t token_count);

// The stem entry found inside a word of 4 to 64 characters, through its parts of 3 to 11
// characters (never the whole word).
std::optional<WordEntry> stem_inside(std::string_view word);

}  // namespace orvex_desktop_text::moderation::words
