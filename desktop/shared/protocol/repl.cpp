#include "desktop/shared/protocol/repl.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "libs/platform/json/utf8.h"

namespace orvex_desktop_protocol::repl {
namespace {

// The character at s[at] and its length in bytes. A byte that starts no well-formed sequence is
// one character of its own, so that a stray byte never hides the delimiter after it.
std::pair<char32_t, std::size_t> char_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  if (lead < 0x80) return {lead, 1};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  if (orvex_json::utf8_sequence_length(p, end) == 0) return {U'\uFFFD', 1};
  return orvex_json::decode_utf8_at(s, at);
}

// The start of the character that ends just before `at` (at > 0).
std::size_t char_before(std::string_view s, std::size_t at) {
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return start + char_at(s, start).second == at ? start : at - 1;
}

bool is_white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::size_t skip_white(std::string_view s, std::size_t at, std::size_t limit) {
  while (at < limit) {
    const auto [c, len] = char_at(s, at);
    if (!is_white(c)) break;
    at += len;
  }
  return at;
}

std::size_t back_over_white(std::string_view s, std::size_t at, std::size_t floor) {
  while (at > floor) {
    const std::size_t start = char_before(s, at);
    if (start < floor || !is_white(char_at(s, start).first)) break;
    at = start;
  }
  return at;
}

std::string_view trim(std::string_view s) {
  const std::size_t begin = skip_white(s, 0, s.size());
  return s.substr(begin, back_over_white(s, s.size(), begin) - begin);
}

// Whether a "/" after this character divides rather than opening a regular expression.
bool ends_operand(std::optional<char32_t> last) {
  if (!last) return false;
  const char32_t c = *last;
  if (c == '$' || c == ')' || c == ']' || c == '}' || c == '_') return true;
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

bool continues_identifier(char32_t c) {
  return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

// Words that open a statement that is not an expression; a word counts wherever no identifier
// character follows it ("if(", "return[").
constexpr std::array<std::string_view, 12> kStatementWords = {
    "const", "let", "var", "function", "class", "if", "for", "while", "switch", "try", "throw", "return"};

bool starts_with_statement_word(std::string_view code) {
  for (std::string_view word : kStatementWords) {
    if (!code.starts_with(word)) continue;
    if (code.size() == word.size() || !continues_identifier(char_at(code, word.size()).first)) return true;
  }
  return false;
}

// A character that cannot begin an expression: a statement starting with it continues the line
// before (a chained call, an operator written at the start of the next line).
bool continues_previous_line(char c) {
  return std::string_view(".,:?*%=>&|^)]}").find(c) != std::string_view::npos;
}

// The running bracket depth of text[from, to]: entry i is the depth of [from, from + i), or -1
// once the count has dropped below zero.
std::vector<std::ptrdiff_t> running_depths(std::string_view text, std::size_t from, std::size_t to) {
  std::vector<std::ptrdiff_t> out(to - from + 1);
  std::ptrdiff_t depth = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (depth >= 0) {
      const char c = text[i];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') --depth;
    }
    out[i - from + 1] = depth;
  }
  return out;
}

bool is_boundary(std::string_view text, std::size_t at) {
  return at == text.size() || (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

}  // namespace

Code::Code(std::string_view snippet) : source_(trim(snippet)), blanked_(source_) {
  const std::string_view s = source_;
  const std::size_t n = s.size();
  enum class State { code, string, template_text, regex, line_comment, block_comment };
  struct Interpolation {
    std::ptrdiff_t braces;      // brace depth at its "${"
    std::size_t template_start;  // where the template around it opened
  };

  State state = State::code;
  char quote = 0;
  std::size_t start = 0;  // of the literal or comment being read
  bool in_class = false;
  std::ptrdiff_t braces = 0;
  std::vector<Interpolation> interpolations;
  std::optional<char32_t> last;  // the last significant character in code

  auto blank = [&](std::size_t from, std::size_t count) {
    for (std::size_t j = from; j < std::min(n, from + count); ++j) {
      if (blanked_[j] != '\n') blanked_[j] = ' ';
    }
  };
  // Blanks an escape: the backslash and the whole character after it.
  auto blank_escape = [&](std::size_t at) {
    const std::size_t len = at + 1 < n ? 1 + char_at(s, at + 1).second : 1;
    blank(at, len);
    return len;
  };

  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    const char next = i + 1 < n ? s[i + 1] : '\0';
    switch (state) {
      case State::code:
        if (c == '\n') {
          breaks_.push_back(i);
          ++i;
        } else if (c == '"' || c == '\'') {
          blank(i, 1);
          quote = c;
          start = i++;
          state = State::string;
        } else if (c == '/' && (next == '/' || next == '*')) {
          blank(i, 2);
          start = i;
          i += 2;
          state = next == '/' ? State::line_comment : State::block_comment;
        } else if (c == '/' && !ends_operand(last)) {
          blank(i, 1);
          start = i++;
          in_class = false;
          state = State::regex;
        } else if (c == '`') {
          blank(i, 1);
          start = i++;
          state = State::template_text;
        } else if (c == '}' && !interpolations.empty() && interpolations.back().braces == braces) {
          blank(i, 1);
          start = interpolations.back().template_start;
          interpolations.pop_back();
          ++i;
          state = State::template_text;
        } else {
          if (c == '{') ++braces;
          if (c == '}') --braces;
          const auto [ch, len] = char_at(s, i);
          if (!is_white(ch)) last = ch;
          i += len;
        }
        break;
      case State::string:
        if (c == '\\') {
          i += blank_escape(i);
        } else {
          blank(i, 1);
          if (c == quote) {
            literals_.push_back({start, i + 1});
            state = State::code;
          }
          ++i;
        }
        break;
      case State::template_text:
        if (c == '\\') {
          i += blank_escape(i);
        } else if (c == '$' && next == '{') {
          blank(i, 2);
          interpolations.push_back({braces, start});
          i += 2;
          state = State::code;
        } else {
          blank(i, 1);
          if (c == '`') {
            literals_.push_back({start, i + 1});
            state = State::code;
          }
          ++i;
        }
        break;
      case State::regex:
        if (c == '\\') {
          i += blank_escape(i);
        } else {
          blank(i, 1);
          if (c == '[') in_class = true;
          if (c == ']') in_class = false;
          if (c == '/' && !in_class) {
            literals_.push_back({start, i + 1});
            state = State::code;
          }
          ++i;
        }
        break;
      case State::line_comment:
        if (c == '\n') {
          breaks_.push_back(i);
          comments_.push_back({{start, i}, true});
          state = State::code;
        } else {
          blank(i, 1);
        }
        ++i;
        break;
      case State::block_comment:
        if (c == '*' && next == '/') {
          blank(i, 2);
          i += 2;
          comments_.push_back({{start, i}, false});
          state = State::code;
        } else {
          blank(i, 1);
          ++i;
        }
        break;
    }
  }
  if (state == State::line_comment || state == State::block_comment) comments_.push_back({{start, n}, true});
}

std::optional<std::size_t> Code::depth(std::string_view text, std::size_t from, std::size_t to) {
  if (from > to || !is_boundary(text, from) || !is_boundary(text, to)) return std::nullopt;
  std::size_t depth = 0;
  for (std::size_t i = from; i < to; ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
    }
  }
  return depth;
}

std::optional<std::size_t> Code::last_top_level_semicolon(std::string_view text, std::size_t end) {
  end = std::min(end, text.size());
  std::optional<std::size_t> found;
  std::size_t depth = 0;
  for (std::size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    if (c == ')' || c == ']' || c == '}') {
      if (depth == 0) break;  // nothing after this point is well nested
      --depth;
    }
    if (c == ';' && depth == 0) found = i;
  }
  return found;
}

const Code::Comment* Code::comment_at(std::size_t at) const {
  auto it = std::upper_bound(comments_.begin(), comments_.end(), at,
                             [](std::size_t pos, const Comment& c) { return pos < c.span.start; });
  if (it == comments_.begin()) return nullptr;
  --it;
  return at < it->span.end ? &*it : nullptr;
}

bool Code::inside_comment(std::size_t at, bool as_end) const {
  if (at == 0) return false;
  const Comment* c = comment_at(at - 1);
  if (c == nullptr) return false;
  return at < c->span.end || (as_end && c->takes_what_follows && at == c->span.end);
}

Code::Trailer Code::trailing(std::size_t from, std::size_t end) const {
  const auto depths = running_depths(blanked_, from, end);
  std::size_t kept = end;
  for (;;) {
    end = back_over_white(source_, end, from);
    if (end == from) break;
    if (const Comment* c = comment_at(end - 1)) {
      // A comment after the statement stays after it, outside the return.
      end = std::max(c->span.start, from);
      kept = back_over_white(source_, end, from);
      continue;
    }
    if (blanked_[end - 1] == ';' && depths[end - 1 - from] == 0) {
      --end;
      continue;
    }
    break;
  }
  return {end, kept};
}

bool Code::unfinished_before(std::size_t at) const {
  for (;;) {
    at = back_over_white(source_, at, 0);
    const Comment* c = at > 0 ? comment_at(at - 1) : nullptr;
    if (c == nullptr) break;
    at = c->span.start;
  }
  if (at == 0) return false;
  if (std::any_of(literals_.begin(), literals_.end(), [&](const Span& l) { return l.end == at; })) return false;
  const char c = source_[at - 1];
  if ((c == '+' || c == '-') && at >= 2 && source_[at - 2] == c) return false;  // a ++ or -- after an operand
  return std::string_view("=+-*/%&|^?:,.<>([{").find(c) != std::string_view::npos;
}

std::optional<std::string> Code::wrap(std::size_t first, std::size_t end) const {
  const std::string_view s = source_;
  const std::string_view b = blanked_;
  end = std::min(end, s.size());
  if (first >= end) return std::nullopt;
  const std::size_t p = skip_white(s, first, end);

  for (const Span& l : literals_) {
    if ((l.start < p && p < l.end) || (l.start < end && end < l.end)) return std::nullopt;
  }
  // The closing ")" must not land inside a comment, nor the statement start in one.
  const std::size_t text_end = back_over_white(s, end, p);
  if (inside_comment(p, false) || inside_comment(text_end, true)) return std::nullopt;

  const std::string_view code = trim(b.substr(p, end - p));
  if (code.empty()) {
    const bool bare_literal = std::any_of(literals_.begin(), literals_.end(),
                                          [&](const Span& l) { return p <= l.start && l.end <= end; });
    if (!bare_literal) return std::nullopt;
  } else if (code.back() == '{' || code.back() == '}') {
    return std::nullopt;
  }
  if (starts_with_statement_word(code)) return std::nullopt;

  // The statement's first character outside comments.
  std::size_t lead = p;
  for (;;) {
    lead = skip_white(s, lead, end);
    const Comment* c = lead < end ? comment_at(lead) : nullptr;
    if (c == nullptr || c->span.start != lead) break;
    lead = c->span.end;
  }
  if (lead < end && continues_previous_line(s[lead])) return std::nullopt;

  if (depth(b, p, end) != std::optional<std::size_t>(0)) return std::nullopt;
  if (const auto k = last_top_level_semicolon(b, end); k && *k >= p) return std::nullopt;

  // A line break outside all brackets separates statements written without semicolons.
  auto brk = std::lower_bound(breaks_.begin(), breaks_.end(), p);
  if (brk != breaks_.end() && *brk < end) {
    const auto depths = running_depths(b, p, end);
    for (; brk != breaks_.end() && *brk < end; ++brk) {
      if (depths[*brk - p] == 0) return std::nullopt;
    }
  }

  std::string out = "return (";
  out.append(s.substr(p, text_end - p));
  out.append(");");
  return out;
}

std::string as_repl_source(std::string_view snippet) {
  const Code code(snippet);
  const std::string_view s = code.source();
  const std::string_view b = code.blanked();
  if (s.empty()) return {};

  // A snippet that returns at top level already gives its value.
  {
    const auto depths = running_depths(b, 0, b.size());
    std::size_t line = 0;
    while (line <= b.size()) {
      const std::size_t line_end = std::min(b.find('\n', line), b.size());
      const std::size_t word = skip_white(b, line, line_end);
      const std::string_view rest = b.substr(word, line_end - word);
      const bool returns = rest == "return" || (rest.starts_with("return") && rest.size() > 6 &&
                                                std::string_view("\t (;").find(rest[6]) != std::string_view::npos);
      if (returns && depths[word] == 0) return std::string(s);
      line = line_end + 1;
    }
  }

  // The last statement, after the last top-level semicolon before it (or the whole snippet).
  const auto tail = code.trailing(0, s.size());
  if (const auto k = Code::last_top_level_semicolon(b, tail.end)) {
    if (auto w = code.wrap(*k + 1, tail.end)) {
      std::string out(s.substr(0, *k + 1));
      out += '\n';
      out += *w;
      out.append(s.substr(tail.kept));
      return out;
    }
  } else if (auto w = code.wrap(0, tail.end)) {
    w->append(s.substr(tail.kept));
    return std::move(*w);
  }

  // Otherwise the last line that holds code or opens a literal, when it is a statement of its own.
  // (A line holding only a literal blanks to nothing, yet its literal is the value.)
  std::vector<std::size_t> literal_starts;
  for (const Span& l : code.literals()) literal_starts.push_back(l.start);
  std::sort(literal_starts.begin(), literal_starts.end());
  std::size_t line_end = b.size();
  for (;;) {
    const std::size_t line_start = line_end == 0 ? 0 : b.rfind('\n', line_end - 1) + 1;  // npos + 1 == 0
    const auto opened = std::lower_bound(literal_starts.begin(), literal_starts.end(), line_start);
    const bool opens_literal = opened != literal_starts.end() && *opened < line_end;
    if (opens_literal || !trim(b.substr(line_start, line_end - line_start)).empty()) {
      const std::size_t f = skip_white(s, line_start, line_end);
      if (code.unfinished_before(f)) break;  // the line goes on with the line before
      const auto last = code.trailing(f, line_end);
      if (auto w = code.wrap(f, last.end)) {
        std::string out(s.substr(0, f));
        out += *w;
        out.append(s.substr(last.kept));
        return out;
      }
      break;
    }
    if (line_start == 0) break;
    line_end = line_start - 1;
  }
  return std::string(s);
}

}  // namespace orvex_desktop_protocol::repl
