// The flowchart read by Mermaid's own grammar over the tokens of mermaid_lexer: a statement is a
// chain of nodes and links, a styling line, a click line, a subgraph with its statements up to
// "end", or a direction line; a statement ends at a line end, a ";" or the text's end. Anything
// else is refused at the token where the grammar can go no further, as Mermaid refuses it.
#include <algorithm>
#include <set>

#include "libs/diagrams/import/mermaid_lexer.h"
#include "libs/diagrams/import/mermaid_parser.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_import::mermaid::parser {

namespace {

using lexer::Tok;
using lexer::Token;

std::string_view trim(std::string_view s) { return orvex_text::trim(s); }

struct Stop {
  Refusal refusal;
};

// One node as a statement writes it.
struct Vertex {
  NodeStmt node;
  bool shaped = false;         // written with brackets, a class or settings
  bool edge_settings = false;  // "e1@{ … }": the settings of the edge named so, no node
  // Settings written before "&": Mermaid takes them once the next node is read, after it.
  bool settled_after_next = false;
};

// A link's kind as Mermaid reads its marks.
struct LinkKind {
  std::string type;  // "arrow_point", "double_arrow_circle", "arrow_open", …, or "INVALID"
  std::string stroke;
  std::size_t length = 1;
};

LinkKind link_end_kind(std::string_view link) {
  link = trim(link);
  LinkKind kind{"arrow_open", "normal", 1};
  std::string_view line = link.substr(0, link.size() - 1);
  const char last = link.back();
  static constexpr std::pair<char, std::string_view> kMarks[] = {{'x', "arrow_cross"}, {'>', "arrow_point"}, {'o', "arrow_circle"}};
  for (const auto& [mark, type] : kMarks) {
    if (last != mark) continue;
    kind.type = type;
    if (link.front() == (mark == '>' ? '<' : mark)) {
      kind.type = "double_" + kind.type;
      line.remove_prefix(1);
    }
  }
  kind.length = line.empty() ? 0 : line.size() - 1;
  if (line.starts_with('=')) kind.stroke = "thick";
  if (line.starts_with('~')) kind.stroke = "invisible";
  if (const auto dots = static_cast<std::size_t>(std::ranges::count(line, '.'))) {
    kind.stroke = "dotted";
    kind.length = dots;
  }
  return kind;
}

// A link written with its label inside ("-- text -->"): the start's marks must agree with the end's.
LinkKind link_kind(std::string_view end, std::string_view start) {
  LinkKind info = link_end_kind(end);
  start = trim(start);
  std::string type = "arrow_open";
  static constexpr std::pair<char, std::string_view> kStarts[] = {{'<', "arrow_point"}, {'x', "arrow_cross"}, {'o', "arrow_circle"}};
  for (const auto& [mark, name] : kStarts) {
    if (!start.empty() && start.front() == mark) {
      type = name;
      start.remove_prefix(1);
    }
  }
  std::string stroke = "normal";
  if (start.find('=') != std::string_view::npos) stroke = "thick";
  if (start.find('.') != std::string_view::npos) stroke = "dotted";
  if (stroke != info.stroke) return {"INVALID", "INVALID", info.length};
  if (type == "arrow_open") {
    type = info.type;
  } else if (type != info.type) {
    return {"INVALID", "INVALID", info.length};
  } else {
    type = "double_" + type;
  }
  return {type, stroke, info.length};
}

// The most ranks one link spans here: a longer run of dashes draws it no longer.
constexpr std::size_t kLongestLink = 8;

class Grammar {
 public:
  Grammar(std::string_view written, const lexer::Prepared& prepared)
      : written_(written), prepared_(prepared), tokens_(lexer::tokens(prepared)) {}

  std::expected<MermaidFlowchart, Refusal> run() {
    try {
      header();
      document(false);
    } catch (const Stop& stop) {
      return std::unexpected(stop.refusal);
    }
    if (deferred_) return std::unexpected(std::move(*deferred_));
    chart_.edge_ids = std::move(edge_ids_);
    return std::move(chart_);
  }

  // Where the prepared text's byte `at` stands in the written text: "line L, column C".
  std::string place(std::size_t at) const {
    const std::size_t offset = prepared_.origin[std::min(at, prepared_.origin.size() - 1)];
    const std::string_view before = written_.substr(0, std::min<std::size_t>(offset, written_.size()));
    const std::size_t line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
    const std::size_t nl = before.rfind('\n');
    const std::size_t column = 1 + orvex_json::utf8_length(before.substr(nl == std::string_view::npos ? 0 : nl + 1));
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
  }

 private:
  const Token& peek(std::size_t k = 0) const { return tokens_[std::min(at_ + k, tokens_.size() - 1)]; }
  bool is(Tok kind, std::size_t k = 0) const { return peek(k).kind == kind; }
  const Token& take() {
    const Token& t = peek();
    if (at_ + 1 < tokens_.size()) ++at_;
    return t;
  }

  // Mermaid counts the fault's line where its reader stood after the last token it took (`end`).
  [[noreturn]] void stop_at(std::size_t begin, std::size_t end, std::string message) const {
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(prepared_.text.begin(),
                                                                       prepared_.text.begin() + static_cast<std::ptrdiff_t>(std::min(end, prepared_.text.size())), '\n'));
    throw Stop{Refusal{place(begin) + ": " + message, line}};
  }

  static std::string describe(const Token& t) {
    const std::string text(trim(t.text));
    switch (t.kind) {
      case Tok::Newline: return "the line's end";
      case Tok::Eof: return "the end of the text";
      case Tok::Space: return "a blank";
      case Tok::Semi: return "\";\"";
      case Tok::Graph: case Tok::Subgraph: case Tok::End: case Tok::Style: case Tok::Class: case Tok::ClassDef:
      case Tok::LinkStyle: case Tok::Interpolate: case Tok::Href: case Tok::Default: return "the keyword " + text;
      case Tok::Click: return "the click line's name " + text;
      case Tok::Link: case Tok::StartLink: return "the link " + text;
      case Tok::Str: return "the quoted text \"" + t.text + "\"";
      case Tok::MdStr: return "the Markdown text \"" + t.text + "\"";
      case Tok::Text: case Tok::EdgeText: return "the text \"" + text + "\"";
      case Tok::Direction: return "the direction line";
      case Tok::ShapeData: return "the settings @{ }";
      case Tok::StyleSeparator: return "the class mark :::";
      case Tok::LinkId: return "the link name " + text;
      case Tok::CallbackName: case Tok::CallbackArgs: return "the callback " + text;
      default: return "\"" + text + "\"";
    }
  }

  // The refusal at a token the grammar cannot take here; `wanted` says what it could take.
  [[noreturn]] void unexpected(const Token& t, std::string_view wanted) const {
    if (t.kind == Tok::Error) {
      const std::size_t at = t.begin;
      const auto [c, len] = orvex_json::decode_utf8_at(prepared_.text, at);
      const std::string ch = prepared_.text.substr(at, len);
      if (c == '#') {
        const auto entity = std::ranges::find(prepared_.entities, at, &std::pair<std::size_t, std::size_t>::first);
        if (entity != prepared_.entities.end()) {
          stop_at(at, at, "the character " + prepared_.text.substr(at, entity->second - at) + " cannot stand outside a label");
        }
      }
      if (c == '\n') stop_at(at, at, "the line ends where " + std::string(wanted) + " should follow");
      stop_at(at, at, "the character \"" + ch + "\" cannot stand here");
    }
    if (t.kind == Tok::Eof && t.open_at) {
      const std::size_t from = lexer_skip(*t.open_at);
      const std::string opener = prepared_.text.substr(from, std::min<std::size_t>(2, prepared_.text.size() - from));
      const std::string what = opener.starts_with("--") || opener.starts_with("==") || opener.starts_with("-.")
                                   ? "the label after this " + opener + " is never closed by a link"
                                   : std::string("this ") + opener.front() + " is never closed";
      stop_at(from, at_ > 0 ? tokens_[at_ - 1].end : 0, what);
    }
    if (t.kind == Tok::Eof && !open_.empty()) {
      stop_at(open_.back().begin, at_ > 0 ? tokens_[at_ - 1].end : 0, "subgraph " + open_.back().name + " is never closed with end");
    }
    stop_at(t.begin, at_ > 0 ? tokens_[at_ - 1].end : 0, describe(t) + " cannot stand here: " + std::string(wanted) + " should");
  }
  std::size_t lexer_skip(std::size_t at) const {
    while (at < prepared_.text.size() && (prepared_.text[at] == ' ' || prepared_.text[at] == '\t')) ++at;
    return at;
  }

  // A refusal of what Mermaid reads but the diagram does not draw: given once the whole text is
  // read, so that a fault Mermaid refuses comes first.
  void defer(std::size_t at, std::string message) {
    if (!deferred_) deferred_ = Refusal{place(at) + ": " + std::move(message), 0};
  }

  const Token& expect(Tok kind, std::string_view wanted) {
    if (!is(kind)) unexpected(peek(), wanted);
    return take();
  }

  void header() {
    while (is(Tok::Space) || is(Tok::Newline)) take();
    expect(Tok::Graph, "the header graph or flowchart");
    if (is(Tok::Error)) {
      const Token& t = peek();
      stop_at(t.begin, t.begin, "the header names no direction Mermaid knows (TB, TD, BT, LR or RL, in capitals)");
    }
    if (is(Tok::NoDir)) {
      take();
      return;
    }
    const std::string dir(trim(expect(Tok::Dir, "a direction (TB, TD, BT, LR or RL) or the line's end").text));
    if (dir == "LR" || dir == ">") chart_.direction = 1;
    if (dir == "RL" || dir == "<") chart_.direction = 2;
    if (dir == "BT" || dir == "^") chart_.direction = 3;
    if (is(Tok::Semi) || is(Tok::Newline)) {
      take();
      return;
    }
    if (!is(Tok::Space)) unexpected(peek(), "the header's end");
    while (is(Tok::Space)) take();
    expect(Tok::Newline, "the header's end");
  }

  void add_stmt(MermaidStmt stmt) {
    if (open_.empty()) {
      chart_.statements.push_back(std::move(stmt));
    } else {
      open_.back().sub.statements.push_back(std::move(stmt));
    }
  }

  void document(bool inside) {
    for (;;) {
      const Token& t = peek();
      switch (t.kind) {
        case Tok::Semi:
        case Tok::Newline:
        case Tok::Space:
          take();
          continue;
        case Tok::Eof:
          if (inside) unexpected(t, "end");
          return;
        case Tok::End:
          if (inside) return;
          unexpected(t, "a node (no subgraph is open for it to end)");
        default:
          statement();
      }
    }
  }

  void separator() {
    if (is(Tok::Newline) || is(Tok::Semi)) {
      take();
    } else if (!is(Tok::Eof) || peek().bare_end) {
      unexpected(peek(), "the statement's end (a line end or \";\")");
    }
  }

  static bool id_token(Tok k) {
    return k == Tok::Num || k == Tok::NodeString || k == Tok::Down || k == Tok::Minus || k == Tok::Default ||
           k == Tok::Comma || k == Tok::Colon || k == Tok::Amp || k == Tok::Brkt || k == Tok::Mult || k == Tok::UnicodeText;
  }

  void statement() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::Subgraph: return subgraph();
      case Tok::Style: return style_line();
      case Tok::LinkStyle: return link_style_line();
      case Tok::ClassDef: return class_def_line();
      case Tok::Class: return class_line();
      case Tok::Click: return click_line();
      case Tok::Direction: {
        const std::string& word = take().text;
        const std::uint8_t value = word == "LR" ? 1 : word == "RL" ? 2 : word == "BT" ? 3 : 0;
        if (open_.empty()) {
          chart_.direction = value;
        } else {
          open_.back().sub.direction = value;
        }
        return;
      }
      case Tok::AccTitle:
      case Tok::AccDescr:
        take();
        take();
        return;
      case Tok::AccDescrMultiValue:
        take();
        return;
      default:
        if (!id_token(t.kind)) unexpected(t, "a statement");
        vertex_statement();
        separator();
    }
  }

  // The tokens of a curve's or a callback's name.
  static bool alpha(Tok k) {
    return k == Tok::Num || k == Tok::UnicodeText || k == Tok::NodeString || k == Tok::Dir || k == Tok::Down || k == Tok::Minus ||
           k == Tok::Comma || k == Tok::Colon || k == Tok::Amp || k == Tok::Brkt || k == Tok::Mult;
  }

  std::string id_string(std::string_view wanted) {
    if (!id_token(peek().kind)) unexpected(peek(), wanted);
    std::string id;
    while (id_token(peek().kind)) id += take().text;
    return id;
  }

  // A label: one quoted or Markdown text or a run of text, then more text.
  std::pair<std::string, bool> text(std::string_view wanted) {
    std::string out;
    bool markdown = false;
    const auto plain = [](Tok k) { return k == Tok::Text || k == Tok::TagStart || k == Tok::TagEnd || k == Tok::UnicodeText; };
    if (is(Tok::Str)) {
      out = take().text;
    } else if (is(Tok::MdStr)) {
      out = take().text;
      markdown = true;
    } else if (plain(peek().kind)) {
      out = take().text;
    } else {
      unexpected(peek(), wanted);
    }
    while (plain(peek().kind)) out += take().text;
    return {out, markdown};
  }

  static std::string label_of(const std::pair<std::string, bool>& text) {
    std::string inner(trim(text.first));
    if (text.second) return "`" + inner + "`";
    return label_text(inner);
  }

  Vertex vertex() {
    Vertex v;
    v.node.id = id_string("a node");
    struct Form {
      Tok open;
      Tok close;
      std::uint8_t shape;
      std::string_view closer;
    };
    static constexpr Form kForms[] = {
        {Tok::SQS, Tok::SQE, 0, "]"},
        {Tok::DoubleCircleStart, Tok::DoubleCircleEnd, 13, ")))"},
        {Tok::EllipseStart, Tok::EllipseEnd, 17, "-)"},
        {Tok::StadiumStart, Tok::StadiumEnd, 2, "])"},
        {Tok::SubroutineStart, Tok::SubroutineEnd, 3, "]]"},
        {Tok::CylinderStart, Tok::CylinderEnd, 4, ")]"},
        {Tok::TagEnd, Tok::SQE, 6, "]"},
    };
    const auto label = [&] {
      v.node.label = label_of(text("the label of node " + v.node.id));
      v.shaped = true;
    };
    for (const Form& form : kForms) {
      if (!is(form.open)) continue;
      take();
      label();
      expect(form.close, "the closing " + std::string(form.closer) + " of node " + v.node.id + "'s label");
      v.node.shape = form.shape;
      return v;
    }
    if (is(Tok::PS)) {
      take();
      const bool circle = is(Tok::PS);
      if (circle) take();
      label();
      expect(Tok::PE, "the closing ) of node " + v.node.id + "'s label");
      if (circle) expect(Tok::PE, "the second ) that closes the circle " + v.node.id);
      v.node.shape = circle ? 5 : 1;
      return v;
    }
    if (is(Tok::DiamondStart)) {
      take();
      const bool hexagon = is(Tok::DiamondStart);
      if (hexagon) take();
      label();
      expect(Tok::DiamondStop, "the closing } of node " + v.node.id + "'s label");
      if (hexagon) expect(Tok::DiamondStop, "the second } that closes the hexagon " + v.node.id);
      v.node.shape = hexagon ? 8 : 7;
      return v;
    }
    if (is(Tok::TrapStart) || is(Tok::InvTrapStart)) {
      const bool slash = take().kind == Tok::TrapStart;
      label();
      const bool back = is(Tok::TrapEnd);
      if (!back && !is(Tok::InvTrapEnd)) unexpected(peek(), "the closing /] or \\] of node " + v.node.id + "'s label");
      take();
      // "[/ \]" a trapezoid, "[\ /]" upside down, "[/ /]" and "[\ \]" leaning.
      v.node.shape = slash ? (back ? 11 : 9) : (back ? 10 : 12);
      return v;
    }
    if (is(Tok::PropsStart)) {
      take();
      expect(Tok::NodeString, "a setting's name");
      expect(Tok::Colon, "\":\"");
      expect(Tok::NodeString, "a setting's value");
      expect(Tok::Pipe, "\"|\"");
      label();
      expect(Tok::SQE, "the closing ] of node " + v.node.id + "'s label");
      v.node.shape_name = "rect";
      return v;
    }
    return v;
  }

  Vertex styled_vertex() {
    Vertex v = vertex();
    if (is(Tok::StyleSeparator)) {
      take();
      v.node.class_name = id_string("a class name after :::");
      v.shaped = true;
    }
    return v;
  }

  std::string shape_data() {
    std::string data;
    while (is(Tok::ShapeData)) data += take().text;
    return data;
  }

  // Whether settings written on one line are a mapping Mermaid reads: "key: value" entries
  // parted by commas, each value plain (no brackets or braces in it) or quoted as a whole.
  static bool readable_settings(std::string_view data) {
    if (data.find('\n') != std::string_view::npos) return true;
    std::size_t i = 0;
    while (i < data.size()) {
      while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
      if (i >= data.size()) return true;
      const char c = data[i];
      if (c == '"' || c == '\'') {
        std::size_t close = i + 1;
        while (close < data.size() && data[close] != c) close += c == '"' && data[close] == '\\' ? 2 : 1;
        if (close >= data.size()) return false;
        i = close + 1;
        while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
        if (i < data.size() && data[i] != ',' && data[i] != ':') return false;
        if (i < data.size()) ++i;
        continue;
      }
      while (i < data.size() && data[i] != ',' && !(data[i] == ':' && (i + 1 == data.size() || data[i + 1] == ' '))) {
        if (data[i] == '[' || data[i] == ']' || data[i] == '{' || data[i] == '}') return false;
        ++i;
      }
      if (i < data.size()) ++i;
    }
    return true;
  }

  // What "@{ … }" says of a node: its shape by name, its label.
  void settle(Vertex& v, std::string data, const Token& at) {
    // Mermaid reads them once it has read on: a fault after them (a quote never closed) comes first.
    if (is(Tok::Eof) && peek().open_at) unexpected(peek(), "the settings' end");
    if (!readable_settings(data)) stop_at(at.begin, at.end, "the settings of node " + v.node.id + " are no mapping Mermaid reads");
    if (edge_ids_.contains(v.node.id)) {
      chart_.dropped.emplace_back("edge " + v.node.id + " " + std::string(trim(data)), "links are drawn still and straight-cornered");
      v.edge_settings = true;
      return;
    }
    v.node.attributes = data;
    v.shaped = true;
    if (const auto shape = attribute(data, "shape")) {
      const std::string name(trim(*shape));
      v.node.shape_name = name;
      v.node.shape = shape_named(name);
      if (name != orvex_text::ascii_lower(name) || name.find('_') != std::string::npos || v.node.shape == kUnknownShape) {
        stop_at(at.begin, at.end, "node " + v.node.id + " names the shape " + name + ", which Mermaid has not");
      }
    }
    if (const auto label = attribute(data, "label"); label && !label->empty()) v.node.label = shown_text(*label);
    for (const std::string_view key : {"icon", "img"}) {
      if (attribute(data, key)) defer(at.begin, std::string(key) + " nodes (" + v.node.id + ") are not drawn here");
    }
  }

  std::vector<Vertex> node_group() {
    std::vector<Vertex> group{styled_vertex()};
    for (;;) {
      std::size_t k = 0;
      while (is(Tok::ShapeData, k)) ++k;
      if (!is(Tok::Space, k)) break;
      std::size_t j = k;
      while (is(Tok::Space, j)) ++j;
      if (!is(Tok::Amp, j)) break;
      if (k > 0) {
        const Token& at = peek();
        settle(group.back(), shape_data(), at);
        group.back().settled_after_next = true;
      }
      while (is(Tok::Space)) take();
      take();  // "&"
      if (!is(Tok::Space)) unexpected(peek(), "a blank after &");
      while (is(Tok::Space)) take();
      group.push_back(styled_vertex());
    }
    return group;
  }

  void after_group(std::vector<Vertex>& group) {
    if (is(Tok::ShapeData)) {
      const Token& at = peek();
      settle(group.back(), shape_data(), at);
    } else {
      while (is(Tok::Space)) take();
    }
  }

  struct Link {
    LinkKind kind;
    std::optional<std::string> label;
    std::optional<std::string> id;
    std::size_t begin = 0;
    std::string written;  // its marks, "-- … -->" for one with its label inside
  };

  Link link() {
    Link l;
    l.begin = peek().begin;
    if (is(Tok::LinkId)) {
      std::string id = take().text;
      if (const std::size_t at = id.find('@'); at != std::string::npos) id.erase(at, 1);
      l.id = std::move(id);
    }
    if (is(Tok::Link)) {
      l.written = std::string(trim(peek().text));
      l.kind = link_end_kind(take().text);
      if (is(Tok::Pipe)) {
        take();
        l.label = label_of(text("the link's label"));
        expect(Tok::Pipe, "the closing | of the link's label");
        if (is(Tok::Space)) take();
      }
    } else if (is(Tok::StartLink)) {
      const std::string start = take().text;
      std::string label;
      bool markdown = false;
      if (is(Tok::Str) || is(Tok::MdStr)) {
        markdown = is(Tok::MdStr);
        label = take().text;
      } else if (is(Tok::EdgeText)) {
        label = take().text;
      } else {
        unexpected(peek(), "the link's label");
      }
      while (is(Tok::EdgeText)) label += take().text;
      const Token& end = expect(Tok::Link, "the rest of the link after its label");
      l.kind = link_kind(end.text, start);
      l.written = std::string(trim(start)) + " … " + std::string(trim(end.text));
      l.label = label_of({label, markdown});
    } else {
      unexpected(peek(), "a link");
    }
    return l;
  }

  // A node statement, unless it names a link: Mermaid takes what it says as the link's.
  void emit(const Vertex& v, bool always) {
    if (v.edge_settings || (!always && !v.shaped) || edge_ids_.contains(v.node.id)) return;
    add_stmt(MermaidStmt{v.node});
  }

  // The statements of a group's nodes, in the order Mermaid takes what they say.
  void emit_group(const std::vector<Vertex>& group, bool always) {
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (group[i].settled_after_next && i + 1 < group.size()) {
        emit(group[i + 1], always);
        emit(group[i], always);
        ++i;
      } else {
        emit(group[i], always);
      }
    }
  }

  void vertex_statement() {
    std::vector<Vertex> sources = node_group();
    after_group(sources);
    while (is(Tok::Link) || is(Tok::StartLink) || is(Tok::LinkId)) {
      const Link l = link();
      std::vector<Vertex> targets = node_group();
      after_group(targets);
      if (l.kind.type == "INVALID") {
        defer(l.begin, "the link " + l.written + " starts as one kind of link and ends as another, which is not drawn here");
      }
      if (const std::size_t pairs = sources.size() * targets.size(); pairs > 1) {
        grouped_ += pairs;
        if (grouped_ > kMaxGroupedEdges) throw Stop{Refusal{std::string(kTooManyEdges), 0}};
      }
      EdgeStmt edge;
      const std::string& type = l.kind.type;
      edge.start_head = type.starts_with("double_");
      edge.end_head = type != "arrow_open";
      edge.mark = type.ends_with("circle") ? 1 : type.ends_with("cross") ? 2 : 0;
      const std::string& stroke = l.kind.stroke;
      edge.stroke = stroke == "dotted" ? 1 : stroke == "thick" ? 2 : stroke == "invisible" ? 3 : 0;
      edge.length = static_cast<std::uint8_t>(std::clamp<std::size_t>(l.kind.length, 1, kLongestLink));
      edge.label = l.label;
      if (edge.label && edge.label->empty()) edge.label.reset();
      emit_group(sources, false);
      for (const Vertex& s : sources) {
        for (const Vertex& t : targets) {
          edge.from = s.node.id;
          edge.to = t.node.id;
          add_stmt(MermaidStmt{edge});
          ++edges_;
        }
      }
      if (l.id) edge_ids_.insert(*l.id);
      sources = std::move(targets);
    }
    emit_group(sources, true);
  }

  // "name:value" pieces of a style list, split at commas.
  std::vector<std::pair<std::string, std::string>> styles() {
    std::vector<std::pair<std::string, std::string>> out;
    const auto component = [](Tok k) {
      return k == Tok::Num || k == Tok::NodeString || k == Tok::Colon || k == Tok::Space || k == Tok::Brkt || k == Tok::Style;
    };
    for (;;) {
      if (!component(peek().kind)) unexpected(peek(), "a style (name:value)");
      std::string one;
      while (component(peek().kind)) one += take().text;
      const std::string_view text = trim(one);
      const std::size_t colon = text.find(':');
      if (!text.empty()) {
        out.emplace_back(std::string(trim(text.substr(0, colon))),
                         colon == std::string_view::npos ? std::string() : std::string(trim(text.substr(colon + 1))));
      }
      if (!is(Tok::Comma)) return out;
      take();
    }
  }

  static std::vector<std::string> split_commas(std::string_view text) {
    std::vector<std::string> out;
    for (;;) {
      const std::size_t comma = text.find(',');
      out.emplace_back(trim(text.substr(0, comma)));
      if (comma == std::string_view::npos) return out;
      text.remove_prefix(comma + 1);
    }
  }

  void style_line() {
    take();
    expect(Tok::Space, "a blank after style");
    StyleStmt style;
    style.id = id_string("the name of the node to style");
    expect(Tok::Space, "a blank before the styles");
    style.properties = styles();
    separator();
    add_stmt(MermaidStmt{std::move(style)});
  }

  void link_style_line() {
    take();
    expect(Tok::Space, "a blank after linkStyle");
    LinkStyleStmt link;
    if (is(Tok::Default)) {
      take();
      link.every = true;
    } else {
      for (;;) {
        const Token& n = expect(Tok::Num, "an edge's number or default");
        const std::size_t index = std::stoul(n.text.substr(0, 9));
        if (n.text.size() > 9 || index >= edges_) {
          stop_at(n.begin, n.end, "linkStyle names edge " + n.text + ", and the flowchart has " + std::to_string(edges_) + " edges before it");
        }
        link.edges.push_back(index);
        if (!is(Tok::Comma)) break;
        take();
      }
    }
    expect(Tok::Space, "a blank before the styles");
    if (is(Tok::Interpolate)) {
      take();
      expect(Tok::Space, "a blank after interpolate");
      if (!alpha(peek().kind)) unexpected(peek(), "the name of a curve");
      std::string curve;
      while (alpha(peek().kind)) curve += take().text;
      chart_.dropped.emplace_back("curve " + curve, "links are drawn with the diagram's own curves");
      if (is(Tok::Space)) {
        take();
        link.properties = styles();
      }
    } else {
      link.properties = styles();
    }
    separator();
    add_stmt(MermaidStmt{std::move(link)});
  }

  void class_def_line() {
    take();
    expect(Tok::Space, "a blank after classDef");
    const std::string names = id_string("a class name");
    expect(Tok::Space, "a blank before the styles");
    const auto properties = styles();
    separator();
    for (std::string& name : split_commas(names)) add_stmt(MermaidStmt{ClassDefStmt{std::move(name), properties}});
  }

  void class_line() {
    take();
    expect(Tok::Space, "a blank after class");
    ClassStmt cls;
    cls.ids = split_commas(id_string("the names of the nodes to class"));
    expect(Tok::Space, "a blank before the class name");
    cls.name = id_string("a class name");
    separator();
    add_stmt(MermaidStmt{std::move(cls)});
  }

  void click_line() {
    ClickStmt click;
    click.id = take().text;
    const auto tooltip = [&] {
      if (is(Tok::Space) && is(Tok::Str, 1)) {
        take();
        click.tooltip = label_text(take().text);
      }
    };
    const auto target = [&] {
      if (is(Tok::Space) && is(Tok::LinkTarget, 1)) {
        take();
        take();
      }
    };
    if (is(Tok::CallbackName)) {
      take();
      if (is(Tok::CallbackArgs)) take();
      click.callback = true;
      tooltip();
    } else if (is(Tok::Href) || is(Tok::Str)) {
      if (is(Tok::Href)) take();
      click.link = expect(Tok::Str, "the link in quotes").text;
      tooltip();
      target();
    } else {
      if (!alpha(peek().kind)) unexpected(peek(), "a link or a callback");
      while (alpha(peek().kind)) take();
      click.callback = true;
      tooltip();
    }
    separator();
    add_stmt(MermaidStmt{std::move(click)});
  }

  void subgraph() {
    const Token& opened = take();
    if (open_.size() >= kMaxSubgraphDepth) throw Stop{Refusal{std::string(kNestedTooDeep), 0}};
    Open open{.sub = {}, .begin = opened.begin, .name = {}};
    std::optional<std::string> auto_id;
    if (is(Tok::Space)) {
      take();
      const auto word = [](Tok k) {
        return k == Tok::Num || k == Tok::NodeString || k == Tok::Space || k == Tok::Minus || k == Tok::Amp ||
               k == Tok::UnicodeText || k == Tok::Colon || k == Tok::Mult || k == Tok::Brkt || k == Tok::Style ||
               k == Tok::LinkStyle || k == Tok::ClassDef || k == Tok::Class || k == Tok::Click || k == Tok::Graph ||
               k == Tok::Dir || k == Tok::Subgraph || k == Tok::End || k == Tok::Down || k == Tok::Up || k == Tok::StartLink;
      };
      std::string name;
      bool markdown = false;
      if (is(Tok::Str) || is(Tok::MdStr)) {
        markdown = is(Tok::MdStr);
        name = take().text;
      } else if (word(peek().kind)) {
        name = take().text;
      } else {
        unexpected(peek(), "the subgraph's name");
      }
      while (word(peek().kind)) name += take().text;
      if (is(Tok::SQS)) {
        take();
        open.sub.id = std::string(trim(name));
        open.sub.title = label_of(text("the subgraph's title"));
        expect(Tok::SQE, "the closing ] of the subgraph's title");
      } else {
        // A name with blanks in it is a title alone; Mermaid numbers the subgraph.
        const bool blank = std::ranges::any_of(name, [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
        if (blank) auto_id.emplace();
        open.sub.id = std::string(trim(name));
        open.sub.title = label_of({name, markdown});
      }
      separator();
    } else {
      separator();
      open.nameless = true;
    }
    open.name = open.sub.id;
    open.auto_id = auto_id.has_value();
    open_.push_back(std::move(open));
    document(true);
    take();  // "end"
    // Mermaid's grammar has a subgraph without a name, but its reader fails on it once it ends.
    if (open_.back().nameless) throw Stop{Refusal{place(opened.begin) + ": a subgraph needs a name or a title", 0}};
    Open done = std::move(open_.back());
    open_.pop_back();
    if (done.auto_id) done.sub.id = "subGraph" + std::to_string(subgraphs_);
    ++subgraphs_;
    if (done.sub.title && done.sub.title->empty()) done.sub.title.reset();
    add_stmt(MermaidStmt{std::move(done.sub)});
  }

  struct Open {
    SubgraphStmt sub;
    std::size_t begin = 0;
    std::string name;
    bool auto_id = false;
    bool nameless = false;
  };

  std::string_view written_;
  const lexer::Prepared& prepared_;
  std::vector<Token> tokens_;
  std::size_t at_ = 0;
  MermaidFlowchart chart_;
  std::vector<Open> open_;
  std::set<std::string> edge_ids_;
  std::size_t edges_ = 0;      // edges so far, as linkStyle numbers them
  std::size_t subgraphs_ = 0;  // subgraphs ended so far
  std::size_t grouped_ = 0;    // edges made by node groups so far
  std::optional<Refusal> deferred_;
};

}  // namespace

std::expected<MermaidFlowchart, Refusal> read_flowchart_body(std::string_view written, const lexer::Prepared& prepared) {
  return Grammar(written, prepared).run();
}

}  // namespace orvex_diagrams_import::mermaid::parser
