// SourceBooks' text helpers: folding titles to ASCII, slugs and matching keys, tidy titles,
// clipping and first sentences for display, plain text out of Markdown, full-text queries,
// percent-encoding for links, and the stamps and random identifiers of stored records.
// Lengths in "characters" are counts of Unicode scalar values. Every function may run on any
// thread at once; none fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/utf8.h"

namespace sb_domain::text {

// Whether a line of Markdown is a table's row: "|" first, after any white space.
bool is_table_row(std::string_view line);
// Whether a table's row is the one under its header: only pipes, dashes, colons and white space,
// a dash among them.
bool is_table_delimiter_row(std::string_view line);

// The fence of a code block that a line of Markdown opens: three or more backticks or tildes,
// indented by at most three spaces, a backtick fence's info string holding no backtick.
struct Fence {
  char mark = 0;
  std::size_t length = 0;
};
std::optional<Fence> fence_of(std::string_view line);
// Whether the line closes the code block `open` began: its mark, at least as long, nothing after.
bool closes_fence(const Fence& open, std::string_view line);

// The text decomposed (NFKD), reduced to ASCII and lower-cased: "Café" gives "cafe".
std::string ascii_fold(std::string_view text);
// A slug of at most 80 ASCII letters, digits and single "-"; 8 random hex digits when the
// folded text has no letter or digit.
std::string slugify(std::string_view text);
// The matching key of a title: folded, words of ASCII letters and digits joined by one space,
// one leading "the ", "a " or "an " removed.
std::string norm(std::string_view title);
// A model-written page title tidied: brackets and a leading page-kind label ("Topic:") removed,
// white space collapsed.
std::string clean_title(std::string_view title);
// The text on one line; longer than `max` characters, cut back to a word and ended with "…".
std::string clip(std::string_view text, std::size_t max);
// Appends clip(text, max) to `out`.
void append_clip(std::string& out, std::string_view text, std::size_t max);
// The first sentence of the trimmed text, clipped to `max` characters like `clip`.
std::string first_sentence(std::string_view text, std::size_t max);
// Markdown without citation markers ("[3]", "[1, 4]"), line markers (headings, bullets,
// numbers) and emphasis marks ("*", "_", "`"); nothing else changes.
std::string plain(std::string_view text);
// An FTS5 MATCH expression of the question's words of two characters or more, each once,
// quoted and joined by " OR "; empty when there is none.
std::string fts_query(std::string_view question);
// The first `chars` characters, cut before their last space when they hold one, and "…".
std::string cut_to_word(std::string_view text, std::size_t chars);
// Percent-encoding of the UTF-8 bytes, with ASCII letters, digits and "-._~/" left as they are.
std::string quote(std::string_view text);
// Appends quote(text) to `out`.
void append_quoted(std::string& out, std::string_view text);
// Appends the text percent-encoded for a text fragment of a link ("#:~:text="): as `quote`, with
// "-" encoded too, which the fragment reads as its own mark as it reads "&" and ",".
void append_fragment_quoted(std::string& out, std::string_view text);

// Calls each(word, characters) for every maximal run of characters for which is_word(char32_t)
// holds, in order. The text must be valid UTF-8.
template <class IsWord, class Each>
void for_each_run(std::string_view text, IsWord&& is_word, Each&& each) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto [c, len] = orvex_json::decode_utf8_at(text, at);
    if (!is_word(c)) {
      at += len;
      continue;
    }
    const std::size_t start = at;
    std::size_t chars = 0;
    while (at < text.size()) {
      auto [d, n] = orvex_json::decode_utf8_at(text, at);
      if (!is_word(d)) break;
      at += n;
      ++chars;
    }
    each(text.substr(start, at - start), chars);
  }
}

// The character classes the patterns use for Unicode white space and decimal digits (RE2's own
// "\s" and "\d" are ASCII only).
inline constexpr std::string_view kWhiteSpaceClass = R"([\p{Z}\t\n\x0B\f\r\x{85}])";
inline constexpr std::string_view kDigitClass = R"(\p{Nd})";

}  // namespace sb_domain::text

namespace sb_domain {

// The current UTC time to the second with the offset "+00:00": "2025-03-04T05:06:07+00:00".
std::string now();
// `count` random lower-case hex digits, at most 32 (the digits of a fresh version-4 UUID).
std::string random_hex(std::size_t count);
// The prefix, "_" and 10 random hex digits: "src_3f9a0c17be".
std::string new_id(std::string_view prefix);

}  // namespace sb_domain
