#include "libs/diagrams/parser/parser.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "libs/diagrams/parser/lexer.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_parser::parser {

namespace {

using lexer::Span;
using lexer::Token;
namespace ast = orvex_diagrams_ast;

bool is_operator(Token kind) { return static_cast<std::uint8_t>(kind) <= 3; }

std::string decode_double_quoted(std::string_view inner) {
  std::string out;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\' || i + 1 >= inner.size()) {
      out += inner[i];
      continue;
    }
    const char next = inner[i + 1];
    switch (next) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      default:
        out += '\\';
        out += next;
        break;
    }
    ++i;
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
    while (!at_end() && !at(Token::LBrace) && !at(Token::RBrace) && !at(Token::Semicolon) && !at(Token::Newline)) {
      // "# …" after a blank is a comment, as at the start of a line.
      if (at(Token::Comment) && pos_ > first && current().start > end) break;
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
      if (const auto variable = variable_at()) {
        pos_ += variable->second;
        end = tokens_[pos_ - 1].end;
        variables = true;
        continue;
      }
      end = current().end;
      ++pos_;
    }
    if (pos_ == first) return std::string();
    if (is_unclosed_string(tokens_[first])) error_at(kUnclosedString, tokens_[first].start, tokens_[first].start + 1);
    std::string text(orvex_text::trim(source_.substr(start, end - start)));
    return variables ? substituted(std::move(text), start) : text;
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
  std::string label_text() {
    const std::size_t first = pos_;
    std::string value = label_value();
    if (pos_ > first && (tokens_[first].kind == Token::DoubleQuoted || tokens_[first].kind == Token::SingleQuoted) &&
        value.size() == tokens_[first].end - tokens_[first].start) {
      const std::string_view inner = std::string_view(value).substr(1, value.size() - 2);
      if (tokens_[first].kind == Token::SingleQuoted) return std::string(inner);
      // "${name}" inside double quotes is the variable's value, as outside them.
      std::string decoded = decode_double_quoted(inner);
      return decoded.contains("${") ? substituted(std::move(decoded), tokens_[first].start + 1) : decoded;
    }
    return decode_unquoted(value);
  }

  // An unquoted value's escapes: "\n" a line break, a backslash before a mark of the language
  // ("\#", "\{") that mark; any other backslash as written.
  static std::string decode_unquoted(std::string_view value) {
    if (!value.contains('\\')) return std::string(value);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const char next = i + 1 < value.size() ? value[i + 1] : '\0';
      if (value[i] == '\\' && next == 'n') {
        out += '\n';
        ++i;
      } else if (value[i] == '\\' && next != '\0' && std::string_view("\\#{}|;$:'\"[]").contains(next)) {
        out += next;
        ++i;
      } else {
        out += value[i];
      }
    }
    return out;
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
      return std::string(quoted.substr(1, quoted.size() - 2));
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
    if (outside_the_subset(key)) return;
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
      if (last == "tooltip" || last == "class" || last == "near" || last == "link" || last == "icon") {
        ++pos_;
        ast::Node::Shape shape;
        const std::size_t value_start = at_end() ? source_.size() : current().start;
        std::string value = at(Token::Pipe) ? std::string(block_string().caption()) : label_value();
        if (last == "near") check_near(value, value_start);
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
        } else if (std::string value = label_text(); !value.empty()) {
          shape.label = ast::Label{ast::Label::Text{std::move(value)}};
        } else {
          error_at(kMissingValue, value_at);
        }
        key.path.pop_back();
        shape.key = std::move(key);
        shape.label_field = true;
        out.push_back(ast::Node{std::move(shape)});
        return;
      }
      if (last == "shape") {
        ++pos_;
        ast::Node::Shape shape;
        shape.shape = shape_named(label_value());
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
      } else if (std::string value = label_text(); !value.empty()) {
        if (list_ && key.path.back() != "constraint" && key.path.back() != "class") error_at(kListValue, value_at);
        if (key.path.size() == 1 && !key.quoted && key.path[0] == "constraint" && !column_) {
          error_at(kConstraintOutsideTable, tokens_[segment_starts_.front()]);
        }
        if (value == "null" && value_at.kind == Token::Ident) error_at(unsupported("Deleting a shape with null"), value_at);
        if (key.path.size() == 1 && !key.quoted && key.path[0] == "shape" && depth_ > 0) shape_named(value);
        if (key.path.size() == 1 && key.path[0] == "near" && depth_ > 0) check_near(value, value_at.start);
        if (key.path.size() == 1 && !key.quoted && key.path[0] == "direction" && depth_ > 0 && value != "up" && value != "down" &&
            value != "left" && value != "right") {
          error_at(kDirection, value_at);
        }
        label = ast::Label{ast::Label::Text{std::move(value)}};
      } else if (!at(Token::LBrace)) {
        error_at(kMissingValue, value_at);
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
    static constexpr std::string_view kNamed[] = {"box", "filled-box", "cf-one", "cf-one-required", "cf-many", "cf-many-required",
                                                  "unfilled-triangle", "line", "none"};
    return is_drawn_arrowhead(name) || std::ranges::find(kNamed, name) != std::end(kNamed);
  }
  static bool is_drawn_arrowhead(std::string_view name) {
    static constexpr std::string_view kDrawn[] = {"triangle", "arrow", "diamond", "circle"};
    return std::ranges::find(kDrawn, name) != std::end(kDrawn);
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
  template <class Line>
  void key_value_block(Line&& line) {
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
          skip_block();
          continue;
        }
        line(name->full_path(), std::move(value));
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

  // "near" names a shape to stand beside; a place on the drawing's edge ("top-center") is not drawn.
  void check_near(std::string_view value, std::size_t at) {
    static constexpr std::string_view kPlaces[] = {"top-left", "top-center", "top-right", "center-left", "center-right",
                                                   "bottom-left", "bottom-center", "bottom-right"};
    if (std::ranges::find(kPlaces, orvex_text::trim(value)) != std::end(kPlaces)) {
      error_at(unsupported("near: " + std::string(orvex_text::trim(value))), at, at + value.size());
    }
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
      } else if (too_deep(*destination, destination->path.size())) {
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
        } else if (std::string value = label_text(); !value.empty()) {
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
        if (!at(Token::Colon)) continue;
        ++pos_;
        const std::size_t value_at = at_end() ? source_.size() : current().start;
        if (name == "label" && at(Token::Pipe)) {
          link.label = block_string();
          continue;
        }
        std::string value = name == "label" ? label_text() : label_value();
        if (value.empty() && !at(Token::LBrace)) error_at(kMissingValue, value_at, value_at + 1);
        const bool source = name.starts_with("source-arrowhead");
        // What follows "source-arrowhead:" is the arrowhead's label unless it names an arrowhead;
        // a label at an edge's end is not drawn.
        const bool arrowhead = name == "source-arrowhead" || name == "target-arrowhead";
        if ((arrowhead && !value.empty() && !is_arrowhead(value)) || name.ends_with("-arrowhead.label")) {
          error_at(unsupported("A label at an edge's end (" + name + ")"), value_at, value_at + 1);
        } else if (arrowhead || name.ends_with("-arrowhead.shape")) {
          if (!value.empty() && is_arrowhead(value) && !is_drawn_arrowhead(value)) {
            error_at(unsupported("The arrowhead " + value), value_at, value_at + 1);
          } else if (!value.empty() && !is_arrowhead(value)) {
            error_at(kUnknownArrowhead, value_at, value_at + 1);
          }
        }
        if (name == "icon") not_drawn_icon(line_start_);
        if (name == "label") {
          link.label = ast::Label{ast::Label::Text{std::move(value)}};
        } else if ((name == "source-arrowhead" || name == "target-arrowhead") && at(Token::LBrace)) {
          // An arrowhead's block: its "shape" line names it; what else it says is not drawn.
          std::optional<std::string> shape;
          key_value_block([&](const std::string& line, std::string said) {
            if (line == "label") error_at(unsupported("A label at an edge's end (" + name + ".label)"), line_start_, line_start_ + 1);
            if (line == "shape" && is_arrowhead(said) && !is_drawn_arrowhead(said)) {
              error_at(unsupported("The arrowhead " + said), line_start_, line_start_ + 1);
            } else if (line == "shape" && !is_arrowhead(said)) {
              error_at(kUnknownArrowhead, line_start_, line_start_ + 1);
            }
            if (line == "shape") shape = std::move(said);
          });
          (source ? link.source_arrowhead : link.target_arrowhead) = ast::ArrowheadStyle{std::move(shape)};
        } else if (name == "source-arrowhead" || name == "source-arrowhead.shape") {
          link.source_arrowhead = ast::ArrowheadStyle{std::move(value)};
        } else if (name == "target-arrowhead" || name == "target-arrowhead.shape") {
          link.target_arrowhead = ast::ArrowheadStyle{std::move(value)};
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
