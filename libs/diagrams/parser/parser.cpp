#include "libs/diagrams/parser/parser.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "libs/diagrams/parser/lexer.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_parser::parser {

namespace {

using lexer::Span;
using lexer::Token;
namespace ast = orvex_diagrams_ast;

bool is_operator(Token kind) { return static_cast<std::uint8_t>(kind) <= 3; }

// The character a backslash before `c` writes: a control character for the letters of one ("\n" a
// line break, "\t" a tab, "\r", "\a", "\b", "\f", "\v"), any other character itself ("\"", "\\\\",
// "\$", "\#", "\{").
char escaped(char c) {
  switch (c) {
    case 'n': return '\n';
    case 't': return '\t';
    case 'r': return '\r';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'v': return '\v';
    default: return c;
  }
}

// A double-quoted string's content with its escapes read; a lone backslash at its end is kept.
std::string decode_double_quoted(std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      out += escaped(inner[++i]);
    } else {
      out += inner[i];
    }
  }
  return out;
}

// A single-quoted string's content: a quote written twice is one; nothing else is read.
std::string decode_single_quoted(std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    out += inner[i];
    if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
  }
  return out;
}

// A block string's text: the blank lines around it and the white space ending each line dropped,
// and the indentation its lines share (the diagram's, not the text's) taken off; every other
// character as written.
std::string as_written(std::string_view raw) {
  std::vector<std::string_view> lines;
  for (std::size_t from = 0;;) {
    const std::size_t nl = raw.find('\n', from);
    std::string_view line = raw.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    from = nl + 1;
  }
  while (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  std::size_t shared = std::string_view::npos;
  for (const std::string_view line : lines) {
    if (line.empty()) continue;
    shared = std::min(shared, std::min(line.find_first_not_of(" \t"), line.size()));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    if (!lines[i].empty()) out += lines[i].substr(shared);
  }
  return out;
}

// The colours the language names, in small letters (a name is read in any case): the web's.
constexpr std::string_view kColourNames[] = {
      "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black", "blanchedalmond",
      "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse", "chocolate", "coral", "cornflowerblue",
      "cornsilk", "crimson", "currentcolor", "cyan", "darkblue", "darkcyan", "darkgoldenrod", "darkgray",
      "darkgreen", "darkgrey", "darkkhaki", "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred",
      "darksalmon", "darkseagreen", "darkslateblue", "darkslategray", "darkslategrey", "darkturquoise", "darkviolet",
      "deeppink", "deepskyblue", "dimgray", "dimgrey", "dodgerblue", "firebrick", "floralwhite", "forestgreen",
      "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod", "gray", "green", "greenyellow", "grey", "honeydew",
      "hotpink", "indianred", "indigo", "ivory", "khaki", "lavender", "lavenderblush", "lawngreen", "lemonchiffon",
      "lightblue", "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray", "lightgreen", "lightgrey",
      "lightpink", "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray", "lightslategrey",
      "lightsteelblue", "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon", "mediumaquamarine",
      "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue", "mediumspringgreen",
      "mediumturquoise", "mediumvioletred", "midnightblue", "mintcream", "mistyrose", "moccasin", "navajowhite",
      "navy", "oldlace", "olive", "olivedrab", "orange", "orangered", "orchid", "palegoldenrod", "palegreen",
      "paleturquoise", "palevioletred", "papayawhip", "peachpuff", "peru", "pink", "plum", "powderblue", "purple",
      "rebeccapurple", "red", "rosybrown", "royalblue", "saddlebrown", "salmon", "sandybrown", "seagreen",
      "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray", "slategrey", "snow", "springgreen",
      "steelblue", "tan", "teal", "thistle", "tomato", "transparent", "turquoise", "violet", "wheat", "white",
      "whitesmoke", "yellow", "yellowgreen"};
static_assert(orvex_text::strictly_sorted(kColourNames));

// Whether a style's colour is one the language reads: a name, or "#" and three or six hex digits.
bool is_colour(std::string_view text) {
  if (text.starts_with('#')) {
    const std::string_view digits = text.substr(1);
    return (digits.size() == 3 || digits.size() == 6) &&
           std::ranges::all_of(digits, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  }
  return orvex_text::find_sorted(kColourNames, orvex_text::ascii_lower(text)) != nullptr;
}

// A flag as the language reads one: "true", "false", "1", "0", "t", "f" and their capitals.
std::optional<bool> read_flag(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return std::nullopt;
}

// A value without the one pair of quotes around it, if it has them.
std::string_view unquoted(std::string_view value) {
  value = orvex_text::trim(value);
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

ast::Value variable_value(std::string text) {
  if (std::optional<double> number = ast::read_float(text)) return ast::Value{ast::Value::Number{*number}};
  if (text == "true" || text == "false") return ast::Value{ast::Value::Bool{text == "true"}};
  return ast::Value{ast::Value::Text{std::move(text)}};
}

class Parser {
 public:
  explicit Parser(std::string_view source) : tokens_(lexer::spans(source)), source_(source) {}

  Parsed run() {
    Parsed parsed;
    // "shape: sequence_diagram" at the top level makes the whole diagram one.
    for (const std::string_view shape : declared_shapes(0)) {
      if (ast::ShapeKind::from_str(shape) == ast::ShapeKind::SequenceDiagram) sequence_ = true;
    }
    parsed.file.nodes = statements(false);
    check_nears();
    for (const auto& [identity, wrong] : directions_) {
      if (wrong) errors_.push_back(*wrong);
    }
    // A constraint belongs to a table or a column of one; a table's label is one line.
    std::set<std::string> tables;
    for (const auto& [identity, shape] : shapes_) {
      if (shape.first == ast::ShapeKind::SqlTable) tables.insert(identity);
    }
    for (const auto& [identity, at] : constraints_) {
      const std::size_t dot = identity.rfind('.');
      if (!tables.contains(identity) && !(dot != std::string::npos && tables.contains(identity.substr(0, dot)))) {
        error_at(std::string(kConstraintOutsideTable) + " (" + identity + ".constraint)", at, at + 1);
      }
    }
    for (const auto& [identity, at] : multiline_) {
      if (tables.contains(identity)) error_at("A table's label is one line (" + identity + ")", at, at + 1);
    }
    const std::set<std::pair<std::string, std::size_t>> named_in_order(named_.begin(), named_.end());
    for (const auto& [identity, shape] : shapes_) {
      // A table's column or a class's member is a row, whatever shape it names.
      const std::size_t dot = identity.rfind('.');
      if (shape.first != ast::ShapeKind::Image || (dot != std::string::npos && tables_.contains(identity.substr(0, dot)))) continue;
      const std::size_t at = shape.second;
      if (!icons_.contains(identity)) error_at("An image shape shows the picture its icon gives, and " + identity + " has none (shape: image)", at, at + 5);
      // The first shape named inside it, in the order of the names.
      const auto inside = named_in_order.lower_bound({identity + ".", 0});
      if (inside != named_in_order.end() && inside->first.starts_with(identity + ".")) {
        error_at("An image shape holds no shapes, and " + inside->first + " is inside " + identity, inside->second, inside->second + 1);
      }
    }
    // A table's columns and a class's members hold nothing of their own (a column's constraint
    // aside), in whichever block of the table or elsewhere they are given it.
    for (const auto& [identity, at] : named_) {
      for (std::size_t dot = identity.find('.'); dot != std::string::npos; dot = identity.find('.', dot + 1)) {
        const std::size_t next = identity.find('.', dot + 1);
        if (next == std::string::npos) break;
        if (tables_.contains(identity.substr(0, dot)) && !identity.substr(next + 1).starts_with("constraint")) {
          error_at(kRowHolds, at, at + 1);
          break;
        }
      }
    }
    parsed.errors = located(std::move(errors_));
    parsed.warnings = located(std::move(warnings_));
    return parsed;
  }

 private:
  // The list in source order, each with its line and column.
  std::vector<ParseError> located(std::vector<ParseError> list) const {
    std::stable_sort(list.begin(), list.end(), [](const ParseError& a, const ParseError& b) { return a.start < b.start; });
    std::size_t line = 1, line_start = 0, scanned = 0;
    for (ParseError& e : list) {
      for (; scanned < e.start && scanned < source_.size(); ++scanned) {
        if (source_[scanned] == '\n') ++line, line_start = scanned + 1;
      }
      e.line = line;
      e.column = 1 + orvex_json::utf8_length(source_.substr(line_start, std::min(e.start, source_.size()) - line_start));
    }
    return list;
  }

  bool at_end() const { return pos_ >= tokens_.size(); }
  bool at(Token kind, std::size_t ahead = 0) const {
    return pos_ + ahead < tokens_.size() && tokens_[pos_ + ahead].kind == kind;
  }
  const Span& current() const { return tokens_[pos_]; }
  std::string_view text_of(const Span& token) const { return source_.substr(token.start, token.end - token.start); }

  void error(std::string_view message) {
    if (at_end()) {
      errors_.push_back({std::string(message), source_.size(), source_.size()});
    } else {
      errors_.push_back({std::string(message), current().start, current().end});
    }
  }

  void error_at(std::string_view message, std::size_t start, std::size_t end) {
    errors_.push_back({std::string(message), start, end});
  }
  void error_at(std::string_view message, const Span& token) { error_at(message, token.start, token.end); }

  // The tokens from the current one read again from `offset` on, where a token read before runs
  // across it (the lexer keeps no state between tokens); the current token is then the first at
  // or after `offset`.
  void relex_from(std::size_t offset) {
    std::size_t i = pos_;
    while (i < tokens_.size() && tokens_[i].end <= offset) ++i;
    if (i < tokens_.size() && tokens_[i].start < offset) {
      std::vector<Span> rest = lexer::spans(source_.substr(offset));
      for (Span& span : rest) span.start += offset, span.end += offset;
      tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(i), tokens_.end());
      tokens_.insert(tokens_.end(), rest.begin(), rest.end());
    }
    pos_ = i;
  }

  bool is_quote_token(const Span& token) const {
    if (token.kind == Token::DoubleQuoted || token.kind == Token::SingleQuoted) return true;
    return token.kind == Token::Error && (source_[token.start] == '"' || source_[token.start] == '\'');
  }
  // An error token that is a string whose closing quote never comes.
  bool is_unclosed_string(const Span& token) const {
    return token.kind == Token::Error && token.end > token.start + 1 && (source_[token.start] == '"' || source_[token.start] == '\'');
  }
  bool is_char(const Span& token, char c) const {
    return token.kind == Token::Error && token.end == token.start + 1 && source_[token.start] == c;
  }
  // "${name}" starting at the current token (+ahead): its name, and the tokens it covers.
  std::optional<std::pair<std::string, std::size_t>> variable_at(std::size_t ahead = 0) const {
    const std::size_t i = pos_ + ahead;
    if (i + 2 >= tokens_.size() || !is_char(tokens_[i], '$') || tokens_[i + 1].kind != Token::LBrace ||
        tokens_[i + 1].start != tokens_[i].end) {
      return std::nullopt;
    }
    const std::size_t close = source_.find('}', tokens_[i + 1].end);
    const std::size_t nl = source_.find('\n', tokens_[i + 1].end);
    if (close == std::string_view::npos || close > nl) return std::nullopt;
    std::size_t j = i + 2;
    while (j < tokens_.size() && tokens_[j].start < close) ++j;
    if (j >= tokens_.size() || tokens_[j].kind != Token::RBrace) return std::nullopt;
    return std::pair{std::string(orvex_text::trim(source_.substr(tokens_[i + 1].end, close - tokens_[i + 1].end))), j + 1 - i};
  }
  // A variable's value as text, or none (reported at the "$") when vars gives it none.
  std::optional<std::string> variable_value_of(const std::string& name, const Span& at) {
    const auto found = variables_.find(name);
    if (found == variables_.end()) {
      error_at(kUndefinedVariable, at.start, at.start + name.size() + 3);
      return std::nullopt;
    }
    return found->second;
  }
  // The text with each "${name}" replaced by its value (an undefined one is reported at `at`).
  std::string substituted(std::string text, std::size_t at) {
    for (std::size_t from = 0;;) {
      const std::size_t open = text.find("${", from);
      if (open == std::string::npos) return text;
      const std::size_t close = text.find('}', open);
      if (close == std::string::npos) return text;
      const std::string name(orvex_text::trim(std::string_view(text).substr(open + 2, close - open - 2)));
      const auto found = variables_.find(name);
      if (found == variables_.end()) {
        error_at(kUndefinedVariable, at + open, at + close + 1);
        return text;
      }
      text.replace(open, close - open + 1, found->second);
      from = open + found->second.size();
    }
  }

  void skip_separators() {
    while (at(Token::Semicolon) || at(Token::Newline)) ++pos_;
  }
  void skip_separators_and_comments() {
    while (at(Token::Semicolon) || at(Token::Newline) || at(Token::Comment)) ++pos_;
  }
  void skip_newlines() {
    while (at(Token::Newline)) ++pos_;
  }

  // The source from the current token to the end of the statement, trimmed; empty for none.
  // A value that opens with a quote is that string; a quote later in a value is a character of
  // it (an apostrophe), so the value still ends with its line. "${name}" is the variable's value.
  std::string label_value() {
    list_ = false;
    if (at_end()) return std::string();
    const std::size_t first = pos_;
    const std::size_t start = current().start;
    if (is_char(current(), '[')) return list_value();
    bool variables = false;
    std::size_t end = start;  // where the value read so far ends
    // A "{", "}" or ";" escaped with a backslash is a character of the value; an escaped line end
    // goes on with the next line.
    while (!at_end() && (!(at(Token::LBrace) || at(Token::RBrace) || at(Token::Semicolon) || at(Token::Newline)) || escaped_here())) {
      // A "#" starts a comment anywhere in an unquoted value ("x#y" is x), unless escaped ("\#").
      if (at(Token::Comment) && !escaped_here()) break;
      if (pos_ > first && is_quote_token(current())) {
        if (pos_ == first + 1 && (tokens_[first].kind == Token::DoubleQuoted || tokens_[first].kind == Token::SingleQuoted)) {
          error_at(kTextAfterString, current());  // '"a" b': a string is the whole value
        }
        end = current().start + 1;
        relex_from(end);
        continue;
      }
      if (pos_ == first + 1 && (tokens_[first].kind == Token::DoubleQuoted || tokens_[first].kind == Token::SingleQuoted) &&
          !at(Token::Comment)) {
        error_at(kTextAfterString, current());
      }
      if (const auto variable = escaped_here() ? std::nullopt : variable_at()) {
        pos_ += variable->second;
        end = tokens_[pos_ - 1].end;
        variables = true;
        continue;
      }
      if (is_char(current(), '$') && !escaped_here()) substitution_at(source_, current().start, 0);
      end = current().end;
      ++pos_;
    }
    if (pos_ == first) return std::string();
    if (is_unclosed_string(tokens_[first])) error_at(kUnclosedString, tokens_[first].start, tokens_[first].start + 1);
    std::string text(orvex_text::trim(source_.substr(start, end - start)));
    return variables ? substituted(std::move(text), start) : text;
  }

  // Whether a backslash right before the current token escapes it.
  bool escaped_here() const {
    const std::size_t start = current().start;
    std::size_t slashes = 0;
    while (slashes < start && source_[start - 1 - slashes] == '\\') ++slashes;
    return slashes % 2 == 1;
  }

  // "[a; b]": the list as written, brackets included; `list_` says the value was one.
  std::string list_value() {
    const std::size_t start = current().start;
    const std::size_t close = source_.find(']', start);
    const std::size_t nl = source_.find('\n', start);
    if (close == std::string_view::npos || close > nl) {
      error_at(kListValue, current());
      ++pos_;
      return std::string();
    }
    relex_from(close + 1);
    list_ = true;
    return std::string(source_.substr(start, close + 1 - start));
  }

  // A label value as its text: a value that is one quoted string is that string's content (a
  // double-quoted one with its escapes read), anything else the source as written.
  // `quoted_value_` says whether the value was one quoted string (which may be empty: "").
  std::string label_text() {
    const std::size_t first = pos_;
    const std::size_t value_start = at_end() ? source_.size() : current().start;
    std::string value = label_value();
    quoted_value_ = pos_ > first && (tokens_[first].kind == Token::DoubleQuoted || tokens_[first].kind == Token::SingleQuoted) &&
                    value.size() == tokens_[first].end - tokens_[first].start;
    if (quoted_value_) {
      const std::string_view inner = std::string_view(value).substr(1, value.size() - 2);
      if (tokens_[first].kind == Token::SingleQuoted) return decode_single_quoted(inner);
      return quoted_text(inner, tokens_[first].start + 1);
    }
    return decode_unquoted(value, value_start);
  }

  // A double-quoted value's content: its escapes read, and each "${name}" not escaped ("\${x}" is
  // the text ${x}) the variable's value.
  std::string quoted_text(std::string_view inner, std::size_t at) {
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) {
        out += escaped(inner[++i]);
      } else if (inner[i] == '$' && substitution_at(inner, i, at)) {
        const std::size_t close = inner.find('}', i);
        if (close == std::string_view::npos) {
          out += inner.substr(i);
          break;
        }
        const std::string name(orvex_text::trim(inner.substr(i + 2, close - i - 2)));
        if (const auto found = variables_.find(name); found != variables_.end()) {
          out += found->second;
        } else {
          error_at(kUndefinedVariable, at + i, at + close + 1);
        }
        i = close;
      } else {
        out += inner[i];
      }
    }
    return out;
  }

  // Whether the "$" at `i` of `text` (which starts at the source's offset `at`) opens "${…}"; one
  // followed by any other character is reported, the language having no other use for it.
  bool substitution_at(std::string_view text, std::size_t i, std::size_t at) {
    if (i + 1 < text.size() && text[i + 1] == '{') return true;
    if (i + 1 < text.size() && text[i + 1] != '\n') error_at(kSubstitution, at + i, at + i + 1);
    return false;
  }

  // An unquoted value's escapes read as in double quotes (a backslash at its very end escapes
  // nothing and is reported), and the white space around it, a written line break too, dropped.
  std::string decode_unquoted(std::string_view value, std::size_t at) {
    if (!value.contains('\\')) return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] != '\\') {
        out += value[i];
      } else if (i + 1 < value.size() && value[i + 1] == '\n') {
        ++i;  // the line goes on
      } else if (i + 1 < value.size()) {
        out += escaped(value[++i]);
      } else if (source_.substr(at + i + 1).starts_with('\n')) {
        // The line goes on, with nothing more of the value on the next.
      } else {
        error_at(kUnfinishedEscape, at + i, at + i + 1);
      }
    }
    return std::string(orvex_text::trim(out));
  }

  // A character no token of the language is made of that a name may hold as written: a letter
  // of another script, and the marks of ordinary words ("how does it go?", "A/B", "x=1").
  bool word_character(const Span& token) const {
    if (token.kind != Token::Error || token.end == token.start) return false;
    const auto c = static_cast<unsigned char>(source_[token.start]);
    if (c >= 0x80) return true;
    return token.end == token.start + 1 && std::string_view("?!/=,+%~^").find(static_cast<char>(c)) != std::string_view::npos;
  }

  std::optional<std::string> segment() {
    if (const auto variable = variable_at()) {
      const Span at_dollar = current();
      pos_ += variable->second;
      error_at(kKeyVariable, at_dollar.start, at_dollar.start + variable->first.size() + 3);
      std::optional<std::string> value = variables_.contains(variable->first) ? std::optional(variables_.at(variable->first)) : std::nullopt;
      return value ? std::optional(orvex_text::trim(*value).empty() ? std::string("?") : *value) : std::optional<std::string>("?");
    }
    if (at(Token::Ident) || at(Token::Number) || (!at_end() && word_character(current()) &&
                                                   static_cast<unsigned char>(source_[current().start]) >= 0x80)) {
      std::string text(text_of(current()));
      std::size_t end = current().end;  // where the text read so far ends in the source
      ++pos_;
      for (;;) {
        if (at(Token::Ident) || at(Token::Number) || (!at_end() && word_character(current()))) {
          if (current().start > end) text += ' ';
          text += text_of(current());
          end = current().end;
          ++pos_;
        } else if (at(Token::Dash) && (at(Token::Ident, 1) || at(Token::Number, 1))) {
          text += '-';
          text += text_of(tokens_[pos_ + 1]);
          end = tokens_[pos_ + 1].end;
          pos_ += 2;
        } else if (!at_end() && current().start == end && is_quote_token(current()) && source_[current().start] == '\'') {
          text += '\'';  // "that's": an apostrophe inside a word
          end = current().start + 1;
          relex_from(end);
        } else {
          return text;
        }
      }
    }
    if (at(Token::DoubleQuoted)) {
      const std::string_view quoted = text_of(current());
      ++pos_;
      return decode_double_quoted(quoted.substr(1, quoted.size() - 2));
    }
    if (at(Token::SingleQuoted)) {
      const std::string_view quoted = text_of(current());
      ++pos_;
      return decode_single_quoted(quoted.substr(1, quoted.size() - 2));
    }
    return std::nullopt;
  }

  std::optional<ast::Key> key() {
    segment_starts_.clear();
    segment_starts_.push_back(pos_);
    std::optional<std::string> first = segment();
    if (!first) return std::nullopt;
    ast::Key key{{std::move(*first)}};
    while (at(Token::Dot)) {
      ++pos_;
      const std::size_t start = pos_;
      std::optional<std::string> next = segment();
      if (!next) break;
      segment_starts_.push_back(start);
      key.path.push_back(std::move(*next));
    }
    const Token first_kind = tokens_[segment_starts_.front()].kind;
    key.quoted = key.path.size() == 1 && (first_kind == Token::DoubleQuoted || first_kind == Token::SingleQuoted);
    return key;
  }

  // Whether the node the first `segments` segments of the key just read name would lie inside
  // more containers than blocks may nest; if so it is reported at the first segment too deep. A
  // leading "_" inside a block names the block itself and adds no depth.
  bool too_deep(const ast::Key& key, std::size_t segments) {
    const std::size_t skipped = nesting_ > 0 && !key.path.empty() && key.path[0] == "_" ? 1 : 0;
    if (segments <= skipped || nesting_ + (segments - skipped) - 1 <= kMaxDepth) return false;
    const std::size_t first = skipped + kMaxDepth + 1 - nesting_;
    const std::size_t saved = pos_;
    pos_ = segment_starts_[std::min(first, segment_starts_.size() - 1)];
    error(kNestedTooDeep);
    pos_ = saved;
    return true;
  }

  // Passes over the block whose "{" is the current token, its "}" included.
  void skip_block() {
    const Span brace = current();
    for (std::size_t open = 0; !at_end(); ++pos_) {
      if (at(Token::LBrace)) ++open;
      if (at(Token::RBrace) && --open == 0) {
        ++pos_;
        return;
      }
    }
    error_at(kUnclosedBlock, brace);
  }

  // Passes over the rest of a statement: up to and including its line end or ";", blocks opened
  // in it skipped whole, stopping before the "}" of the block it stands in.
  void skip_statement() {
    for (std::size_t open = 0; !at_end(); ++pos_) {
      if (at(Token::LBrace)) ++open;
      if (at(Token::RBrace)) {
        if (open == 0) return;
        --open;
      }
      if (open == 0 && (at(Token::Newline) || at(Token::Semicolon))) {
        ++pos_;
        return;
      }
    }
  }

  // Runs `body` inside the block whose "{" is the current token and consumes its "}". A block
  // opened too deep is reported at its brace and skipped whole.
  template <class Body>
  void block(Body&& body, std::size_t nests = 0) {
    if (depth_ >= kMaxDepth || nesting_ + nests > kMaxDepth) {
      error(kNestedTooDeep);
      ++pos_;
      for (std::size_t open = 1; !at_end(); ++pos_) {
        if (at(Token::LBrace)) ++open;
        if (at(Token::RBrace) && --open == 0) break;
      }
    } else {
      const Span brace = current();
      ++pos_;
      ++depth_;
      nesting_ += nests;
      body();
      nesting_ -= nests;
      --depth_;
      // Blocks left open at the end of the source are reported once, at the outermost.
      if (at_end()) {
        if (unclosed_) errors_[*unclosed_] = {std::string(kUnclosedBlock), brace.start, brace.end};
        else unclosed_ = errors_.size(), error_at(kUnclosedBlock, brace);
      }
    }
    if (at(Token::RBrace)) ++pos_;
  }

  std::vector<ast::Node> statements(bool in_block) {
    std::vector<ast::Node> nodes;
    for (;;) {
      skip_separators();
      if (at_end() || (in_block && at(Token::RBrace))) break;
      line_start_ = current().start;
      if (source_.substr(current().start).starts_with("\"\"\"")) {
        block_comment();
        continue;
      }
      if (source_.substr(current().start).starts_with("...${")) {
        error(unsupported("Spreading a variable (...${name})"));
        skip_statement();
        continue;
      }
      if (at(Token::Dot) && source_.substr(current().start).starts_with("...")) {
        error(kEllipsis);  // "...", where a text leaves something out
        skip_statement();
        continue;
      }
      switch (current().kind) {
        case Token::Star:
          glob(nodes);
          break;
        case Token::Spread: {
          error(kImport);
          const std::size_t from = current().end;
          const std::size_t line_end = std::min(source_.find('\n', from), source_.size());
          nodes.push_back(ast::Node{ast::Node::Import{std::string(orvex_text::trim(source_.substr(from, line_end - from)))}});
          ++pos_;
          while (!at_end() && !at(Token::Newline) && !(in_block && at(Token::RBrace))) ++pos_;
          break;
        }
        case Token::Comment: {
          std::string_view text = text_of(current());
          while (!text.empty() && text.front() == '#') text.remove_prefix(1);
          nodes.push_back(ast::Node{ast::Node::Comment{std::string(orvex_text::trim(text))}});
          ++pos_;
          break;
        }
        default:
          key_statement(nodes);
          break;
      }
    }
    return nodes;
  }

  // '"""' to the next '"""': a comment that may run over lines.
  void block_comment() {
    const std::size_t start = current().start;
    const std::size_t close = source_.find("\"\"\"", start + 3);
    if (close == std::string_view::npos) {
      error_at(kUnclosedComment, start, start + 3);
      pos_ = tokens_.size();
      return;
    }
    relex_from(close + 3);
  }

  // A glob other than the forms read: reported at its "*", the statement passed over.
  void bad_glob(const Span& star) {
    error_at(kGlob, star);
    skip_statement();
  }

  void glob(std::vector<ast::Node>& out) {
    const Span star = current();
    ++pos_;
    std::string pattern = "*";
    if (at(Token::Star)) {
      ++pos_;
      pattern = "**";
    }
    // "*kong", "a*": a pattern inside a name.
    if (!at_end() && current().start == tokens_[pos_ - 1].end && (at(Token::Ident) || at(Token::Number))) return bad_glob(star);
    std::vector<std::string> path;
    while (at(Token::Dot)) {
      ++pos_;
      std::optional<std::string> next = segment();
      if (!next) break;
      path.push_back(std::move(*next));
    }
    const bool read = (path.size() == 1 && path[0] == "shape") || (path.size() == 2 && path[0] == "style");
    if (!read || !at(Token::Colon) || at(Token::LBrace, 1)) return bad_glob(star);
    ++pos_;
    const std::string value = label_value();
    if (value.empty()) error_at(kMissingValue, star);
    if (path[0] == "shape") shape_named(orvex_text::trim(value));
    ast::StyleMap checked;
    if (path[0] == "style") set_style(checked, path[1], value);
    out.push_back(ast::Node{ast::Node::GlobStyle{std::move(pattern), std::move(path), parse_style_value(value)}});
  }

  // One statement read into `out`: none, one, or a chain's connections in order.
  void key_statement(std::vector<ast::Node>& out) {
    if (members_ && member_statement(out)) return;
    const Span head = current();
    std::optional<ast::Key> read = key();
    if (!read) {
      if (is_unclosed_string(head)) {
        error_at(kUnclosedString, head.start, head.start + 1);
      } else if (is_char(head, '(')) {
        error(kEdgeReference);
      } else if (head.kind == Token::RBrace) {
        error(kStrayBrace);
      } else if (is_char(head, '+') && pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].start == head.end) {
        error(kMemberOutsideClass);
      } else if (is_char(head, '&') || (is_char(head, '!') && source_.substr(head.end).starts_with("&"))) {
        error(kFilter);
      } else if (is_char(head, '\\') && source_.substr(head.end).starts_with("n")) {
        error(kKeyLineBreak);
      } else {
        error(kExpectedIdentifier);
      }
      ++pos_;
      while (!at_end() && !at(Token::RBrace)) {
        const bool ends = at(Token::Newline) || at(Token::Semicolon);
        ++pos_;
        if (ends) break;
      }
      return;
    }
    ast::Key key = std::move(*read);
    const bool single = key.path.size() == 1;
    if (single && (key.path[0] == "vars" || key.path[0] == "classes") && at(Token::Colon)) {
      if (at(Token::LBrace, 1)) {
        ++pos_;
        out.push_back(key.path[0] == "vars" ? vars() : classes());
        return;
      }
      ++pos_;
      return skip_statement();  // a reserved word given no block sets nothing
    }
    if (const std::string& last = key.path.back(); !key.quoted && at(Token::Colon) && at(Token::LBrace, 1) &&
        (last == "class" || ((last == "label" || last == "icon" || last == "tooltip") && empty_block_follows()))) {
      // "a.class: {…}", "a.label: {}": a block the field takes and that sets nothing.
      ++pos_;
      skip_block();
      key.path.pop_back();
      if (!key.path.empty()) out.push_back(ast::Node{ast::Node::Shape{std::move(key), std::nullopt, {}, {}, std::nullopt}});
      return;
    }
    if (misused_keyword(key) || outside_the_subset(key)) return;
    if (const std::string& last = key.path.back(); depth_ == 0 && key.path.size() == 1 && !key.quoted && at(Token::Colon) &&
        (last == "icon" || last == "tooltip" || last == "link" || last == "near" || last == "class")) {
      // The whole diagram's own field: no shape, and nothing the diagram here draws.
      warnings_.push_back({"the diagram's own " + last + " is not drawn", current().start, current().end});
      return skip_statement();
    }
    if (at(Token::Colon) && !at(Token::LBrace, 1) && !key.quoted && is_field(orvex_text::ascii_lower(key.path.back())) &&
        !is_field(key.path.back())) {
      // "a.Shape: circle": a field in capitals is the field's name, which the language reads only
      // in small letters: the line sets nothing.
      const Span word = tokens_[segment_starts_.back()];
      warnings_.push_back({key.path.back() + " sets nothing: a field is written in small letters (" + statement_text() + ")", word.start, word.end});
      skip_statement();
      key.path.pop_back();
      if (!key.path.empty()) out.push_back(ast::Node{ast::Node::Shape{std::move(key), std::nullopt, {}, {}, std::nullopt}});
      return;
    }
    if (!key.quoted && key.path.back() == "icon" && at(Token::Colon)) not_drawn_icon(tokens_[segment_starts_.back()].start);
    // How many of the key's segments name the node the statement is about.
    std::size_t named = key.path.size();
    const bool valued = at(Token::Colon) && key.path.size() >= 2;
    if (valued && key.path[key.path.size() - 2] == "style") {
      named -= 2;
    } else if (!key.path.empty() && key.path.back() == "style" && (at(Token::LBrace) || (at(Token::Colon) && at(Token::LBrace, 1)))) {
      named -= 1;
    } else if (valued && (is_attribute(key.path.back()) || key.path.back() == "label")) {
      named -= 1;
    }
    if (too_deep(key, named)) return skip_statement();
    note_named(key, named, head.start);
    if (valued && key.path.back() == "shape" && pos_ + 1 < tokens_.size()) {
      const std::optional<ast::ShapeKind> kind = ast::ShapeKind::from_str(text_of(tokens_[pos_ + 1]));
      if (kind == ast::ShapeKind::SqlTable || kind == ast::ShapeKind::Class) tables_.insert(identity_of(key, named));

    }
    if (sequence_ && named >= 2) error_at(kSequenceGroup, head);
    if (!key.path.empty() && key.path.back() == "style" && (at(Token::LBrace) || (at(Token::Colon) && at(Token::LBrace, 1)))) {
      // A style block: each of its lines a style key of the node the key names.
      if (at(Token::Colon)) ++pos_;
      ast::Node::Shape shape;
      style_block(shape.style);
      key.path.pop_back();
      shape.key = std::move(key);
      out.push_back(ast::Node{std::move(shape)});
      return;
    }
    if (at(Token::Colon) && at(Token::LBrace, 1)) {
      ++pos_;
      out.push_back(container(std::move(key), std::nullopt));
      return;
    }
    if (valued) {
      const std::string& last = key.path.back();
      if (key.path[key.path.size() - 2] == "style") {
        ++pos_;
        ast::Node::Shape shape;
        set_style(shape.style, last, label_value());
        key.path.resize(key.path.size() - 2);
        shape.key = std::move(key);
        out.push_back(ast::Node{std::move(shape)});
        return;
      }
      if (last == "direction") {
        // "a.direction: right" is the direction of a's contents, as a "direction" line in its block.
        ++pos_;
        const std::size_t value_start = at_end() ? source_.size() : current().start;
        std::string value = direction_named(label_text(), value_start, identity_of(key, key.path.size() - 1));
        key.path.pop_back();
        ast::Node::Container made{std::move(key), std::nullopt, {}, {}};
        made.children.push_back(ast::Node{ast::Node::Shape{ast::Key::simple("direction"), ast::Label{ast::Label::Text{std::move(value)}}, {}, {}, std::nullopt}});
        out.push_back(ast::Node{std::move(made)});
        return;
      }
      if (last == "constraint") constraints_.emplace_back(identity_of(key, key.path.size() - 1), tokens_[segment_starts_.back()].start);
      if (last == "tooltip" || last == "class" || last == "near" || last == "link" || last == "icon") {
        ++pos_;
        ast::Node::Shape shape;
        const std::size_t value_start = at_end() ? source_.size() : current().start;
        std::string value = at(Token::Pipe) ? std::string(block_string().caption()) : label_value();
        if (last == "near") check_near(value, value_start, identity_of(key, key.path.size() - 1));
        if (last == "icon") icons_.insert(identity_of(key, key.path.size() - 1));
        shape.attributes.insert_or_assign(last, ast::Value{ast::Value::Text{std::move(value)}});
        key.path.pop_back();
        shape.key = std::move(key);
        out.push_back(ast::Node{std::move(shape)});
        return;
      }
      if (last == "label" && !at(Token::LBrace, 1)) {
        // "x.label: Text" is x's label, as a "label" line in x's block is.
        ++pos_;
        ast::Node::Shape shape;
        const Span value_at = at_end() ? Span{source_.size(), source_.size(), Token::Error} : current();
        if (at(Token::Pipe)) {
          shape.label = block_string();
        } else if (std::string value = label_text(); !value.empty() || quoted_value_) {
          shape.label = ast::Label{ast::Label::Text{std::move(value)}};
        } else {
          error_at(kMissingValue, value_at);
        }
        if (shape.label && shape.label->caption().contains('\n')) multiline_.try_emplace(identity_of(key, key.path.size() - 1), value_at.start);
        key.path.pop_back();
        shape.key = std::move(key);
        shape.label_field = true;
        out.push_back(ast::Node{std::move(shape)});
        return;
      }
      if (last == "shape") {
        ++pos_;
        ast::Node::Shape shape;
        const std::size_t value_start = at_end() ? source_.size() : current().start;
        shape.shape = shape_named(label_value());
        if (shape.shape) shapes_.insert_or_assign(identity_of(key, key.path.size() - 1), std::pair{*shape.shape, value_start});
        key.path.pop_back();
        shape.key = std::move(key);
        out.push_back(ast::Node{std::move(shape)});
        return;
      }
    }
    if (!at_end() && is_operator(current().kind)) return chain(out, std::move(key));
    if (at(Token::Colon)) {
      ++pos_;
      std::optional<ast::Label> label;
      const Span value_at = at_end() ? Span{source_.size(), source_.size(), Token::Error} : current();
      if (at(Token::Pipe)) {
        label = block_string();
      } else if (std::string value = label_text(); !value.empty() || quoted_value_) {
        if (list_ && key.path.back() != "constraint" && key.path.back() != "class") error_at(kListValue, value_at);
        if (key.path.size() == 1 && !key.quoted && key.path[0] == "constraint" && !column_) {
          error_at(kConstraintOutsideTable, tokens_[segment_starts_.front()]);
        }
        if (value == "null" && value_at.kind == Token::Ident) error_at(unsupported("Deleting a shape with null"), value_at);
        if (key.path.size() == 1 && !key.quoted && key.path[0] == "shape" && depth_ > 0) {
          if (const auto kind = shape_named(value)) shapes_.insert_or_assign(scope_.back(), std::pair{*kind, value_at.start});
        }
        if (key.path.size() == 1 && !key.quoted && key.path[0] == "icon" && depth_ > 0) icons_.insert(scope_.back());
        if (key.path.size() == 1 && key.path[0] == "near" && depth_ > 0) check_near(value, value_at.start, scope_.back());
        if (key.path.size() == 1 && !key.quoted && key.path[0] == "direction") {
          value = direction_named(value, value_at.start, depth_ > 0 ? scope_.back() : std::string());
        }
        label = ast::Label{ast::Label::Text{std::move(value)}};
      } else if (!at(Token::LBrace)) {
        error_at(kMissingValue, value_at);
      }
      if (label && label->caption().contains('\n')) {
        const bool own = key.path.size() == 1 && !key.quoted && key.path[0] == "label" && depth_ > 0;
        multiline_.try_emplace(own ? scope_.back() : identity_of(key, key.path.size()), value_at.start);
      }
      if (at(Token::Newline)) {
        skip_newlines();
        if (at(Token::LBrace)) error(kBlockOnNextLine);
      }
      if (at(Token::LBrace)) {
        out.push_back(container(std::move(key), std::move(label)));
      } else {
        out.push_back(ast::Node{ast::Node::Shape{std::move(key), std::move(label), {}, {}, std::nullopt}});
      }
      return;
    }
    if (at(Token::LBrace)) {
      out.push_back(container(std::move(key), std::nullopt));
    } else {
      out.push_back(ast::Node{ast::Node::Shape{std::move(key), std::nullopt, {}, {}, std::nullopt}});
    }
  }

  // The fields of a shape, named in any case of their letters ("Shape" is shape).
  static bool is_field(std::string_view word) {
    static constexpr std::string_view kFields[] = {"label", "shape", "icon", "constraint", "tooltip", "link", "near", "width",
                                                   "height", "top", "left", "grid-rows", "grid-columns", "grid-gap",
                                                   "vertical-gap", "horizontal-gap", "class", "direction"};
    return std::ranges::find(kFields, word) != std::end(kFields);
  }
  // Whether the word is a keyword of the language: a field, "style", a style key, an arrowhead.
  // "style" is one only in small letters ("Style" names a shape).
  static bool is_keyword(std::string_view written) {
    const std::string lowered = orvex_text::ascii_lower(written);
    return is_field(lowered) || written == "style" || is_style_key(lowered) || lowered == "source-arrowhead" ||
           lowered == "target-arrowhead";
  }
  // Whether the i-th segment of the key just read was written in quotes: a name, never a keyword.
  bool quoted_segment(std::size_t i) const {
    if (i >= segment_starts_.size() || segment_starts_[i] >= tokens_.size()) return false;
    const Token kind = tokens_[segment_starts_[i]].kind;
    return kind == Token::DoubleQuoted || kind == Token::SingleQuoted;
  }
  // The statement from the key just read to the end of its line, to name it in a message.
  std::string statement_text() const {
    const std::size_t from = tokens_[segment_starts_.front()].start;
    // To the end of its line or ";", or to the "}" of the block it stands in.
    std::size_t to = from;
    for (std::size_t open = 0; to < source_.size() && source_[to] != '\n'; ++to) {
      if (source_[to] == '{') ++open;
      if ((source_[to] == '}' && open-- == 0) || (source_[to] == ';' && open == 0)) break;
    }
    std::string text(orvex_text::trim(source_.substr(from, to - from)));
    if (text.size() > 60) text = text.substr(0, 57) + "...";
    return text;
  }

  // A key that uses a keyword where the language has no place for it ("a.style: red",
  // "a.shape.x: y", "a.fill: red", "a: {label}", "a.shape: {}"): reported at the keyword with the
  // statement, which is passed over. The first keyword of the key decides.
  bool misused_keyword(const ast::Key& key) {
    if (key.quoted) return false;
    if (!at_end() && is_operator(current().kind)) {
      if (!keyword_in_end(key)) return false;
      skip_statement();
      return true;
    }
    const std::size_t n = key.path.size();
    const bool block = at(Token::LBrace) || (at(Token::Colon) && at(Token::LBrace, 1));
    const bool valued = at(Token::Colon) && !block;
    for (std::size_t i = 0; i < n; ++i) {
      const std::string word = orvex_text::ascii_lower(key.path[i]);
      if (quoted_segment(i) || !is_keyword(key.path[i])) continue;
      const bool last = i + 1 == n;
      const std::string next = last ? std::string() : key.path[i + 1];
      std::size_t at_segment = i;
      std::string message;
      if (is_style_key(word)) {
        message = key.path[i] + " is a style key: it is written style." + key.path[i];
      } else if (word == "style") {
        if (last && (!block || empty_block_follows())) {
          message = "style takes a block of style keys, or names one (style.opacity: 0.4)";
        } else if (!last && !is_style_key(next)) {
          message = "style." + next + " is no style key";
          at_segment = i + 1;
        } else if (i + 2 < n) {
          message = "style." + next + " ends its key";
          at_segment = i + 2;
        }
      } else if (word == "source-arrowhead" || word == "target-arrowhead") {
        message = word + " is given only in a connection's block";
      } else if (word == "label" || word == "icon" || word == "tooltip") {
        if (!last && !(i + 2 == n && orvex_text::ascii_lower(next) == "near")) {
          message = word + " has no field " + next;
          at_segment = i + 1;
        } else if (last && block && !empty_block_follows()) {
          message = word + " is given a value, not a block";
        }
      } else if (!last) {
        message = word + " ends its key: " + word + "." + next + " names nothing";
      } else if (block) {
        message = word + " is given a value, not a block";
      }
      if (message.empty() && last && !valued && !block && word != "style") message = word + " is given no value";
      if (message.empty()) return false;
      const Span& segment_at = tokens_[segment_starts_[std::min(at_segment, segment_starts_.size() - 1)]];
      error_at(message + " (" + statement_text() + ")", segment_at);
      skip_statement();
      return true;
    }
    return false;
  }

  // Whether the block that follows (after a colon, if any) holds nothing: "{}".
  bool empty_block_follows() const {
    const std::size_t brace = at(Token::LBrace) ? pos_ : pos_ + 1;
    return brace + 1 < tokens_.size() && tokens_[brace + 1].kind == Token::RBrace;
  }

  // Whether an end of a connection is named by a keyword ("a.shape -> b", "left -> right"):
  // reported at it.
  bool keyword_in_end(const ast::Key& key) {
    for (std::size_t i = 0; i < key.path.size(); ++i) {
      if (quoted_segment(i) || !is_keyword(key.path[i])) continue;
      error_at(key.path[i] + " is a keyword: it names no end of a connection", tokens_[segment_starts_[std::min(i, segment_starts_.size() - 1)]]);
      return true;
    }
    return false;
  }

  // A statement the diagrams here do not draw, reported at the word that says so and passed over;
  // boards beside the main one (layers, scenarios, steps) are passed over with a warning.
  bool outside_the_subset(const ast::Key& key) {
    static constexpr std::string_view kBoards[] = {"layers", "scenarios", "steps"};
    const bool valued = at(Token::Colon) || at(Token::LBrace);
    if (!valued) return false;
    const std::string& last = key.path.back();
    Span word = tokens_[segment_starts_.back()];  // the word that says what is not drawn
    if (std::ranges::find(kBoards, last) != std::end(kBoards) && key.path.size() == 1) {
      if (at(Token::Colon)) ++pos_;
      std::string names;  // the boards' names, as the block gives them
      if (at(Token::LBrace)) {
        // Read as any block is (so that its strings and names are what they are), then left out
        // with what it says; only a block left open is the source's fault.
        const std::size_t errors = errors_.size(), warnings = warnings_.size();
        block([&] {
          for (const ast::Node& board : statements(true)) {
            const ast::Key* name = nullptr;
            if (const auto* c = std::get_if<ast::Node::Container>(&board.value)) name = &c->key;
            if (const auto* s = std::get_if<ast::Node::Shape>(&board.value)) name = &s->key;
            if (name && !name->path.empty()) names += (names.empty() ? " " : ", ") + name->full_path();
          }
        });
        // An import stays refused: what the board would take from another file is not read, so
        // whether the source compiles at all cannot be told.
        std::erase_if(errors_, [&, i = std::size_t{0}](const ParseError& e) mutable {
          return i++ >= errors && e.message != kUnclosedBlock && e.message != kImport;
        });
        warnings_.resize(warnings);
        if (unclosed_) {
          const auto last = std::find_if(errors_.rbegin(), errors_.rend(), [](const ParseError& e) { return e.message == kUnclosedBlock; });
          unclosed_ = last == errors_.rend() ? std::nullopt : std::optional(static_cast<std::size_t>(errors_.rend() - last - 1));
        }
      }
      warnings_.push_back({"the " + last + " boards" + names + " are not drawn, only the main board", word.start, word.end});
      skip_statement();
      return true;
    }
    std::string message;
    const std::string before = key.path.size() >= 2 ? key.path[key.path.size() - 2] : std::string();
    if (is_undrawn_key(last)) {
      message = unsupported(last);
    } else if (last == "near" && (before == "label" || before == "icon" || before == "tooltip")) {
      message = unsupported(before + ".near");
      word = tokens_[segment_starts_[segment_starts_.size() - 2]];
    } else if (key.path.size() == 1 && !key.quoted && depth_ == 0 && last == "label" && at(Token::Colon)) {
      message = unsupported("A label for the whole diagram");
    } else if (depth_ == 0 && key.path[0] == "style") {
      message = unsupported("A style for the whole diagram");
      word = tokens_[segment_starts_.front()];
    } else if (key.path.size() == 1 && !key.quoted && depth_ == 0 && last == "shape" && at(Token::Colon) &&
               !(pos_ + 1 < tokens_.size() && ast::ShapeKind::from_str(text_of(tokens_[pos_ + 1])) == ast::ShapeKind::SequenceDiagram)) {
      message = unsupported("A shape for the whole diagram (a sequence_diagram belongs in a container)");
    } else if (at(Token::Colon) && pos_ + 1 < tokens_.size() && is_char(tokens_[pos_ + 1], '@')) {
      error_at(kImport, tokens_[pos_ + 1]);
      skip_statement();
      return true;
    } else {
      return false;
    }
    error_at(message, word);
    skip_statement();
    return true;
  }

  // An icon (an image beside a shape's label, or the picture of an image shape) is read and kept
  // for the shape, but the diagrams here draw no images: said once for each line that gives one.
  void not_drawn_icon(std::size_t at) { warnings_.push_back({"icon is not drawn: the diagram shows no images", at, at + 1}); }

  // The arrowheads the language names, and those of them the diagrams here draw.
  static bool is_arrowhead(std::string_view name) {
    static constexpr std::string_view kNamed[] = {"box", "cf-one", "cf-one-required", "cf-many", "cf-many-required"};
    return is_drawn_arrowhead(name) || std::ranges::find(kNamed, name) != std::end(kNamed);
  }
  static bool is_drawn_arrowhead(std::string_view name) {
    static constexpr std::string_view kDrawn[] = {"triangle", "arrow", "diamond", "circle", "cross", "none"};
    return std::ranges::find(kDrawn, name) != std::end(kDrawn);
  }

  // A line of an arrowhead ("target-arrowhead.shape: diamond", "shape: diamond" in its block):
  // its shape, named in any case of its letters; whether it is filled; its label, which is not
  // drawn. Its other style keys change nothing drawn.
  // `written` is the line's key as the source gives it ("target-arrowhead.shape").
  void arrowhead_line(ast::ArrowheadStyle& head, const std::string& written, std::string_view line, std::string_view value,
                      std::size_t at) {
    const std::string said = " (" + written + ": " + std::string(orvex_text::trim(value)) + ")";
    if (line == "shape") {
      const std::string name = orvex_text::ascii_lower(unquoted(value));
      if (!is_arrowhead(name)) {
        error_at(std::string(kUnknownArrowhead) + said, at, at + 1);
      } else if (!is_drawn_arrowhead(name)) {
        error_at(unsupported("The arrowhead " + name), at, at + 1);
      } else {
        head.shape = name;
      }
    } else if (line == "label") {
      if (!orvex_text::trim(value).empty()) error_at(unsupported("A label at an edge's end (" + written + ")"), at, at + 1);
    } else if (line == "style.filled") {
      const std::optional<bool> filled = read_flag(unquoted(value));
      if (!filled) error_at("style.filled is true or false" + said, at, at + 1);
      head.filled = filled;
    } else if (!line.starts_with("style.")) {
      error_at("An arrowhead gives only its shape, label and style" + said, at, at + 1);
    }
  }

  // The keys of a shape the diagrams here do not draw: its size, place and grid.
  static bool is_undrawn_key(std::string_view key) {
    static constexpr std::string_view kUndrawn[] = {"grid-rows", "grid-columns", "grid-gap", "vertical-gap",
                                                    "horizontal-gap", "width", "height", "top", "left"};
    return std::ranges::find(kUndrawn, key) != std::end(kUndrawn);
  }

  static std::string fmt_number(double v) {
    std::string text = std::to_string(v);
    while (text.ends_with('0')) text.pop_back();
    if (text.ends_with('.')) text.pop_back();
    return text;
  }

  // The keys a style block holds.
  static bool is_style_key(std::string_view key) {
    static constexpr std::string_view kKeys[] = {"fill", "stroke", "stroke-width", "stroke-dash", "border-radius", "opacity",
                                                 "font-size", "font-color", "bold", "italic", "shadow", "multiple",
                                                 "fill-pattern", "3d", "double-border", "font", "animated", "underline",
                                                 "text-transform", "filled"};
    return std::ranges::find(kKeys, key) != std::end(kKeys);
  }

  static bool is_attribute(std::string_view last) {
    return last == "tooltip" || last == "class" || last == "near" || last == "link" || last == "icon" || last == "shape";
  }

  // The "key: value" lines of the block whose "{" is the current token, each given to `line` as
  // the key's text and the value as written; a line that is not a key and a value is passed over,
  // and nothing nests in such a block (a block given as a value is skipped).
  // A block given as a line's value gives its own lines as "line.inner" ("style: {filled: false}"
  // is style.filled).
  template <class Line>
  void key_value_block(Line&& line, const std::string& prefix = {}) {
    block([&] {
      for (;;) {
        skip_separators_and_comments();
        if (at_end() || at(Token::RBrace)) return;
        line_start_ = current().start;
        std::optional<ast::Key> name = key();
        if (!name) {
          ++pos_;
          continue;
        }
        if (!at(Token::Colon)) continue;
        ++pos_;
        std::string value = label_value();
        if (at(Token::LBrace)) {
          key_value_block(line, prefix + name->full_path() + ".");
          continue;
        }
        line(prefix + name->full_path(), std::move(value));
      }
    });
  }

  // The lines of a style block into `style`.
  void style_block(ast::StyleMap& style) {
    key_value_block([&](std::string name, std::string value) { set_style(style, std::move(name), value); });
  }

  // A style key set, or reported where the line starts when the diagrams here do not draw it.
  void set_style(ast::StyleMap& style, std::string name, std::string_view value) {
    static constexpr std::string_view kUndrawn[] = {"fill-pattern", "3d", "double-border", "font", "animated",
                                                    "underline", "text-transform", "filled"};
    if (std::ranges::find(kUndrawn, name) != std::end(kUndrawn)) {
      error_at(unsupported("style." + name), line_start_, line_start_ + 1);
      return;
    }
    if (name == "fill" && orvex_text::trim(value).contains("gradient(")) {
      error_at(unsupported("A gradient fill"), line_start_, line_start_ + 1);
      return;
    }
    if (orvex_text::trim(value) == "null") {
      error_at(unsupported("Deleting style." + name + " with null"), line_start_, line_start_ + 1);
      return;
    }
    const std::string said = "(style." + name + ": " + std::string(orvex_text::trim(value)) + ")";
    if (!is_style_key(name)) {
      error_at("style." + name + " is no style key " + said, line_start_, line_start_ + 1);
      return;
    }
    const std::string_view bare = unquoted(value);
    if ((name == "fill" || name == "stroke" || name == "font-color") && !is_colour(bare)) {
      error_at("style." + name + " is a colour: a name (orange) or a hex code (#f0ff3a) " + said, line_start_, line_start_ + 1);
      return;
    }
    static constexpr std::string_view kFlags[] = {"bold", "italic", "shadow", "multiple", "3d", "double-border", "animated", "underline"};
    if (std::ranges::find(kFlags, name) != std::end(kFlags)) {
      const std::optional<bool> flag = read_flag(bare);
      if (!flag) {
        error_at("style." + name + " is true or false " + said, line_start_, line_start_ + 1);
        return;
      }
      style.set(std::move(name), ast::StyleValue{ast::StyleValue::Bool{*flag}});
      return;
    }
    if (name == "border-radius") {
      const std::optional<double> number = ast::read_float(bare);
      if (!number || !(*number >= 0)) {
        error_at("style.border-radius is a number from 0 up " + said, line_start_, line_start_ + 1);
        return;
      }
    }
    // The ranges the language holds its numbers to.
    static constexpr struct {
      std::string_view key;
      double low, high;
    } kRanges[] = {{"opacity", 0, 1}, {"font-size", 8, 100}, {"stroke-width", 0, 15}, {"stroke-dash", 0, 10}};
    for (const auto& range : kRanges) {
      if (name != range.key) continue;
      const std::optional<double> number = ast::read_float(orvex_text::trim(value));
      if (!number || !(*number >= range.low && *number <= range.high)) {
        error_at("style." + name + " must be a number from " + fmt_number(range.low) + " to " + fmt_number(range.high),
                 line_start_, line_start_ + 1);
        return;
      }
    }
    style.set(std::move(name), parse_style_value(value));
  }

  // "near" names a shape to stand beside by its full path, checked once every shape is known; a
  // place on the drawing's edge ("top-center") is not drawn.
  void check_near(std::string_view value, std::size_t at, std::string identity) {
    static constexpr std::string_view kPlaces[] = {"top-left", "top-center", "top-right", "center-left", "center-right",
                                                   "bottom-left", "bottom-center", "bottom-right"};
    const std::string_view place = unquoted(value);
    if (std::ranges::find(kPlaces, place) != std::end(kPlaces)) {
      error_at(unsupported("near: " + std::string(place)), at, at + value.size());
    } else {
      nears_.push_back({std::move(identity), orvex_text::ascii_lower(place), at, at + value.size()});
    }
  }

  // Each shape's "near" names another shape, by its full path, that is not the shape itself nor a
  // container of it.
  void check_nears() {
    std::set<std::string> shapes;
    for (const auto& [identity, at] : named_) {
      for (std::size_t dot = 0; dot != std::string::npos; dot = identity.find('.', dot + 1)) shapes.insert(identity.substr(0, dot));
      shapes.insert(identity);
    }
    for (const Near& near : nears_) {
      const std::string said = " (near: " + near.target + ")";
      if (!shapes.contains(near.target)) {
        error_at("near names a place (top-center) or a shape by its full path, and no shape is " + near.target + said, near.start, near.end);
      } else if (near.shape == near.target || near.shape.starts_with(near.target + ".")) {
        error_at("near names another shape, not the shape itself or a container of it" + said, near.start, near.end);
      }
    }
  }

  // A direction's word in small letters, or the word as written when it is none; the direction a
  // shape (or the diagram, "") is given last is reported when it is none.
  std::string direction_named(std::string value, std::size_t at, std::string identity) {
    const std::string word = orvex_text::ascii_lower(unquoted(value));
    const bool known = word == "up" || word == "down" || word == "left" || word == "right";
    directions_[std::move(identity)] = known ? std::nullopt : std::optional(ParseError{std::string(kDirection) + " (direction: " + value + ")", at, at + std::max<std::size_t>(value.size(), 1)});
    return known ? word : value;
  }

  // The identity the first `named` segments of `key` give inside the blocks being read: the
  // blocks' own, then the key's, in small letters (keys are not case-sensitive); a leading "_"
  // steps out of a block.
  std::string identity_of(const ast::Key& key, std::size_t named) const {
    std::size_t up = 0;
    while (up < named && key.path[up] == "_") ++up;
    std::string id = scope_.size() > up ? scope_[scope_.size() - 1 - up] : std::string();
    for (std::size_t i = up; i < named; ++i) id += (id.empty() ? "" : ".") + key.path[i];
    for (char& c : id) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return id;
  }
  // A shape named at `at`, for the check of what tables hold.
  void note_named(const ast::Key& key, std::size_t named, std::size_t at) {
    // A line that sets its block's own shape (its shape, label, style, an attribute) names none.
    const std::string& word = key.path.front();
    if (named == 1 && !key.quoted && (is_attribute(word) || word == "label" || word == "style" || word == "constraint")) return;
    if (named > 0) named_.emplace_back(identity_of(key, named), at);
  }

  // A shape's name, or none (reported where the line starts) for one the diagrams here do not draw.
  std::optional<ast::ShapeKind> shape_named(std::string_view name) {
    std::optional<ast::ShapeKind> kind = ast::ShapeKind::from_str(name);
    if (!kind && !name.empty()) error_at(unsupported("The shape " + std::string(name)), line_start_, line_start_ + 1);
    return kind;
  }

  // The shapes the block being read declares itself: the names of the "shape: <name>" lines among
  // its own, read in one pass over the block.
  std::vector<std::string_view> declared_shapes() const { return declared_shapes(pos_ + 1); }
  // The same for the statements from the token `from` on (the top level's from the first).
  std::vector<std::string_view> declared_shapes(std::size_t from) const {
    std::vector<std::string_view> names;
    std::size_t open = 0;
    bool line_start = true;
    for (std::size_t i = from; i < tokens_.size(); ++i) {
      const Token kind = tokens_[i].kind;
      if (kind == Token::LBrace) ++open;
      if (kind == Token::RBrace) {
        if (open == 0) break;
        --open;
      }
      if (open == 0 && line_start && kind == Token::Ident && text_of(tokens_[i]) == "shape" && i + 2 < tokens_.size() &&
          tokens_[i + 1].kind == Token::Colon && tokens_[i + 2].kind == Token::Ident) {
        names.push_back(text_of(tokens_[i + 2]));
      }
      line_start = kind == Token::Newline || kind == Token::Semicolon || kind == Token::LBrace;
    }
    return names;
  }

  // A member of a class: "+name: string", "-age: int", "#id", "speak(): void", read from the
  // source as written, since a member's marks ("+", "-", "#", parentheses) are no tokens of the
  // language. The lines of a class's own (shape, style, label and the like) are read as usual.
  bool member_statement(std::vector<ast::Node>& out) {
    // "#id" is read by the lexer as a comment to the end of its line: a member's ends there at
    // the first ";" or "}", and what follows is read again as the tokens it is.
    for (std::size_t i = pos_; i < tokens_.size() && i <= pos_ + 1; ++i) {
      if (tokens_[i].kind != Token::Comment) continue;
      const std::size_t cut = source_.find_first_of(";}", tokens_[i].start);
      if (cut < tokens_[i].end) {
        std::vector<Span> rest = lexer::spans(source_.substr(cut, tokens_[i].end - cut));
        for (Span& span : rest) span.start += cut, span.end += cut;
        tokens_[i].end = cut;
        tokens_.insert(tokens_.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest.begin(), rest.end());
      }
      break;
    }
    const Span first = current();
    if (first.kind == Token::Ident) {
      const std::string_view word = text_of(first);
      const bool own = word == "shape" || word == "style" || word == "label" || is_attribute(word);
      const bool marked = pos_ + 1 < tokens_.size() && tokens_[pos_ + 1].kind == Token::Error &&
                          tokens_[pos_ + 1].start == first.end && text_of(tokens_[pos_ + 1]) == "(";
      if (own || !marked) return false;
    } else if (first.kind != Token::Error && first.kind != Token::Dash && first.kind != Token::Comment) {
      return false;
    }
    const std::size_t from = first.start;
    std::size_t to = first.end;
    while (!at_end() && !at(Token::Newline) && !at(Token::Semicolon) && !at(Token::RBrace)) {
      // "+area(): float # computed"; "\#id" is the escaped mark of a protected member.
      if (at(Token::Comment) && pos_ > 0 && current().start != first.start && !(current().start == first.end && is_char(first, '\\'))) break;
      to = current().end;
      ++pos_;
    }
    std::string_view text = orvex_text::trim(source_.substr(from, to - from));
    if (text.starts_with('\\')) text.remove_prefix(1);  // "\#" as the language escapes it
    // The name runs to the first colon outside parentheses; the rest is the member's type.
    std::size_t colon = std::string_view::npos;
    for (std::size_t i = 0, open = 0; i < text.size(); ++i) {
      if (text[i] == '(') ++open;
      if (text[i] == ')' && open > 0) --open;
      if (text[i] == ':' && open == 0) {
        colon = i;
        break;
      }
    }
    const std::string_view name = orvex_text::trim(text.substr(0, colon));
    if (name.empty()) return true;
    ast::Node::Shape member{ast::Key::simple(std::string(name)), std::nullopt, {}, {}, std::nullopt};
    named_.emplace_back(identity_of(member.key, 1), first.start);  // for what a table's rows hold
    if (colon != std::string_view::npos) {
      std::string_view type = orvex_text::trim(text.substr(colon + 1));
      if (type.size() >= 2 && (type.front() == '"' || type.front() == '\'') && type.back() == type.front()) {
        type = type.substr(1, type.size() - 2);
      }
      if (!type.empty()) member.label = ast::Label{ast::Label::Text{std::string(type)}};
    }
    out.push_back(ast::Node{std::move(member)});
    return true;
  }

  ast::Node container(ast::Key key, std::optional<ast::Label> label) {
    const std::size_t skipped = nesting_ > 0 && !key.path.empty() && key.path[0] == "_" ? 1 : 0;
    const std::size_t nests = key.path.size() - std::min(skipped, key.path.size());
    const std::size_t head = segment_starts_.empty() ? current().start : tokens_[segment_starts_.front()].start;
    ast::Node::Container made{std::move(key), std::move(label), {}, {}};
    const std::vector<std::string_view> shapes = declared_shapes();
    const auto declares = [&](std::string_view name) {
      return std::ranges::any_of(shapes, [&](std::string_view shape) { return ast::ShapeKind::from_str(shape) == ast::ShapeKind::from_str(name); });
    };
    const bool members = declares("class");
    const bool sequence = declares("sequence_diagram");
    const bool in_sequence = sequence_;
    const bool table = declares("sql_table");
    const bool column = table_;  // a block inside a table's is a column's
    const std::string identity = identity_of(made.key, made.key.path.size());
    if (table || members) tables_.insert(identity);

    block(
        [&] {
          scope_.push_back(identity);
          const bool outer = std::exchange(members_, members);
          const bool outer_sequence = std::exchange(sequence_, sequence);
          const bool outer_table = std::exchange(table_, table);
          const bool outer_column = std::exchange(column_, column);
          made.children = statements(true);
          members_ = outer;
          sequence_ = outer_sequence;
          table_ = outer_table;
          column_ = outer_column;
          scope_.pop_back();
        },
        nests);
    // In a sequence diagram an actor's block sets the actor; one that holds shapes or messages
    // is a group or a span, which the diagrams here do not draw.
    if (in_sequence && std::ranges::any_of(made.children, [](const ast::Node& child) { return !sets_its_block(child); })) {
      error_at(kSequenceGroup, head, head + 1);
    }
    return ast::Node{std::move(made)};
  }

  // Whether a statement of a block only sets the block's own shape (its shape, label, style or
  // an attribute), as against declaring a shape or a connection inside it.
  static bool sets_its_block(const ast::Node& statement) {
    if (std::holds_alternative<ast::Node::Comment>(statement.value)) return true;
    const auto* shape = std::get_if<ast::Node::Shape>(&statement.value);
    if (shape == nullptr) return false;
    const auto& path = shape->key.path;
    return path.empty() || (path.size() == 1 && (is_attribute(path[0]) || path[0] == "label" || path[0] == "style"));
  }

  // "|tag text|": the text runs to the pipe that closes it and is kept as written: its line
  // breaks, spacing and comments are the label's own (code above all). Opened with more pipes
  // ("||", "|||") or quote marks after them ("|`", "|'\""), it closes with those marks and pipes,
  // so that the text may hold a "|".
  ast::Label block_string() {
    const std::size_t open = current().start;
    std::size_t pipes = open;
    while (pipes < source_.size() && source_[pipes] == '|') ++pipes;
    std::size_t after_marks = pipes;
    const auto mark = [](char c) { return c == '`' || c == '\'' || c == '"'; };
    while (after_marks < source_.size() && mark(source_[after_marks])) ++after_marks;
    const std::string closer = std::string(source_.substr(pipes, after_marks - pipes)) + std::string(pipes - open, '|');
    relex_from(after_marks);
    std::optional<std::string> tag;
    if (at(Token::Ident)) {
      tag = std::string(text_of(current()));
      ++pos_;
    }
    const std::size_t from = pos_ > 0 && tag ? tokens_[pos_ - 1].end : after_marks;
    const std::size_t close = source_.find(closer, from);
    if (close == std::string_view::npos) error_at(kUnclosedBlockString, open, after_marks);
    const std::size_t to = close == std::string_view::npos ? source_.size() : close;
    if (close == std::string_view::npos) {
      pos_ = tokens_.size();
    } else {
      relex_from(close + closer.size());
    }
    std::string text = as_written(source_.substr(from, to - from));
    if (!tag) return ast::Label{ast::Label::Text{std::move(text)}};
    if (*tag == "markdown" || *tag == "md") {
      // A table's rows and the line of dashes under its header.
      if (text.find("\n|") != std::string::npos && (text.find("| ---") != std::string::npos || text.find("|---") != std::string::npos)) {
        error_at(unsupported("A Markdown table"), open, after_marks);
      }
      return ast::Label{ast::Label::Markdown{std::move(text)}};
    }
    if (*tag == "latex" || *tag == "tex") error_at(unsupported("A " + *tag + " block string"), open, after_marks);
    return ast::Label{ast::Label::Code{std::move(text), std::move(*tag)}};
  }

  // The entries of a vars or classes block: each named by a segment; a token that starts none is
  // passed over, comments and separators skipped.
  template <class Entry>
  void entries(Entry&& entry) {
    for (;;) {
      skip_separators_and_comments();
      if (at_end() || at(Token::RBrace)) return;
      line_start_ = current().start;
      std::optional<std::string> name = segment();
      if (!name) {
        ++pos_;
        continue;
      }
      entry(std::move(*name));
    }
  }

  // A vars block: each entry a value, or a block of entries named below it ("server.port").
  ast::Node vars() {
    ast::Node::Vars made;
    vars_block(made, "");
    return ast::Node{std::move(made)};
  }

  void vars_block(ast::Node::Vars& made, const std::string& prefix) {
    block([&] {
      entries([&](std::string name) {
        for (char& c : name) {
          if (c == ' ') c = '-';
        }
        name = prefix + name;
        const std::size_t word = line_start_;
        const bool colon = at(Token::Colon);
        if (colon) ++pos_;
        if (name == "d2-legend") {
          error_at(unsupported("d2-legend"), word, word + 1);
          return skip_statement();
        }
        if (name == "d2-config") {
          warnings_.push_back({"d2-config is not read: the diagram takes the document's theme and layout", word, word + 1});
        }
        if (at(Token::LBrace)) return vars_block(made, name + ".");
        if (!colon) return;
        std::string value = label_value();
        if (at(Token::LBrace)) return vars_block(made, name + ".");  // a value with a block of its own
        std::string_view bare = value;
        if (bare.size() >= 2 && (bare.front() == '"' || bare.front() == '\'') && bare.back() == bare.front()) {
          bare = bare.substr(1, bare.size() - 2);
        }
        variables_.insert_or_assign(name, std::string(bare));
        made.vars.insert_or_assign(std::move(name), variable_value(std::move(value)));
      });
    });
  }

  ast::Node classes() {
    ast::Node::Classes made;
    block([&] {
      entries([&](std::string name) {
        if (at(Token::Colon)) ++pos_;
        if (!at(Token::LBrace)) return;  // a class without a body
        ast::ClassDef definition;
        block([&] { class_body(definition); });
        made.classes.insert_or_assign(std::move(name), std::move(definition));
      });
    });
    return ast::Node{std::move(made)};
  }


  void class_body(ast::ClassDef& definition) {
    for (;;) {
      skip_separators_and_comments();
      if (at_end() || at(Token::RBrace)) return;
      line_start_ = current().start;
      std::optional<ast::Key> line = key();
      if (!line) {
        ++pos_;
        continue;
      }
      const auto& path = line->path;
      if (path.size() == 1 && path[0] == "style" && (at(Token::LBrace) || (at(Token::Colon) && at(Token::LBrace, 1)))) {
        if (at(Token::Colon)) ++pos_;
        style_block(definition.style);
        continue;
      }
      if (!at(Token::Colon)) continue;
      ++pos_;
      const std::string value = path.size() == 1 && path[0] == "label" ? label_text() : label_value();
      if (path.size() == 1 && path[0] == "shape") {
        definition.shape = shape_named(value);
      } else if (path.size() == 1 && path[0] == "label") {
        definition.label = value;
      } else if (path.size() == 1 && path[0] == "icon") {
        not_drawn_icon(line_start_);
      } else if (path.size() == 1 && is_undrawn_key(path[0])) {
        error_at(unsupported(path[0]), line_start_, line_start_ + 1);
      } else if (path.size() == 1 && is_style_key(path[0])) {
        error_at(path[0] + " must be written style." + path[0], line_start_, line_start_ + 1);
      } else if (path.size() == 2 && path[0] == "style") {
        set_style(definition.style, path[1], value);
      } else if (!(path.size() == 1 && is_attribute(path[0]))) {
        error_at(kClassField, line_start_, line_start_ + 1);
      }
    }
  }

  // The connections of a chain, the first to last, into `out`.
  void chain(std::vector<ast::Node>& out, ast::Key first) {
    const std::size_t before = out.size();
    ast::Key source = std::move(first);
    while (!at_end() && is_operator(current().kind)) {
      // An operator drawn out with more dashes ("---->", "<-->", "---") is the one its ends say.
      bool starts = current().kind == Token::ReverseArrow || current().kind == Token::BothArrow;
      bool ends = current().kind == Token::Arrow || current().kind == Token::BothArrow;
      std::size_t end = current().end;
      for (++pos_; !at_end() && current().start == end && (is_operator(current().kind) || at(Token::Dash) || is_char(current(), '>'));
           ++pos_) {
        ends = current().kind == Token::Arrow || current().kind == Token::BothArrow || is_char(current(), '>');
        end = current().end;
      }
      const auto arrow = starts ? (ends ? ast::ArrowKind::Both : ast::ArrowKind::Backward)
                                : (ends ? ast::ArrowKind::Forward : ast::ArrowKind::None);
      const Span destination_at = at_end() ? Span{source_.size(), source_.size(), Token::Error} : current();
      std::optional<ast::Key> destination = key();
      if (destination && sequence_ && destination->path.size() >= 2) error_at(kSequenceGroup, destination_at);
      if (!destination) {
        error(kExpectedDestination);
        destination = ast::Key::simple("?");
      } else if (keyword_in_end(*destination) || too_deep(*destination, destination->path.size())) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        return skip_statement();
      }
      note_named(*destination, destination->path.size(), destination_at.start);
      ast::Connection link;
      link.src = std::move(source);
      link.dst = *destination;
      link.arrow = arrow;
      out.push_back(ast::Node{std::move(link)});
      source = std::move(*destination);
    }
    ast::Connection& last = std::get<ast::Connection>(out.back().value);
    if (at(Token::Colon)) {
      ++pos_;
      if (at(Token::LBrace)) {
        connection_block(last);
      } else {
        if (at(Token::Pipe)) {
          last.label = block_string();
        } else if (std::string value = label_text(); !value.empty() || quoted_value_) {
          last.label = ast::Label{ast::Label::Text{std::move(value)}};
        } else if (!at(Token::LBrace)) {
          error(kMissingValue);
        }
        skip_newlines();
        if (at(Token::LBrace)) connection_block(last);
      }
    } else if (at(Token::LBrace)) {
      connection_block(last);  // "a -> b {…}": the block with no colon before it
    }
    if (out.size() > before + 1) {
      // What a chain says after its colon is said of each of its connections.
      for (std::size_t i = before; i + 1 < out.size(); ++i) {
        ast::Connection& link = std::get<ast::Connection>(out[i].value);
        link.label = last.label;
        link.style = last.style;
        link.source_arrowhead = last.source_arrowhead;
        link.target_arrowhead = last.target_arrowhead;
        link.classes = last.classes;
      }
    }
  }

  void connection_block(ast::Connection& link) {
    block([&] {
      for (;;) {
        skip_separators();
        if (at_end() || at(Token::RBrace)) return;
        line_start_ = current().start;
        std::optional<ast::Key> line = key();
        if (!line) {
          ++pos_;
          continue;
        }
        std::string name = line->full_path();
        for (char& c : name) {
          if (c == ' ') c = '-';
        }
        if (!at(Token::Colon)) {
          // A connection's block holds its fields only: a name alone there is none of them.
          if (!is_keyword(line->path.front())) error_at(kEdgeField, line_start_, line_start_ + 1);
          continue;
        }
        ++pos_;
        const std::size_t value_at = at_end() ? source_.size() : current().start;
        if (name == "label" && at(Token::Pipe)) {
          link.label = block_string();
          continue;
        }
        std::string value = name == "label" ? label_text() : label_value();
        if (value.empty() && !(name == "label" && quoted_value_) && !at(Token::LBrace)) error_at(kMissingValue, value_at, value_at + 1);
        if (name == "icon") not_drawn_icon(line_start_);
        if (name == "label") {
          link.label = ast::Label{ast::Label::Text{std::move(value)}};
        } else if (name.starts_with("source-arrowhead") || name.starts_with("target-arrowhead")) {
          const bool source = name.starts_with("source-arrowhead");
          std::optional<ast::ArrowheadStyle>& head = source ? link.source_arrowhead : link.target_arrowhead;
          if (!head) head.emplace();
          const std::string end = name.substr(0, 16);
          if (name.size() == 16) {
            // "target-arrowhead: x" is the arrowhead's label; its block, its lines.
            arrowhead_line(*head, name, "label", value, value_at);
            if (at(Token::LBrace)) {
              key_value_block([&](const std::string& line, std::string said) {
                arrowhead_line(*head, end + "." + line, line, said, line_start_);
              });
            }
          } else if (name[16] == '.') {
            arrowhead_line(*head, name, name.substr(17), value, value_at);
            if (at(Token::LBrace)) skip_block();
          } else {
            error_at(kEdgeField, line_start_, line_start_ + 1);
          }
        } else if (name == "style" && at(Token::LBrace)) {
          style_block(link.style);
        } else if (name.starts_with("style.")) {
          set_style(link.style, name.substr(6), value);
        } else if (name == "class") {
          link.classes = std::move(value);
        } else if (!(name == "style" || name == "icon" || name == "tooltip" || name == "link" || name.starts_with("source-arrowhead") ||
                     name.starts_with("target-arrowhead"))) {
          error_at(kEdgeField, line_start_, line_start_ + 1);
          if (at(Token::LBrace)) skip_block();
        } else if (at(Token::LBrace)) {
          skip_block();  // a block of a line the connection does not read
        }
      }
    });
    // The heads a fill may leave hollow are hollow unless filled.
    for (std::optional<ast::ArrowheadStyle>* head : {&link.source_arrowhead, &link.target_arrowhead}) {
      if (*head && (*head)->shape && *(*head)->shape != "triangle" && !(*head)->filled) (*head)->filled = false;
    }
  }

  std::vector<Span> tokens_;
  std::string_view source_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
  std::size_t nesting_ = 0;
  bool table_ = false;       // the block being read is a table's: its shapes are columns
  bool column_ = false;      // the block being read is a table column's: it may give a constraint
  bool sequence_ = false;    // the block being read is a sequence diagram's: its shapes are actors
  bool members_ = false;     // the block being read is a class's: its lines are members  // how many containers hold the statements being read
  std::vector<std::size_t> segment_starts_;  // the token of each segment of the last key read
  std::vector<std::string> scope_;           // the identities of the blocks being read, innermost last
  std::set<std::string> tables_;             // the identities of the tables and classes
  std::vector<std::pair<std::string, std::size_t>> named_;  // each shape named, where
  std::vector<ParseError> errors_;
  std::vector<ParseError> warnings_;
  std::map<std::string, std::string> variables_;  // vars, nested ones by their dotted names, as text
  bool list_ = false;                             // the last value read was a list
  bool quoted_value_ = false;                     // the last label text read was one quoted string
  struct Near {
    std::string shape, target;  // identities
    std::size_t start, end;
  };
  std::vector<Near> nears_;                       // each "near" that names a shape
  std::map<std::string, std::optional<ParseError>> directions_;  // what is wrong with each shape's last direction
  // The shape each shape is given last, and where: what the source makes it.
  std::map<std::string, std::pair<ast::ShapeKind, std::size_t>> shapes_;
  std::set<std::string> icons_;                   // the shapes given an icon
  std::vector<std::pair<std::string, std::size_t>> constraints_;  // each "x.constraint" line's x, where
  std::map<std::string, std::size_t> multiline_;  // the shapes given a label of more than one line, where
  std::optional<std::size_t> unclosed_;           // the error of the blocks left open
  std::size_t line_start_ = 0;                    // where the statement being read starts
};

}  // namespace

Parsed parse(std::string_view source) { return Parser(source).run(); }

std::string ParseError::located() const {
  if (line == 0) return message;  // made elsewhere than by the reader, which places every error
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

std::string unsupported(std::string_view keyword) { return std::string(keyword) + " is not supported"; }

ast::StyleValue parse_style_value(std::string_view text) {
  std::string_view value = orvex_text::trim(text);
  while (!value.empty() && value.front() == '"') value.remove_prefix(1);
  while (!value.empty() && value.back() == '"') value.remove_suffix(1);
  while (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  while (!value.empty() && value.back() == '\'') value.remove_suffix(1);
  if (value.empty()) return ast::StyleValue{ast::StyleValue::Text{}};
  if (value.front() == '#' || (value.size() > 2 && value.starts_with("rgb"))) {
    return ast::StyleValue{ast::StyleValue::Color{std::string(value)}};
  }
  if (std::optional<double> number = ast::read_float(value)) return ast::StyleValue{ast::StyleValue::Number{*number}};
  if (value == "true" || value == "false") return ast::StyleValue{ast::StyleValue::Bool{value == "true"}};
  return ast::StyleValue{ast::StyleValue::Text{std::string(value)}};
}

}  // namespace orvex_diagrams_parser::parser
