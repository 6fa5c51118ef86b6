#include "libs/platform/template/template.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/json/number.h"
#include "libs/platform/json/same.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

// The engine reads the whole template into a tree first (so a fault anywhere in it is reported
// before anything is rendered), then walks the tree once with the variables. Inside this file a
// fault travels as a `Fault` exception to `render`, which turns it into the error value.

namespace orvex_template {
namespace {

using orvex_json::Kind;
using orvex_json::Value;

// Blocks inside blocks, and expressions inside expressions, may go this deep and no deeper: the
// tree is built and walked by recursion, so the bound keeps outside templates off the stack's end.
constexpr std::size_t kMaxDepth = 64;
// The rendered text may hold this many bytes.
constexpr std::size_t kMaxOutput = std::size_t{4} << 20;
// The bodies of all loops together may run this many times: loops inside loops multiply, and
// with bodies that print nothing the output bound alone would never stop them.
constexpr std::size_t kMaxLoopRuns = std::size_t{1} << 20;

struct Fault {
  std::size_t line;
  std::string message;
};

[[noreturn]] void fail(std::size_t line, std::string message) { throw Fault{line, std::move(message)}; }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tok { Text, PrintOpen, PrintClose, TagOpen, TagClose, Name, String, Integer, Punct, End };

struct Token {
  Tok kind;
  std::string text;
  std::size_t line;
};

std::string describe(const Token& t) {
  switch (t.kind) {
    case Tok::Text: return "text";
    case Tok::PrintOpen: return "`{{`";
    case Tok::PrintClose: return "`}}`";
    case Tok::TagOpen: return "`{%`";
    case Tok::TagClose: return "`%}`";
    case Tok::String: return "a text literal";
    case Tok::End: return "the end of the template";
    case Tok::Name:
    case Tok::Integer:
    case Tok::Punct: return fmt::format("`{}`", t.text);
  }
  return "?";
}

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  std::vector<Token> run() {
    bool strip_next = false;  // the previous tag ended with `-`: drop white space after it
    while (true) {
      const std::size_t open = find_open(pos_);
      std::string_view text = src_.substr(pos_, (open == std::string_view::npos ? src_.size() : open) - pos_);
      const std::size_t text_line = line_;
      if (strip_next) {
        while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
      }
      const bool strip_before = open != std::string_view::npos && open + 2 < src_.size() && src_[open + 2] == '-';
      if (strip_before) {
        while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
      }
      if (!text.empty()) tokens_.push_back({Tok::Text, std::string(text), text_line});
      if (open == std::string_view::npos) break;
      advance_to(open);
      const std::size_t open_line = line_;
      const char kind = src_[open + 1];
      advance_to(open + 2 + (strip_before ? 1 : 0));
      if (kind == '#') {
        strip_next = comment(open_line);
      } else {
        strip_next = tag(kind == '{', open_line);
      }
    }
    tokens_.push_back({Tok::End, {}, line_});
    return std::move(tokens_);
  }

 private:
  std::size_t find_open(std::size_t from) const {
    for (std::size_t at = src_.find('{', from); at != std::string_view::npos; at = src_.find('{', at + 1)) {
      if (at + 1 < src_.size() && (src_[at + 1] == '{' || src_[at + 1] == '%' || src_[at + 1] == '#')) return at;
    }
    return std::string_view::npos;
  }

  void advance_to(std::size_t to) {
    line_ += static_cast<std::size_t>(std::count(src_.begin() + static_cast<std::ptrdiff_t>(pos_),
                                                 src_.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
    pos_ = to;
  }

  // A comment up to `#}`; whether it asked for the white space after it to go.
  bool comment(std::size_t open_line) {
    const std::size_t close = src_.find("#}", pos_);
    if (close == std::string_view::npos) fail(open_line, "`{#` is never closed");
    const bool strip_after = close > pos_ && src_[close - 1] == '-';
    advance_to(close + 2);
    return strip_after;
  }

  // The tokens of a `{{ … }}` or `{% … %}` up to and including its closing mark.
  bool tag(bool print, std::size_t open_line) {
    tokens_.push_back({print ? Tok::PrintOpen : Tok::TagOpen, {}, open_line});
    const std::string_view close = print ? "}}" : "%}";
    while (true) {
      while (pos_ < src_.size() && is_space(src_[pos_])) advance_to(pos_ + 1);
      if (pos_ >= src_.size()) fail(open_line, print ? "`{{` is never closed" : "`{%` is never closed");
      const std::string_view rest = src_.substr(pos_);
      const bool dash_close = rest.size() >= 3 && rest[0] == '-' && rest.substr(1, 2) == close;
      if (dash_close || rest.starts_with(close)) {
        tokens_.push_back({print ? Tok::PrintClose : Tok::TagClose, {}, line_});
        advance_to(pos_ + (dash_close ? 3 : 2));
        return dash_close;
      }
      const char c = rest[0];
      if (is_name_start(c)) {
        std::size_t n = 1;
        while (n < rest.size() && is_name_char(rest[n])) ++n;
        tokens_.push_back({Tok::Name, std::string(rest.substr(0, n)), line_});
        advance_to(pos_ + n);
      } else if (is_digit(c)) {
        std::size_t n = 1;
        while (n < rest.size() && is_digit(rest[n])) ++n;
        std::string_view digits = rest.substr(0, n);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        tokens_.push_back({Tok::Integer, std::string(digits), line_});
        advance_to(pos_ + n);
      } else if (c == '"' || c == '\'') {
        string_literal(c);
      } else if (rest.starts_with("==") || rest.starts_with("!=")) {
        tokens_.push_back({Tok::Punct, std::string(rest.substr(0, 2)), line_});
        advance_to(pos_ + 2);
      } else if (std::string_view(".[](),|").find(c) != std::string_view::npos) {
        tokens_.push_back({Tok::Punct, std::string(1, c), line_});
        advance_to(pos_ + 1);
      } else {
        const auto [ch, len] = orvex_json::decode_utf8_at(rest, 0);
        (void)ch;
        fail(line_, fmt::format("unexpected character `{}`", rest.substr(0, len)));
      }
    }
  }

  void string_literal(char quote) {
    const std::size_t start_line = line_;
    std::string value;
    std::size_t at = pos_ + 1;
    while (true) {
      if (at >= src_.size()) fail(start_line, "a text literal is never closed");
      const char c = src_[at];
      if (c == quote) break;
      if (c == '\\' && at + 1 < src_.size()) {
        const char e = src_[at + 1];
        switch (e) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          case 'r': value += '\r'; break;
          case '\\':
          case '\'':
          case '"': value += e; break;
          default: value += '\\'; value += e; break;
        }
        at += 2;
        continue;
      }
      value += c;
      ++at;
    }
    tokens_.push_back({Tok::String, std::move(value), start_line});
    advance_to(at + 1);
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::vector<Token> tokens_;
};

// ---------------------------------------------------------------------------------------------
// Tree

enum class Cmp { Equal, NotEqual, In, NotIn };
enum class Filter { Length, Default, Join, ToJson };

struct Expr {
  enum class Op { Literal, Name, Member, Index, Filter, Not, And, Or, Compare };
  Expr() = default;
  Expr(Op o, std::size_t at) : op(o), line(at) {}

  Op op = Op::Literal;
  std::size_t line = 0;
  std::size_t height = 0;  // operations inside one another: 0 for a literal or a name
  Value literal;
  std::string name;          // Name: the variable; Member: the member; Filter: the filter
  Filter filter = Filter::Length;
  std::vector<Expr> kids;    // Member: object; Index: object, key; Filter: subject, argument;
                             // Not: operand; And, Or, Compare: the operands in order
  std::vector<Cmp> cmps;     // Compare: the operator between kids[i] and kids[i + 1]
};

struct Node;

struct Branch {
  Expr condition;
  std::vector<Node> body;
};

struct Node {
  enum class Op { Text, Print, If, For };
  Node(Op o, std::size_t at, std::string t = {}) : op(o), line(at), text(std::move(t)) {}

  Op op;
  std::size_t line;
  std::string text;               // Text: the text; For: the loop variable
  Expr expr;                      // Print: the value; For: what is looped over
  std::vector<Branch> branches;   // If: `if` and each `elif`
  std::vector<Node> body;         // If: the `else` body; For: the loop body
};

struct FilterSpec {
  std::string_view name;
  Filter filter;
  std::size_t max_args;
};
constexpr FilterSpec kFilters[] = {
    {"length", Filter::Length, 0},
    {"default", Filter::Default, 1},
    {"join", Filter::Join, 1},
    {"tojson", Filter::ToJson, 0},
};

bool is_keyword(std::string_view s) {
  return s == "and" || s == "or" || s == "not" || s == "in" || s == "true" || s == "false" || s == "none" ||
         s == "True" || s == "False" || s == "None";
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : toks_(std::move(tokens)) {}

  std::vector<Node> document() {
    auto [nodes, end] = body(0);
    if (end != nullptr) fail(end->line, fmt::format("`{}` has no open block to end", end->text));
    return std::move(nodes);
  }

 private:
  const Token& peek(std::size_t ahead = 0) const { return toks_[std::min(at_ + ahead, toks_.size() - 1)]; }
  const Token& next() {
    const Token& t = peek();
    if (at_ < toks_.size() - 1) ++at_;
    return t;
  }
  bool is_punct(std::string_view p) const { return peek().kind == Tok::Punct && peek().text == p; }
  bool is_name(std::string_view n, std::size_t ahead = 0) const {
    return peek(ahead).kind == Tok::Name && peek(ahead).text == n;
  }
  void expect(Tok kind, std::string_view what) {
    if (peek().kind != kind) fail(peek().line, fmt::format("unexpected {}; expected {}", describe(peek()), what));
    next();
  }
  void expect_punct(std::string_view p) {
    if (!is_punct(p)) fail(peek().line, fmt::format("unexpected {}; expected `{}`", describe(peek()), p));
    next();
  }

  // Nodes up to the end of the template or to a tag that ends the enclosing block; that tag's
  // name token is returned (its remaining tokens are left for the caller), or null at the end.
  std::pair<std::vector<Node>, const Token*> body(std::size_t depth) {
    std::vector<Node> nodes;
    while (true) {
      const Token& t = next();
      switch (t.kind) {
        case Tok::End: return {std::move(nodes), nullptr};
        case Tok::Text: nodes.push_back(Node{Node::Op::Text, t.line, t.text}); break;
        case Tok::PrintOpen: {
          Node n{Node::Op::Print, t.line};
          n.expr = expression();
          expect(Tok::PrintClose, "`}}`");
          nodes.push_back(std::move(n));
          break;
        }
        case Tok::TagOpen: {
          const Token& name = peek();
          if (name.kind != Tok::Name) fail(name.line, fmt::format("unexpected {}; expected a tag name", describe(name)));
          next();
          if (name.text == "if") {
            nodes.push_back(if_block(name, depth + 1));
          } else if (name.text == "for") {
            nodes.push_back(for_block(name, depth + 1));
          } else if (name.text == "elif" || name.text == "else" || name.text == "endif" || name.text == "endfor") {
            return {std::move(nodes), &name};
          } else {
            fail(name.line,
                 fmt::format("`{}` is not allowed: templates use only if, elif, else, endif, for and endfor", name.text));
          }
          break;
        }
        default: fail(t.line, fmt::format("unexpected {}", describe(t)));
      }
    }
  }

  static void check_block_depth(const Token& opener, std::size_t depth) {
    if (depth > kMaxDepth) fail(opener.line, fmt::format("blocks are nested more than {} deep", kMaxDepth));
  }

  [[noreturn]] static void unclosed(const Token& opener, const Token* end, std::string_view closer) {
    if (end == nullptr) fail(opener.line, fmt::format("`{}` is never closed with `{}`", opener.text, closer));
    fail(end->line, fmt::format("`{}` does not belong to the `{}` of line {}", end->text, opener.text, opener.line));
  }

  Node if_block(const Token& opener, std::size_t depth) {
    check_block_depth(opener, depth);
    Node n{Node::Op::If, opener.line};
    Expr condition = expression();
    expect(Tok::TagClose, "`%}`");
    while (true) {
      auto [nodes, end] = body(depth);
      n.branches.push_back(Branch{std::move(condition), std::move(nodes)});
      if (end == nullptr || end->text == "endfor") unclosed(opener, end, "endif");
      if (end->text == "elif") {
        condition = expression();
        expect(Tok::TagClose, "`%}`");
        continue;
      }
      if (end->text == "else") {
        expect(Tok::TagClose, "`%}`");
        auto [rest, last] = body(depth);
        if (last == nullptr || last->text != "endif") unclosed(opener, last, "endif");
        n.body = std::move(rest);
      }
      expect(Tok::TagClose, "`%}`");
      return n;
    }
  }

  Node for_block(const Token& opener, std::size_t depth) {
    check_block_depth(opener, depth);
    Node n{Node::Op::For, opener.line};
    const Token& target = peek();
    if (target.kind != Tok::Name || is_keyword(target.text))
      fail(target.line, fmt::format("unexpected {}; expected the name of the loop variable", describe(target)));
    if (target.text == "loop") fail(target.line, "`loop` is the loop's own variable and cannot be looped into");
    n.text = next().text;
    if (!is_name("in")) fail(peek().line, fmt::format("unexpected {}; expected `in`", describe(peek())));
    next();
    n.expr = expression();
    expect(Tok::TagClose, "`%}`");
    auto [nodes, end] = body(depth);
    if (end == nullptr || end->text != "endfor") unclosed(opener, end, "endfor");
    expect(Tok::TagClose, "`%}`");
    n.body = std::move(nodes);
    return n;
  }

  // --- expressions ---

  struct Nest {
    Parser& p;
    Nest(Parser& parser, std::size_t line) : p(parser) {
      if (++p.nesting_ > kMaxDepth) too_deep(line);
    }
    ~Nest() { --p.nesting_; }
  };

  [[noreturn]] static void too_deep(std::size_t line) {
    fail(line, fmt::format("the expression is nested more than {} deep", kMaxDepth));
  }

  static Expr make(Expr::Op op, std::size_t line, std::vector<Expr> kids) {
    Expr e{op, line};
    for (const Expr& k : kids) e.height = std::max(e.height, k.height + 1);
    if (e.height > kMaxDepth) too_deep(line);
    e.kids = std::move(kids);
    return e;
  }

  Expr expression() { return logical("or", Expr::Op::Or, &Parser::conjunction); }
  Expr conjunction() { return logical("and", Expr::Op::And, &Parser::negation); }

  // Operands joined by `or` (or by `and`): one flat node, so a long chain is not nesting.
  Expr logical(std::string_view word, Expr::Op op, Expr (Parser::*operand)()) {
    const std::size_t line = peek().line;
    std::vector<Expr> terms;
    terms.push_back((this->*operand)());
    while (is_name(word)) {
      next();
      terms.push_back((this->*operand)());
    }
    if (terms.size() == 1) return std::move(terms.front());
    return make(op, line, std::move(terms));
  }

  Expr negation() {
    if (!is_name("not")) return comparison();
    const std::size_t line = next().line;
    Nest nest(*this, line);
    std::vector<Expr> kids;
    kids.push_back(negation());
    return make(Expr::Op::Not, line, std::move(kids));
  }

  std::optional<Cmp> comparison_operator() {
    std::optional<Cmp> cmp;
    std::size_t width = 1;
    if (is_punct("==")) {
      cmp = Cmp::Equal;
    } else if (is_punct("!=")) {
      cmp = Cmp::NotEqual;
    } else if (is_name("in")) {
      cmp = Cmp::In;
    } else if (is_name("not") && is_name("in", 1)) {
      cmp = Cmp::NotIn;
      width = 2;
    }
    if (cmp) at_ += width;
    return cmp;
  }

  Expr comparison() {
    const std::size_t line = peek().line;
    std::vector<Expr> terms;
    std::vector<Cmp> cmps;
    terms.push_back(filtered());
    while (auto cmp = comparison_operator()) {
      cmps.push_back(*cmp);
      terms.push_back(filtered());
    }
    if (terms.size() == 1) return std::move(terms.front());
    Expr e = make(Expr::Op::Compare, line, std::move(terms));
    e.cmps = std::move(cmps);
    return e;
  }

  Expr filtered() {
    Expr e = postfix();
    while (is_punct("|")) {
      next();
      const Token& name = peek();
      if (name.kind != Tok::Name) fail(name.line, fmt::format("unexpected {}; expected a filter name", describe(name)));
      next();
      const FilterSpec* spec = nullptr;
      for (const FilterSpec& f : kFilters) {
        if (f.name == name.text) spec = &f;
      }
      if (spec == nullptr) fail(name.line, fmt::format("unknown filter `{}`", name.text));
      std::vector<Expr> kids;
      kids.push_back(std::move(e));
      if (is_punct("(")) {
        Nest nest(*this, next().line);
        while (!is_punct(")")) {
          if (kids.size() > 1) expect_punct(",");
          kids.push_back(expression());
        }
        next();
      }
      if (kids.size() - 1 > spec->max_args) {
        fail(name.line, spec->max_args == 0 ? fmt::format("`{}` takes no arguments", spec->name)
                                            : fmt::format("`{}` takes at most one argument", spec->name));
      }
      e = make(Expr::Op::Filter, name.line, std::move(kids));
      e.name = name.text;
      e.filter = spec->filter;
    }
    return e;
  }

  Expr postfix() {
    Expr e = primary();
    while (true) {
      if (is_punct(".")) {
        const std::size_t line = next().line;
        const Token& member = peek();
        if (member.kind != Tok::Name) fail(member.line, fmt::format("unexpected {}; expected a name after `.`", describe(member)));
        next();
        std::vector<Expr> kids;
        kids.push_back(std::move(e));
        e = make(Expr::Op::Member, line, std::move(kids));
        e.name = member.text;
      } else if (is_punct("[")) {
        const std::size_t line = next().line;
        std::vector<Expr> kids;
        kids.push_back(std::move(e));
        {
          Nest nest(*this, line);
          kids.push_back(expression());
        }
        expect_punct("]");
        e = make(Expr::Op::Index, line, std::move(kids));
      } else if (is_punct("(")) {
        fail(peek().line, "calls are not supported in templates");
      } else {
        return e;
      }
    }
  }

  Expr primary() {
    const Token& t = next();
    Expr e{Expr::Op::Literal, t.line};
    switch (t.kind) {
      case Tok::Integer: e.literal = Value::number_unchecked(t.text); return e;
      case Tok::String: e.literal = Value(t.text); return e;
      case Tok::Name:
        if (t.text == "true" || t.text == "True" || t.text == "false" || t.text == "False") {
          e.literal = t.text == "true" || t.text == "True";
          return e;
        }
        if (t.text == "none" || t.text == "None") return e;
        if (is_keyword(t.text)) break;
        e.op = Expr::Op::Name;
        e.name = t.text;
        return e;
      case Tok::Punct:
        if (t.text == "(") {
          Nest nest(*this, t.line);  // the only nesting that makes no node of its own
          Expr inner = expression();
          expect_punct(")");
          return inner;
        }
        break;
      default: break;
    }
    fail(t.line, fmt::format("unexpected {}; expected a value", describe(t)));
  }

  std::vector<Token> toks_;
  std::size_t at_ = 0;
  std::size_t nesting_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Evaluation

// A value while rendering: undefined (a name or member that is not there), a value held
// elsewhere (the variables, a loop's list), or one made here.
class Val {
 public:
  Val() = default;
  static Val ref(const Value* v) { return Val(v); }
  static Val own(Value v) { return Val(std::move(v)); }

  bool undefined() const { return std::holds_alternative<std::monostate>(v_); }
  const Value& get() const {
    if (const auto* p = std::get_if<const Value*>(&v_)) return **p;
    return std::get<Value>(v_);
  }
  // A value found inside this one: shared while this one is shared, copied while it is made here.
  Val inner(const Value* v) const { return std::holds_alternative<Value>(v_) ? own(*v) : ref(v); }

 private:
  explicit Val(const Value* v) : v_(v) {}
  explicit Val(Value v) : v_(std::move(v)) {}
  std::variant<std::monostate, const Value*, Value> v_;
};

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Null: return "none";
    case Kind::Bool: return "a boolean";
    case Kind::Number: return "a number";
    case Kind::String: return "a text";
    case Kind::Array: return "a list";
    case Kind::Object: return "an object";
  }
  return "?";
}

bool truthy(const Val& v) {
  if (v.undefined()) return false;
  const Value& x = v.get();
  switch (x.kind()) {
    case Kind::Null: return false;
    case Kind::Bool: return x.as_bool();
    case Kind::Number: return orvex_json::number_to_double(x.number_text()) != 0;
    case Kind::String: return !x.as_string().empty();
    case Kind::Array: return !x.as_array().empty();
    case Kind::Object: return !x.as_object().empty();
  }
  return false;
}

bool equal(const Val& a, const Val& b) {
  if (a.undefined() || b.undefined()) return a.undefined() && b.undefined();
  const Value& x = a.get();
  const Value& y = b.get();
  if (x.is_number() && y.is_number()) {
    if (auto i = x.to_i64(), j = y.to_i64(); i && j) return *i == *j;
    if (auto i = x.to_u64(), j = y.to_u64(); i && j) return *i == *j;
    return orvex_json::number_to_double(x.number_text()) == orvex_json::number_to_double(y.number_text());
  }
  return orvex_json::same_json(x, y);
}

// The characters of a text, one text each.
std::vector<Val> characters(std::string_view s) {
  std::vector<Val> out;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t len = orvex_json::decode_utf8_at(s, at).second;
    out.push_back(Val::own(Value(s.substr(at, len))));
    at += len;
  }
  return out;
}

std::size_t character_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < s.size(); at += orvex_json::decode_utf8_at(s, at).second) ++n;
  return n;
}

class Renderer {
 public:
  explicit Renderer(const Value& variables) : vars_(variables.if_object()) {}

  std::string run(const std::vector<Node>& nodes) {
    walk(nodes);
    return std::move(out_);
  }

 private:
  void emit(std::string_view text, std::size_t line) {
    if (text.size() > kMaxOutput - out_.size()) fail(line, "the output is larger than 4 MiB");
    out_ += text;
  }

  // A value as text: texts as they are, numbers as their digits, nothing for an undefined value,
  // everything else as compact JSON.
  void print(std::string& into, const Val& v, std::size_t line) {
    if (v.undefined()) return;
    const Value& x = v.get();
    if (x.is_string()) {
      into += x.as_string();
    } else if (x.is_number()) {
      into += x.number_text();
    } else {
      json(into, x, line);
    }
  }

  static void json(std::string& into, const Value& x, std::size_t line) {
    if (!orvex_json::write_value_within(into, x, kMaxOutput)) fail(line, "the output is larger than 4 MiB");
  }

  void walk(const std::vector<Node>& nodes) {
    for (const Node& n : nodes) {
      switch (n.op) {
        case Node::Op::Text: emit(n.text, n.line); break;
        case Node::Op::Print: {
          const Val v = eval(n.expr);
          if (!v.undefined() && v.get().is_string()) {
            emit(v.get().as_string(), n.line);
          } else {
            std::string text;
            print(text, v, n.line);
            emit(text, n.line);
          }
          break;
        }
        case Node::Op::If: {
          const std::vector<Node>* chosen = &n.body;
          for (const Branch& b : n.branches) {
            if (truthy(eval(b.condition))) {
              chosen = &b.body;
              break;
            }
          }
          walk(*chosen);
          break;
        }
        case Node::Op::For: loop(n); break;
      }
    }
  }

  // The items a loop or `join` goes through: a list's elements, an object's keys, a text's
  // characters; none for an undefined value.
  std::vector<Val> items(const Val& v, std::size_t line, std::string_view who) {
    std::vector<Val> out;
    if (v.undefined()) return out;
    const Value& x = v.get();
    switch (x.kind()) {
      case Kind::Array:
        out.reserve(x.as_array().size());
        for (const Value& e : x.as_array()) out.push_back(v.inner(&e));
        return out;
      case Kind::Object:
        out.reserve(x.as_object().size());
        for (const auto& [key, value] : x.as_object()) out.push_back(Val::own(Value(key)));
        return out;
      case Kind::String: return characters(x.as_string());
      default: fail(line, fmt::format("`{}` needs a list, an object or a text, not {}", who, kind_name(x.kind())));
    }
  }

  void loop(const Node& n) {
    const Val over = eval(n.expr);
    const std::vector<Val> list = items(over, n.line, "for");
    const std::size_t mark = locals_.size();
    locals_.emplace_back(n.text, Val());
    locals_.emplace_back("loop", Val());
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (++loop_runs_ > kMaxLoopRuns) fail(n.line, fmt::format("the loops run more than {} times", kMaxLoopRuns));
      locals_[mark].second = list[i];
      orvex_json::Object state;
      state.push_back("index", Value(i + 1));
      state.push_back("first", Value(i == 0));
      state.push_back("last", Value(i + 1 == list.size()));
      locals_[mark + 1].second = Val::own(Value(std::move(state)));
      walk(n.body);
    }
    locals_.resize(mark);
  }

  Val lookup(std::string_view name) const {
    for (auto it = locals_.rbegin(); it != locals_.rend(); ++it) {
      if (it->first == name) return it->second;
    }
    if (vars_ != nullptr) {
      if (const Value* v = vars_->find(name)) return Val::ref(v);
    }
    return Val();
  }

  // How a value's expression reads, for the message about reading inside an undefined value.
  static std::string spelled(const Expr& e) {
    if (e.op == Expr::Op::Name) return fmt::format("`{}`", e.name);
    if (e.op == Expr::Op::Member && e.kids[0].op == Expr::Op::Name)
      return fmt::format("`{}.{}`", e.kids[0].name, e.name);
    return "the value";
  }

  Val member(const Val& base, std::string_view key) {
    if (base.undefined() || !base.get().is_object()) return Val();
    const Value* v = base.get().as_object().find(key);
    return v == nullptr ? Val() : base.inner(v);
  }

  Val index(const Val& base, const Val& key) {
    if (base.undefined() || key.undefined()) return Val();
    const Value& b = base.get();
    const Value& k = key.get();
    if (k.is_string()) return member(base, k.as_string());
    if (!k.is_number()) return Val();
    const auto i = k.to_u64();
    if (!i) return Val();
    if (b.is_array()) return *i < b.as_array().size() ? base.inner(&b.as_array()[*i]) : Val();
    if (b.is_string()) {
      std::vector<Val> chars = characters(b.as_string());
      return *i < chars.size() ? std::move(chars[*i]) : Val();
    }
    return Val();
  }

  bool contains(const Val& needle, const Val& hay, std::size_t line) {
    if (hay.undefined()) return false;
    const Value& h = hay.get();
    switch (h.kind()) {
      case Kind::String:
        if (needle.undefined() || !needle.get().is_string()) fail(line, "`in` a text needs a text on its left");
        return h.as_string().find(needle.get().as_string()) != std::string::npos;
      case Kind::Array:
        for (const Value& e : h.as_array()) {
          if (equal(needle, Val::ref(&e))) return true;
        }
        return false;
      case Kind::Object:
        return !needle.undefined() && needle.get().is_string() && h.as_object().contains(needle.get().as_string());
      default: fail(line, fmt::format("`in` needs a list, an object or a text on its right, not {}", kind_name(h.kind())));
    }
  }

  Val apply(const Expr& e) {
    Val subject = eval(e.kids[0]);
    switch (e.filter) {
      case Filter::Length: {
        if (subject.undefined()) return Val::own(Value(0));
        const Value& x = subject.get();
        if (x.is_string()) return Val::own(Value(character_count(x.as_string())));
        if (x.is_array()) return Val::own(Value(x.as_array().size()));
        if (x.is_object()) return Val::own(Value(x.as_object().size()));
        fail(e.line, fmt::format("`length` needs a list, an object or a text, not {}", kind_name(x.kind())));
      }
      case Filter::Default:
        if (!subject.undefined()) return subject;
        return e.kids.size() > 1 ? eval(e.kids[1]) : Val::own(Value(""));
      case Filter::Join: {
        std::string separator;
        if (e.kids.size() > 1) print(separator, eval(e.kids[1]), e.line);
        std::string joined;
        bool first = true;
        for (const Val& item : items(subject, e.line, "join")) {
          if (!first) joined += separator;
          first = false;
          print(joined, item, e.line);
          if (joined.size() > kMaxOutput) fail(e.line, "the output is larger than 4 MiB");
        }
        return Val::own(Value(std::move(joined)));
      }
      case Filter::ToJson: {
        if (subject.undefined()) fail(e.line, "`tojson` has no value to write: it is undefined");
        std::string text;
        json(text, subject.get(), e.line);
        return Val::own(Value(std::move(text)));
      }
    }
    return Val();
  }

  Val eval(const Expr& e) {
    switch (e.op) {
      case Expr::Op::Literal: return Val::ref(&e.literal);
      case Expr::Op::Name: return lookup(e.name);
      case Expr::Op::Member:
      case Expr::Op::Index: {
        const Val base = eval(e.kids[0]);
        if (base.undefined()) {
          const std::string what = e.op == Expr::Op::Member ? fmt::format("`.{}`", e.name) : std::string("an index");
          fail(e.line, fmt::format("{} is undefined, so {} cannot be read", spelled(e.kids[0]), what));
        }
        return e.op == Expr::Op::Member ? member(base, e.name) : index(base, eval(e.kids[1]));
      }
      case Expr::Op::Filter: return apply(e);
      case Expr::Op::Not: return Val::own(Value(!truthy(eval(e.kids[0]))));
      case Expr::Op::And:
      case Expr::Op::Or: {
        // Like the operators of the scripting languages: the first operand that settles the
        // outcome, or the last one.
        const bool stop_when = e.op == Expr::Op::Or;
        Val v;
        for (const Expr& k : e.kids) {
          v = eval(k);
          if (truthy(v) == stop_when) break;
        }
        return v;
      }
      case Expr::Op::Compare: {
        Val left = eval(e.kids[0]);
        for (std::size_t i = 0; i < e.cmps.size(); ++i) {
          Val right = eval(e.kids[i + 1]);
          bool holds = false;
          switch (e.cmps[i]) {
            case Cmp::Equal: holds = equal(left, right); break;
            case Cmp::NotEqual: holds = !equal(left, right); break;
            case Cmp::In: holds = contains(left, right, e.kids[i + 1].line); break;
            case Cmp::NotIn: holds = !contains(left, right, e.kids[i + 1].line); break;
          }
          if (!holds) return Val::own(Value(false));
          left = std::move(right);
        }
        return Val::own(Value(true));
      }
    }
    return Val();
  }

  const orvex_json::Object* vars_;
  std::vector<std::pair<std::string_view, Val>> locals_;
  std::string out_;
  std::size_t loop_runs_ = 0;
};

}  // namespace

std::expected<std::string, std::string> render(std::string_view source, const orvex_json::Value& variables) {
  try {
    const std::vector<Node> tree = Parser(Lexer(source).run()).document();
    return Renderer(variables).run(tree);
  } catch (const Fault& f) {
    return std::unexpected(fmt::format("line {}: {}", f.line, f.message));
  }
}

}  // namespace orvex_template
