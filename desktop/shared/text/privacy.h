// Public mode: what the person chose to keep off the screen while others can see it, and the
// detector that finds such private data in a text and replaces it by short labels such as
// "[email hidden]".
//
// Everything here is pure and re-entrant: nothing is stored, logged or sent, and every function
// accepts any text. Texts are UTF-8; a byte that starts no well-formed sequence is taken as a
// character of its own. Offsets are byte offsets. Redaction is a privacy aid for the screen, not a
// security boundary.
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

namespace orvex_desktop_text::privacy {

enum class Strictness : std::uint8_t { Standard, Strict };
inline auto json_words(std::type_identity<Strictness>) {
  return orvex_json::words<Strictness>({{Strictness::Standard, "standard"}, {Strictness::Strict, "strict"}});
}

// The kinds of private data public mode hides. Names, addresses, customers and notes are carried in
// the settings only; the detector finds none of them.
enum class Category : std::uint8_t {
  Secrets,
  Emails,
  Phones,
  Urls,
  Financial,
  AccountIds,
  Names,
  Addresses,
  Customers,
  Notes,
};
inline auto json_words(std::type_identity<Category>) {
  using enum Category;
  return orvex_json::words<Category>({{Secrets, "secrets"},
                                      {Emails, "emails"},
                                      {Phones, "phones"},
                                      {Urls, "urls"},
                                      {Financial, "financial"},
                                      {AccountIds, "accountIds"},
                                      {Names, "names"},
                                      {Addresses, "addresses"},
                                      {Customers, "customers"},
                                      {Notes, "notes"}});
}

// The category a settings word names: white space at both ends is ignored and ASCII letters match
// in any case ("AccountIDs" is accountIds). Any other text names none.
std::optional<Category> parse_category(std::string_view text);

// Strict for "strict" in any ASCII case (white space at both ends ignored); Standard for anything
// else, the empty text included.
Strictness parse_strictness(std::string_view text);

// One finding of `redact::find`. Both offsets lie on character boundaries.
struct PrivateSpan {
  std::string_view label;  // a static text such as "[email hidden]"
  std::size_t start = 0;   // first byte
  std::size_t end = 0;     // after the last byte
  Category category = Category::Secrets;
  friend bool operator==(const PrivateSpan&, const PrivateSpan&) = default;
};

// A stretch of text to replace.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string replacement;
  friend bool operator==(const Span&, const Span&) = default;
};

// The text with each span replaced. Spans are clamped to the text and widened to whole
// characters; a span given backwards is turned round; a span overlapping an earlier one is merged
// into it and its replacement dropped; an empty span inserts its replacement.
std::string replace_spans(std::string_view text, std::vector<Span> spans);

// The text with every private span `redact::find` reports replaced by its label.
std::string redact_text(std::string_view text, Strictness strictness, std::span<const Category> categories);

namespace redact {

// A run of digits as phone numbers, cards and account numbers are written.
struct Run {
  std::string digits;                 // the ASCII digits of the run, in order
  std::vector<std::uint32_t> groups;  // digits in each group
  std::string separators;             // the space, "-", "." or "/" between groups (parentheses are not kept)
  std::size_t start = 0;              // the first character, a leading "+" or "(" included
  std::size_t end = 0;                // after the last digit
  bool plus = false;                  // began with "+"
  bool paren = false;                 // used a parenthesis between groups
  friend bool operator==(const Run&, const Run&) = default;
};

// The private spans of a text for the selected categories (their order does not matter), sorted
// by start, non-overlapping and non-empty. Where findings overlap, the one starting first (at equal
// starts the longer) gives the label of the merged span.
std::vector<PrivateSpan> find(std::string_view text, Strictness strictness, std::span<const Category> categories);

// Whether a word looks like a credential: a known token format, a JSON Web Token, or a long word
// that mixes letter cases and digits often enough.
bool secret_word(std::string_view word, bool strict);

// Whether a word has the shape of an e-mail address.
bool email_word(std::string_view word);

// Whether the part of a word before its first ":" (a port) is a dotted IPv4 address.
bool ipv4_word(std::string_view word);

// Reads the run of digits that begins at `first` (a digit, "+" or "("). An offset past the text
// reads as the end of the text.
Run read_run(std::string_view text, std::size_t first);

}  // namespace redact

// The public-mode settings; every key is always written.
struct PublicMode {
  bool on = false;
  Strictness strictness = Strictness::Standard;
  std::vector<Category> categories;  // order kept, repeats allowed
  std::uint32_t reveal_seconds = 0;  // how long hidden text may be shown on request

  // The text as it may be shown: redacted while public mode is on, unchanged otherwise.
  std::string redact(std::string_view text) const;

  static auto json_record() {
    using orvex_json::field;
    using S = PublicMode;
    return orvex_json::record<S>("PublicMode", field("on", &S::on), field("strictness", &S::strictness),
                                 field("categories", &S::categories), field("revealSeconds", &S::reveal_seconds));
  }
  friend bool operator==(const PublicMode&, const PublicMode&) = default;
};

}  // namespace orvex_desktop_text::privacy
