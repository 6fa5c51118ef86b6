#include "libs/diagrams/parser/parser.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "libs/diagrams/parser/lexer.h"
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
    parsed.file.nodes = statements(false);
    parsed.errors = std::move(errors_);
    return parsed;
  }

 private:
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
  std::string label_value() {
    const std::size_t first = pos_;
    while (!at_end() && !at(Token::LBrace) && !at(Token::RBrace) && !at(Token::Semicolon) && !at(Token::Newline)) ++pos_;
    if (pos_ == first) return std::string();
    const std::size_t start = tokens_[first].start;
    const std::size_t end = tokens_[pos_ - 1].end;
    return std::string(orvex_text::trim(source_.substr(start, end - start)));
  }

  // A label value as its text: a value that is one quoted string is that string's content (a
  // double-quoted one with its escapes read), anything else the source as written.
  std::string label_text() {
    const std::size_t first = pos_;
    std::string value = label_value();
    if (pos_ == first + 1 && (tokens_[first].kind == Token::DoubleQuoted || tokens_[first].kind == Token::SingleQuoted)) {
      const std::string_view inner = std::string_view(value).substr(1, value.size() - 2);
      return tokens_[first].kind == Token::DoubleQuoted ? decode_double_quoted(inner) : std::string(inner);
    }
    return value;
  }

  std::optional<std::string> segment() {
    if (at(Token::Ident) || at(Token::Number)) {
      std::string text(text_of(current()));
      ++pos_;
      for (;;) {
        if (at(Token::Ident) || at(Token::Number)) {
          if (current().start > tokens_[pos_ - 1].end) text += ' ';
          text += text_of(current());
          ++pos_;
        } else if (at(Token::Dash) && (at(Token::Ident, 1) || at(Token::Number, 1))) {
          text += '-';
          text += text_of(tokens_[pos_ + 1]);
          pos_ += 2;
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
    for (std::size_t open = 0; !at_end(); ++pos_) {
      if (at(Token::LBrace)) ++open;
      if (at(Token::RBrace) && --open == 0) {
        ++pos_;
        return;
      }
    }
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
      ++pos_;
      ++depth_;
      nesting_ += nests;
      body();
      nesting_ -= nests;
      --depth_;
    }
    if (at(Token::RBrace)) ++pos_;
  }

  std::vector<ast::Node> statements(bool in_block) {
    std::vector<ast::Node> nodes;
    for (;;) {
      skip_separators();
      if (at_end() || (in_block && at(Token::RBrace))) break;
      switch (current().kind) {
        case Token::Star:
          glob(nodes);
          break;
        case Token::Spread: {
          const std::size_t from = current().end;
          const std::size_t line_end = std::min(source_.find('\n', from), source_.size());
          nodes.push_back(ast::Node{ast::Node::Import{std::string(orvex_text::trim(source_.substr(from, line_end - from)))}});
          ++pos_;
          while (!at_end() && !at(Token::Newline)) ++pos_;
          break;
        }
        case Token::Comment: {
          std::string_view text = text_of(current());
          if (members_ && text.size() > 1 && text[1] != ' ' && text[1] != '\t' && text[1] != '#') {
            key_statement(nodes);  // "#id": a member of a class
            break;
          }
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

  void glob(std::vector<ast::Node>& out) {
    ++pos_;
    std::string pattern = "*";
    if (at(Token::Star)) {
      ++pos_;
      pattern = "**";
    }
    std::vector<std::string> path;
    while (at(Token::Dot)) {
      ++pos_;
      std::optional<std::string> next = segment();
      if (!next) break;
      path.push_back(std::move(*next));
    }
    if (!at(Token::Colon)) return;
    ++pos_;
    out.push_back(ast::Node{ast::Node::GlobStyle{std::move(pattern), std::move(path), parse_style_value(label_value())}});
  }

  // One statement read into `out`: none, one, or a chain's connections in order.
  void key_statement(std::vector<ast::Node>& out) {
    if (members_ && member_statement(out)) return;
    std::optional<ast::Key> read = key();
    if (!read) {
      error(kExpectedIdentifier);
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
      ++pos_;  // a value after the colon is a statement of its own
    }
    // How many of the key's segments name the node the statement is about.
    std::size_t named = key.path.size();
    const bool valued = at(Token::Colon) && key.path.size() >= 2;
    if (valued && key.path[key.path.size() - 2] == "style") {
      named -= 2;
    } else if (!key.path.empty() && key.path.back() == "style" && (at(Token::LBrace) || (at(Token::Colon) && at(Token::LBrace, 1)))) {
      named -= 1;
    } else if (valued && is_attribute(key.path.back())) {
      named -= 1;
    }
    if (too_deep(key, named)) return skip_statement();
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
        shape.style.set(last, parse_style_value(label_value()));
        key.path.resize(key.path.size() - 2);
        shape.key = std::move(key);
        out.push_back(ast::Node{std::move(shape)});
        return;
      }
      if (last == "tooltip" || last == "class" || last == "near" || last == "link" || last == "icon") {
        ++pos_;
        ast::Node::Shape shape;
        shape.attributes.insert_or_assign(last, ast::Value{ast::Value::Text{label_value()}});
        key.path.pop_back();
        shape.key = std::move(key);
        out.push_back(ast::Node{std::move(shape)});
        return;
      }
      if (last == "shape") {
        ++pos_;
        ast::Node::Shape shape;
        shape.shape = ast::ShapeKind::from_str(label_value());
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
      if (at(Token::Pipe)) {
        label = block_string();
      } else if (std::string value = label_text(); !value.empty()) {
        label = ast::Label{ast::Label::Text{std::move(value)}};
      }
      skip_newlines();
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
    key_value_block([&](std::string name, std::string value) { style.set(std::move(name), parse_style_value(value)); });
  }

  // Whether the block being read declares itself a class: a "shape: class" line among its own.
  bool declares_class() const {
    std::size_t open = 0;
    bool line_start = true;
    for (std::size_t i = pos_ + 1; i < tokens_.size(); ++i) {
      const Token kind = tokens_[i].kind;
      if (kind == Token::LBrace) ++open;
      if (kind == Token::RBrace) {
        if (open == 0) return false;
        --open;
      }
      if (open == 0 && line_start && kind == Token::Ident && text_of(tokens_[i]) == "shape" && i + 2 < tokens_.size() &&
          tokens_[i + 1].kind == Token::Colon && tokens_[i + 2].kind == Token::Ident && text_of(tokens_[i + 2]) == "class") {
        return true;
      }
      line_start = kind == Token::Newline || kind == Token::Semicolon || kind == Token::LBrace;
    }
    return false;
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
    ast::Node::Container made{std::move(key), std::move(label), {}, {}};
    const bool members = declares_class();
    block(
        [&] {
          const bool outer = std::exchange(members_, members);
          made.children = statements(true);
          members_ = outer;
        },
        nests);
    return ast::Node{std::move(made)};
  }

  ast::Label block_string() {
    ++pos_;
    std::optional<std::string> tag;
    if (at(Token::Ident)) {
      tag = std::string(text_of(current()));
      ++pos_;
    }
    // The text runs to the next pipe token and is kept as written: its line breaks, spacing and
    // comments are the label's own (code above all).
    const std::size_t from = pos_ > 0 ? tokens_[pos_ - 1].end : 0;
    while (!at_end() && !at(Token::Pipe)) ++pos_;
    const std::size_t to = at_end() ? source_.size() : current().start;
    if (at(Token::Pipe)) ++pos_;
    std::string text = as_written(source_.substr(from, to - from));
    if (!tag) return ast::Label{ast::Label::Text{std::move(text)}};
    if (*tag == "markdown" || *tag == "md") return ast::Label{ast::Label::Markdown{std::move(text)}};
    return ast::Label{ast::Label::Code{std::move(text), std::move(*tag)}};
  }

  // The entries of a vars or classes block: each named by a segment; a token that starts none is
  // passed over, comments and separators skipped.
  template <class Entry>
  void entries(Entry&& entry) {
    for (;;) {
      skip_separators_and_comments();
      if (at_end() || at(Token::RBrace)) return;
      std::optional<std::string> name = segment();
      if (!name) {
        ++pos_;
        continue;
      }
      entry(std::move(*name));
    }
  }

  ast::Node vars() {
    ast::Node::Vars made;
    block([&] {
      entries([&](std::string name) {
        for (char& c : name) {
          if (c == ' ') c = '-';
        }
        if (at(Token::Colon)) {
          ++pos_;
          made.vars.insert_or_assign(std::move(name), variable_value(label_value()));
        }
      });
    });
    return ast::Node{std::move(made)};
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
      std::optional<ast::Key> line = key();
      if (!line) {
        ++pos_;
        continue;
      }
      if (!at(Token::Colon)) continue;
      ++pos_;
      const std::string value = label_value();
      const auto& path = line->path;
      if (path.size() == 1 && path[0] == "shape") {
        definition.shape = ast::ShapeKind::from_str(value);
      } else if (path.size() == 1) {
        definition.style.set(path[0], parse_style_value(value));
      } else if (path.size() == 2 && path[0] == "style") {
        definition.style.set(path[1], parse_style_value(value));
      }
    }
  }

  // The connections of a chain, the first to last, into `out`.
  void chain(std::vector<ast::Node>& out, ast::Key first) {
    const std::size_t before = out.size();
    ast::Key source = std::move(first);
    while (!at_end() && is_operator(current().kind)) {
      const auto arrow = static_cast<ast::ArrowKind>(current().kind);
      ++pos_;
      std::optional<ast::Key> destination = key();
      if (!destination) {
        error(kExpectedDestination);
        destination = ast::Key::simple("?");
      } else if (too_deep(*destination, destination->path.size())) {
        out.resize(before);
        return skip_statement();
      }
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
        if (std::string value = label_text(); !value.empty()) {
          last.label = ast::Label{ast::Label::Text{std::move(value)}};
        }
        skip_newlines();
        if (at(Token::LBrace)) connection_block(last);
      }
    }
  }

  void connection_block(ast::Connection& link) {
    block([&] {
      for (;;) {
        skip_separators();
        if (at_end() || at(Token::RBrace)) return;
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
        std::string value = name == "label" ? label_text() : label_value();
        const bool source = name.starts_with("source-arrowhead");
        if (name == "label") {
          link.label = ast::Label{ast::Label::Text{std::move(value)}};
        } else if ((name == "source-arrowhead" || name == "target-arrowhead") && at(Token::LBrace)) {
          // An arrowhead's block: its "shape" line names it; what else it says is not drawn.
          std::optional<std::string> shape;
          key_value_block([&](const std::string& line, std::string said) {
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
          link.style.set(name.substr(6), parse_style_value(value));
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
  bool members_ = false;     // the block being read is a class's: its lines are members  // how many containers hold the statements being read
  std::vector<std::size_t> segment_starts_;  // the token of each segment of the last key read
  std::vector<ParseError> errors_;
};

}  // namespace

Parsed parse(std::string_view source) { return Parser(source).run(); }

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
