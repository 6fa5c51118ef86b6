// The pronunciation table: how the assistant says the words its voices get wrong. Two layers,
// looked up in this order: the person's own recorded entries and the built-in table, a text
// document compiled into the program (lexicon.txt). Lookups are linear scans in list order and the
// first match wins, so the order of the lists is part of the behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/record.h"

namespace orvex_desktop_text::speech {

// The situation a context-dependent entry is for: `broadcast` (live as on air) and `past` (a word
// read in the past tense). The shaping pass decides which holds.
enum class ContextKind : std::uint8_t { broadcast, past };

inline auto json_words(std::type_identity<ContextKind>) {
  return orvex_json::words<ContextKind>({{ContextKind::broadcast, "broadcast"}, {ContextKind::past, "past"}});
}

namespace lexicon {

// One pronunciation.
struct Entry {
  std::string written;  // the word as written: one word
  std::string say_as;   // ordinary words, or capitals to spell ("C L I")
  std::optional<std::string> phonemes;  // for the on-device voice only
  std::optional<ContextKind> when;      // applies only in that context

  static auto json_record() {
    using orvex_json::field;
    using S = Entry;
    return orvex_json::record<S>("Entry", field("written", &S::written), field("sayAs", &S::say_as),
                                 field("phonemes", &S::phonemes), field("when", &S::when));
  }
  friend bool operator==(const Entry&, const Entry&) = default;
};

// One problem of a document: its message and its line, counted from 1 over every line.
struct ParseError {
  std::string message;
  std::size_t line = 0;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The entries of a document in its order, or every problem found in it, in line order.
std::expected<std::vector<Entry>, std::vector<ParseError>> parse(std::string_view document);

// None when the entry is valid, else its first problem.
std::optional<std::string> check(const Entry& entry);

// Ignoring one trailing lower-case s: at least 2 characters, all ASCII capitals or digits, one of
// them a capital ("MR", "K8s", "PRs"; not "Mr", "npm", "Ks").
bool is_acronym(std::string_view word);

// Whether a word of a text is the entry's written word: an acronym only as written or in lower
// case (so "Mr" stays a person), any other word ignoring case.
bool matches(std::string_view written, std::string_view word);

// The built-in entries, parsed from the embedded document on first use; empty for the life of the
// process when the document does not parse.
const std::vector<Entry>& built_in();

// Where a lookup's entry comes from.
enum class Source : std::uint8_t { own, built_in };

struct Found {
  const Entry* entry;
  Source source;
};

// The table of one shaping call: the person's entries (those that pass `check`) before the
// built-in ones.
class Lexicon {
 public:
  static Lexicon create(std::vector<Entry> own);
  // No entries of the person.
  static Lexicon make_default();

  // The person's first entry that matches, whatever its context; else the first built-in entry
  // that matches, among those without a context when none is given or those of that context.
  std::optional<Found> find(std::string_view word, std::optional<ContextKind> context) const;

  const std::vector<Entry>& own() const { return own_; }

 private:
  Lexicon(std::vector<Entry> own);

  std::vector<Entry> own_;
  // The person's written words as `matches` compares them (lower-cased, acronym or not), so that
  // one lookup lower-cases only the word it is given.
  struct Key {
    std::string lowered;
    bool acronym;
  };
  std::vector<Key> own_keys_;
};

}  // namespace lexicon
}  // namespace orvex_desktop_text::speech
