// Console-style evaluation of scripts: a snippet's last expression statement is rewritten into a
// `return`, so that an engine running the snippet as a function body hands back its value.
//
// The rewrite never parses JavaScript or TypeScript. It reads a lexical picture of the snippet in
// which literals and comments are blanked out, so that brackets, semicolons, keywords and line
// breaks are only seen where they belong to the code, and it leaves the snippet as written
// whenever it cannot place the last statement with confidence.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_desktop_protocol::repl {

// A byte range [start, end) of a snippet.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// The lexical picture of one snippet. All offsets are bytes into the trimmed snippet.
class Code {
 public:
  // Reads the snippet with its white space (Unicode White_Space) trimmed at both ends. The Code
  // keeps a view of the text, which must outlive it.
  explicit Code(std::string_view snippet);

  // The trimmed snippet.
  std::string_view source() const noexcept { return source_; }
  // The source with every byte inside a string, template or regular-expression literal or a
  // comment replaced by a space, line feeds excepted; same byte length as the source.
  const std::string& blanked() const noexcept { return blanked_; }
  // Offsets of the line feeds that stand in code or end a line comment, ascending.
  const std::vector<std::size_t>& breaks() const noexcept { return breaks_; }
  // String, template and regular-expression literals, delimiters included, in the order in
  // which they close. A literal still open at the end of the snippet is not listed.
  const std::vector<Span>& literals() const noexcept { return literals_; }

  // The net bracket depth of text[from, to): each of "([{" adds one and each of ")]}" takes one
  // away. Nothing when the count drops below zero on the way, or when either end of the range
  // is not a character boundary of the text (or lies beyond it).
  static std::optional<std::size_t> depth(std::string_view text, std::size_t from, std::size_t to);

  // The offset of the last ";" before `end` that stands at depth zero from the start of the text.
  static std::optional<std::size_t> last_top_level_semicolon(std::string_view text, std::size_t end);

  // The statement in [first, end) rewritten as "return (" + statement + ");", or nothing when the
  // range is not one plain expression: a block, a declaration, a control statement, several
  // statements, unbalanced brackets, or a range that cuts a literal or comment.
  std::optional<std::string> wrap(std::size_t first, std::size_t end) const;

 private:
  // A comment's range. A line comment (and a block comment left open) also takes in text placed
  // right at its end; a closed block comment does not.
  struct Comment {
    Span span;
    bool takes_what_follows = false;
  };
  // Where the last statement ends once trailing white space, comments and top-level semicolons
  // are set aside, and where the trailing comments to keep after it begin.
  struct Trailer {
    std::size_t end = 0;
    std::size_t kept = 0;
  };

  Trailer trailing(std::size_t from, std::size_t end) const;
  const Comment* comment_at(std::size_t at) const;
  // Whether the code before `at` (comments aside) ends in an operator, a comma or an opening
  // bracket, so that what follows continues it.
  bool unfinished_before(std::size_t at) const;
  bool inside_comment(std::size_t at, bool as_end) const;

  friend std::string as_repl_source(std::string_view snippet);

  std::string_view source_;
  std::string blanked_;
  std::vector<std::size_t> breaks_;
  std::vector<Span> literals_;
  std::vector<Comment> comments_;  // in source order
};

// The snippet, trimmed, with its last expression statement turned into a return of its value:
// "return (" + expression + ");", trailing top-level semicolons dropped. A snippet that already
// returns at top level, or whose last statement cannot be placed, comes back trimmed but
// otherwise as written; an empty or all-white-space snippet gives the empty string.
std::string as_repl_source(std::string_view snippet);

}  // namespace orvex_desktop_protocol::repl
