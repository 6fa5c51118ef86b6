#include "libs/diagrams/ir/compile.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/diagrams/ir/labels.h"
#include "libs/diagrams/ir/measure.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_ir {

namespace {

namespace ast = orvex_diagrams_ast;
using ast::ShapeKind;

constexpr double kFontSize = 16;
constexpr double kMarginX = 48;
constexpr double kMarginY = 32;
constexpr double kDocumentMargin = 8;  // around Markdown drawn as a document, with no shape
constexpr double kMinWidth = 60;
constexpr double kMinHeight = 36;
constexpr double kCircleMargin = 24;

// How a shape kind scales the box of its label: (width, height).
std::pair<double, double> factor_of(ShapeKind kind) {
  switch (kind.kind()) {
    case ShapeKind::Circle:
    case ShapeKind::Oval:
      return {1.4, 1.3};
    case ShapeKind::Diamond:
      return {1.6, 1.5};
    case ShapeKind::Hexagon:
    case ShapeKind::Parallelogram:
      return {1.3, 1.0};
    case ShapeKind::Cloud:
      return {1.5, 1.3};
    case ShapeKind::Person:  // the figure stands above its label
      return {1.0, 2.0};
    default:
      return {1.0, 1.0};
  }
}

// A field still unset takes the other's value.
template <class T>
void fill_in(std::optional<T>& mine, const std::optional<T>& theirs) {
  if (!mine) mine = theirs;
}

class Compiler {
 public:
  Compiler(CompileSettings settings, bool wrap, double max_width)
      : settings_(settings), wrap_(wrap), max_width_(max_width) {}

  DiagramGraph run(const ast::D2File& file) {
    case_sensitive_ = file.case_sensitive_keys;
    compile_nodes(file.nodes, std::nullopt, 0);
    if (sequence_) whole_sequence();
    DiagramGraph graph;
    for (std::size_t i = 0; i < containers_.size(); ++i) {
      ContainerInfo& info = containers_[i];
      if (implied_[i] && given_[info.node]) info.label = *given_[info.node];
      // A block that holds nothing draws as its node, in the style its lines gave.
      if (info.children.empty() && info.edges.empty()) nodes_[info.node].style.merge_from(info.style);
    }
    apply_classes();
    apply_edge_classes();
    apply_globs();
    finish_labels();
    // A Markdown title as its lines without their marks, the emphasis kept aside.
    for (ContainerInfo& info : containers_) {
      if (given_[info.node] && given_kind_[info.node] == LabelKind::Markdown && info.label == *given_[info.node]) {
        MarkdownLabel made = markdown_label(info.label);
        info.label = std::move(made.text);
        info.label_emphasis = std::move(made.emphasis);
      }
    }
    std::vector<bool> dropped(containers_.size(), false);
    tables(dropped);
    // A class with no members is its header band alone, its label there.
    for (GraphNode& node : nodes_) {
      if (node.shape == ShapeKind::Class && node.rows.empty()) measure_rows(node, false);
    }
    for (std::size_t i = 0; i < containers_.size(); ++i) {
      ContainerInfo& info = containers_[i];
      if (!dropped[i] && (!info.children.empty() || !info.edges.empty())) graph.containers.push_back(std::move(info));
    }
    graph.nodes = std::move(nodes_);
    graph.edges = std::move(edges_);
    graph.pad = settings_.pad;
    graph.theme = settings_.theme;
    graph.direction = settings_.direction;
    graph.sketch = settings_.sketch;
    return graph;
  }

 private:
  std::string wrapped(std::string label) const {
    if (!wrap_ || !(max_width_ - kMarginX > 0)) return label;
    const std::vector<std::string> lines = measurer_.wrap_text(label, false, max_width_ - kMarginX, kFontSize);
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\n" : "") + lines[i];
    return joined;
  }

  void measure(GraphNode& node) const {
    const auto [width, height] = measurer_.measure_text(node.label, false, kFontSize);
    node.width = std::max(width + kMarginX, kMinWidth);
    node.height = std::max(height + kMarginY, kMinHeight);
  }

  // What a label shows: its text wrapped, or a code label's text as written (its lines and
  // spacing are the code's).
  std::string shown(std::string_view text, bool code) const {
    return code ? std::string(text) : wrapped(std::string(text));
  }

  static bool is_code(const std::optional<ast::Label>& label) {
    return label && std::holds_alternative<ast::Label::Code>(label->value);
  }

  enum class LabelKind : std::uint8_t { Text, Markdown, Code };
  static LabelKind kind_of(const std::optional<ast::Label>& label) {
    if (!label || std::holds_alternative<ast::Label::Text>(label->value)) return LabelKind::Text;
    return std::holds_alternative<ast::Label::Markdown>(label->value) ? LabelKind::Markdown : LabelKind::Code;
  }

  // The node of `path` inside the block of `base` (none: the top level), made when it is new. A
  // statement that goes on to give the node its label passes it as `label`: the node is then made
  // with it at once, which ends as the default label replaced and measured again. Every shorter
  // prefix of the path names a container the node lies in; those are made as needed, and each
  // node is a child of the one container its own path names, so it is drawn once, inside the
  // block that declares it, however many blocks refer to it.
  std::size_t ensure_node(const std::vector<std::string>& path, std::optional<std::size_t> base,
                          const std::optional<std::string_view>& label = std::nullopt, bool code = false) {
    const std::size_t count = std::max<std::size_t>(path.size(), 1);
    std::string id = base ? ids_[*base] + "." : std::string();
    std::optional<std::size_t> owner = base;
    std::size_t node = 0;
    for (std::size_t i = 0; i < count; ++i) {
      std::string segment = path.empty() ? std::string() : path[i];
      if (i > 0) id += '.';
      id += segment;
      bool last = i + 1 == count;
      if (!last && depth_of(owner) + 1 >= kMaxBlockDepth) {
        // No deeper than blocks may nest: the rest of the path names one node here.
        for (std::size_t j = i + 1; j < count; ++j) id += "." + path[j];
        segment = path.back();
        last = true;
      }
      if (auto known = id_index_.find(index_key(id)); known != id_index_.end()) {
        node = known->second;
      } else {
        node = make_node(id, owner, last && label ? std::string(*label) : segment, last && code);
        names_.back() = segment;
      }
      if (!last) ensure_record(node, names_[node]);
      owner = node;
      if (last) break;
    }
    return node;
  }

  // The id of `path` inside the block of `base`.
  std::string joined_id(const std::vector<std::string>& path, std::optional<std::size_t> base) const {
    std::string id = base ? ids_[*base] + "." : std::string();
    for (std::size_t i = 0; i < path.size(); ++i) id += (i > 0 ? "." : "") + path[i];
    return id;
  }

  // The name a node is found by: its id, in small letters unless keys are case-sensitive (the
  // first spelling stays the node's own, and its default label).
  std::string index_key(const std::string& id) const { return case_sensitive_ ? id : orvex_text::ascii_lower(id); }

  // How many containers hold the node; 0 for none (the top level).
  std::size_t depth_of(std::optional<std::size_t> node) const { return node ? depths_[*node] + 1 : 0; }

  std::size_t make_node(const std::string& id, std::optional<std::size_t> owner, const std::string& label, bool code) {
    GraphNode node;
    node.id = id;
    node.label = shown(label, code);
    measure(node);
    node.parent = owner;
    node.index = nodes_.size();
    depths_.push_back(depth_of(owner));
    nodes_.push_back(std::move(node));
    given_.emplace_back();
    given_kind_.push_back(LabelKind::Text);
    ids_.push_back(id);
    names_.push_back(label);
    id_index_.emplace(index_key(id), nodes_.size() - 1);
    if (owner) add_child(*owner, nodes_.size() - 1);
    return nodes_.size() - 1;
  }

  // The record of a node that holds others; one a dotted path implies takes the node's own label
  // at the end, when no block gave one.
  std::size_t ensure_record(std::size_t node, std::string label, bool implied = true) {
    if (const auto known = first_record_.find(node); known != first_record_.end()) return known->second;
    ContainerInfo info;
    info.label = std::move(label);
    info.node = node;
    containers_.push_back(std::move(info));
    child_sets_.emplace_back();
    implied_.push_back(implied);
    first_record_.emplace(node, containers_.size() - 1);
    return containers_.size() - 1;
  }

  // The path a key names and the block it is read in: a leading "_" inside a block stands for
  // the container that holds the enclosing one ("_" inside a top-level block: the top level),
  // each further "_" for the one above that.
  std::pair<std::vector<std::string>, std::optional<std::size_t>> resolved(const std::vector<std::string>& path,
                                                                          std::optional<std::size_t> enclosing) const {
    if (!enclosing || path.empty() || path[0] != "_") return {path, enclosing};
    std::vector<std::string> out;
    const std::string& id = ids_[*enclosing];
    for (std::size_t from = 0;;) {
      const std::size_t dot = id.find('.', from);
      out.push_back(id.substr(from, dot - from));
      if (dot == std::string::npos) break;
      from = dot + 1;
    }
    std::size_t skipped = 0;
    while (skipped < path.size() && path[skipped] == "_" && !out.empty()) out.pop_back(), ++skipped;
    out.insert(out.end(), path.begin() + static_cast<std::ptrdiff_t>(skipped), path.end());
    return {std::move(out), std::nullopt};
  }

  // The record that collects what the enclosing container's blocks hold: its first.
  std::size_t record_of(std::size_t node) const { return first_record_.at(node); }

  void add_child(std::size_t enclosing, std::size_t node) {
    const std::size_t record = ensure_record(enclosing, std::string());
    if (child_sets_[record].insert(node).second) containers_[record].children.push_back(node);
  }

  void compile_nodes(const std::vector<ast::Node>& statements, std::optional<std::size_t> enclosing, std::size_t depth) {
    for (const ast::Node& statement : statements) {
      std::visit([&](const auto& s) { compile(s, enclosing, depth); }, statement.value);
    }
  }

  // What the lines of one block say about the block's own node.
  struct Block {
    std::optional<std::string> label;
    bool code = false;
    std::optional<ShapeKind> shape;
    LabelKind kind = LabelKind::Text;
  };

  void compile(const ast::Node::Shape& s, std::optional<std::size_t> enclosing, std::size_t) {
    // Inside a block, the attribute lines are the block's node's own, as their dotted forms are.
    if (enclosing && !s.key.quoted && s.key.path.size() == 1 && s.label && is_attribute(s.key.path[0])) {
      set_attribute(*enclosing, s.key.path[0], std::string(s.label->caption()));
      return;
    }
    // At the top level, "shape: sequence_diagram" makes the whole diagram one (the reader lets no
    // other shape through).
    if (!enclosing && !s.key.quoted && s.key.path.size() == 1 && s.key.path[0] == "shape" && s.label &&
        ShapeKind::from_str(s.label->caption()) == ShapeKind::SequenceDiagram) {
      sequence_ = true;
      return;
    }
    // Inside a block, "shape" and "label" lines are the block's node's own.
    if (enclosing && !s.key.quoted && s.key.path.size() == 1 && (s.key.path[0] == "shape" || s.key.path[0] == "label")) {
      Block& block = blocks_.back();
      if (!s.label) return;
      if (s.key.path[0] == "label") {
        label_fixed_.insert(*enclosing);
        block.label = std::string(s.label->caption());
        block.code = is_code(s.label);
        block.kind = kind_of(s.label);
        containers_[record_of(*enclosing)].label = *block.label;
      } else if (std::optional<ShapeKind> kind = ShapeKind::from_str(s.label->caption())) {
        nodes_[*enclosing].shape = *kind;
        block.shape = *kind;
      }
      return;
    }
    // A style line without a key styles the block it stands in; at the top level, nothing.
    if (s.key.path.empty()) {
      if (enclosing && !s.style.entries.empty()) {
        containers_[record_of(*enclosing)].style.merge_from(ResolvedStyle::from_style_map(s.style));
      }
      return;
    }
    // At the top level, "direction" is the drawing's direction; inside a block, its contents'.
    if (s.key.path.size() == 1 && s.key.path[0] == "direction" && s.label &&
        std::holds_alternative<ast::Label::Text>(s.label->value)) {
      static constexpr std::string_view kDirections[] = {"down", "right", "left", "up"};
      const auto* word = std::ranges::find(kDirections, s.label->caption());
      const auto turn = static_cast<std::uint8_t>(word - std::begin(kDirections));
      if (!enclosing) {
        if (turn < 4) settings_.direction = turn;
        return;
      }
      // Inside a block only a direction's word turns it: a shape named "direction" stays one.
      if (turn < 4) return void(containers_[record_of(*enclosing)].direction = turn);
    }
    const std::size_t count = nodes_.size();
    // A shape's "label" field, once given, is its label whatever "x: …" says after it.
    const auto [path0, base0] = resolved(s.key.path, enclosing);
    if (s.label && !s.label_field) {
      if (const auto known = id_index_.find(index_key(joined_id(path0, base0))); known != id_index_.end() && label_fixed_.contains(known->second)) {
        ast::Node::Shape rest = s;
        rest.label.reset();
        return compile(rest, enclosing, 0);
      }
    }
    const std::optional<std::string_view> label = s.label ? std::optional(s.label->caption()) : std::nullopt;
    const bool code = is_code(s.label);
    const auto [path, base] = resolved(s.key.path, enclosing);
    const std::size_t id = ensure_node(path, base, label, code);
    if (s.label && s.label_field) label_fixed_.insert(id);
    GraphNode& node = nodes_[id];
    if (label) {
      given_[id] = std::string(*label);
      given_kind_[id] = kind_of(s.label);
      // A code value ("x: |go …|") makes the plain shape a code block, which a later "label" field
      // leaves one and a later plain value makes plain again.
      if (code && nodes_[id].shape == ShapeKind::RoundedRectangle) {
        nodes_[id].shape = ShapeKind::Code;
        code_implied_.insert(id);
      } else if (!code && !s.label_field && code_implied_.erase(id) > 0 && nodes_[id].shape == ShapeKind::Code) {
        nodes_[id].shape = ShapeKind::RoundedRectangle;
      }
    }
    if (label && id < count) {
      node.label = shown(*label, code);
      measure(node);
    }
    // A later label is the container's too, as it is its node's.
    if (label) {
      if (const auto record = first_record_.find(id); record != first_record_.end()) containers_[record->second].label = *label;
    }
    if (s.shape) {
      scale(node, *s.shape);
      shape_given_.insert(id);
    }
    if (!s.style.entries.empty()) node.style.merge_from(ResolvedStyle::from_style_map(s.style));
    for (const auto& [name, value] : s.attributes) {
      if (const auto* text = std::get_if<ast::Value::Text>(&value.value)) set_attribute(id, name, text->text);
    }
  }

  static bool is_attribute(std::string_view name) {
    return name == "tooltip" || name == "link" || name == "icon" || name == "near" || name == "class";
  }

  void set_attribute(std::size_t id, std::string_view name, std::string text) {
    GraphNode& node = nodes_[id];
    if (name == "tooltip") node.tooltip = std::move(text);
    else if (name == "link") node.link = std::move(text);
    else if (name == "icon") node.icon = std::move(text);
    else if (name == "near") node.near = std::move(text);
    else if (name == "class") class_of_.insert_or_assign(id, std::move(text));
  }

  // The shape set, and the box grown by the shape's factor; a circle's box is the square its label's
  // diagonal fits across, with a margin.
  void scale(GraphNode& node, ShapeKind kind) const {
    node.shape = kind;
    if (kind == ShapeKind::Circle) {
      const auto [width, height] = measurer_.measure_text(node.label, false, kFontSize);
      const double side = std::max({std::hypot(width, height) + kCircleMargin, node.width, node.height});
      node.width = node.height = side;
      return;
    }
    const auto [wide, high] = factor_of(kind);
    node.width *= wide;
    node.height *= high;
  }

  // The head drawn for an arrowhead: its name, "unfilled-" before it for a hollow one of the heads
  // that may be either (a triangle unless it names another); none where it says neither.
  static std::optional<std::string> drawn_arrowhead(const ast::ArrowheadStyle& head) {
    if (!head.shape && !head.filled) return std::nullopt;
    const std::string name = head.shape.value_or("triangle");
    const bool hollow = head.filled == false && (name == "triangle" || name == "diamond" || name == "circle" || name == "box");
    return hollow ? "unfilled-" + name : name;
  }

  void compile(const ast::Connection& c, std::optional<std::size_t> enclosing, std::size_t) {
    const auto [src, src_base] = resolved(c.src.path, enclosing);
    const std::size_t from = ensure_node(src, src_base);
    const auto [dst, dst_base] = resolved(c.dst.path, enclosing);
    const std::size_t to = ensure_node(dst, dst_base);
    GraphEdge edge;
    edge.style = ResolvedStyle::from_style_map(c.style);
    // An edge's label is text as written, a Markdown one too (its marks are the label's own), but
    // in a chart imported from another language, which draws a Markdown label's emphasis.
    if (c.label && case_sensitive_ && std::holds_alternative<ast::Label::Markdown>(c.label->value)) {
      MarkdownLabel made = markdown_label(c.label->caption());
      edge.label = std::move(made.text);
      edge.label_emphasis = std::move(made.emphasis);
    } else if (c.label) {
      edge.label = std::string(c.label->caption());
    }
    // An arrowhead is drawn only at an end the operator gives one ("a -> b" has none at a).
    const bool at_source = c.arrow == ast::ArrowKind::Backward || c.arrow == ast::ArrowKind::Both;
    const bool at_target = c.arrow == ast::ArrowKind::Forward || c.arrow == ast::ArrowKind::Both;
    if (c.source_arrowhead && at_source) edge.source_arrowhead = drawn_arrowhead(*c.source_arrowhead);
    if (c.target_arrowhead && at_target) edge.target_arrowhead = drawn_arrowhead(*c.target_arrowhead);
    if (!c.classes.empty()) edge_class_of_.emplace(edges_.size(), c.classes);
    edge.index = edges_.size();
    edge.from = from;
    edge.to = to;
    edge.arrow = c.arrow;
    edge.length = std::max<std::uint32_t>(c.length, 1);
    edges_.push_back(std::move(edge));
    if (enclosing) containers_[record_of(*enclosing)].edges.push_back(edges_.size() - 1);
    else top_edges_.push_back(edges_.size() - 1);
  }

  // The whole diagram as one sequence diagram: a container of no name and no frame of its own
  // holding every top-level shape as an actor and every top-level connection as a message.
  void whole_sequence() {
    std::vector<std::size_t> actors;
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      if (!nodes_[n].parent) actors.push_back(n);
    }
    const std::size_t root = make_node("", std::nullopt, "", false);
    const std::size_t record = ensure_record(root, "", false);
    ContainerInfo& info = containers_[record];
    info.sequence = true;
    info.style.fill = "transparent";
    info.style.stroke = "transparent";
    for (const std::size_t actor : actors) {
      nodes_[actor].parent = root;
      info.children.push_back(actor);
    }
    info.edges = top_edges_;
  }

  void compile(const ast::Node::Container& c, std::optional<std::size_t> enclosing, std::size_t depth) {
    const auto [path, base] = resolved(c.key.path, enclosing);
    const std::size_t id = ensure_node(path, base);
    if (c.label && label_fixed_.contains(id)) {
      // A "label" field given before stays the label.
      ast::Node::Container rest = c;
      rest.label.reset();
      return compile(rest, enclosing, depth);
    }
    // A block without a label shows the label its node was given before, else its name.
    const std::string label = c.label ? std::string(c.label->caption())
                              : given_[id]  ? *given_[id]
                                            : names_[id];
    const auto known = first_record_.find(id);
    if (known == first_record_.end()) {
      ensure_record(id, label, false);
      containers_.back().style = ResolvedStyle::from_style_map(c.style);
    } else {
      // The first block of a container a dotted path made takes its label; a later block's own
      // label replaces the one before, and each block's style adds to the container's.
      if (implied_[known->second] || c.label) containers_[known->second].label = label;
      implied_[known->second] = false;
      containers_[known->second].style.merge_from(ResolvedStyle::from_style_map(c.style));
    }
    blocks_.push_back({.label = c.label ? std::optional(std::string(c.label->caption())) : std::nullopt,
                       .code = is_code(c.label),
                       .shape = std::nullopt,
                       .kind = kind_of(c.label)});
    if (depth + 1 <= kMaxBlockDepth) compile_nodes(c.children, id, depth + 1);
    const Block block = std::move(blocks_.back());
    blocks_.pop_back();
    // The block's label is its node's too: a block that ends holding nothing draws as that node.
    GraphNode& node = nodes_[id];
    if (block.label) {
      given_[id] = *block.label;
      given_kind_[id] = block.kind;
      node.label = shown(*block.label, block.code);
      measure(node);
    }
    // The block's own value ("x: |go …| {…}", "x: Text {…}") decides, as "x: …" does, whether
    // the node is a code block.
    if (c.label && is_code(c.label) && node.shape == ShapeKind::RoundedRectangle) {
      node.shape = ShapeKind::Code;
      code_implied_.insert(id);
    } else if (c.label && !is_code(c.label) && code_implied_.erase(id) > 0 && node.shape == ShapeKind::Code) {
      node.shape = ShapeKind::RoundedRectangle;
    }
    if (block.shape) scale(node, *block.shape);
    if (node.shape == ShapeKind::SequenceDiagram) containers_[record_of(id)].sequence = true;
  }

  void compile(const ast::Node::Vars& v, std::optional<std::size_t>, std::size_t) {
    for (const auto& [name, value] : v.vars) {
      const auto* text = std::get_if<ast::Value::Text>(&value.value);
      const auto* number = std::get_if<ast::Value::Number>(&value.value);
      const auto* flag = std::get_if<ast::Value::Bool>(&value.value);
      if (name == "d2-direction" && text != nullptr) {
        static constexpr std::string_view kDirections[] = {"down", "right", "left", "up"};
        for (std::size_t i = 0; i < 4; ++i) {
          if (text->text == kDirections[i]) settings_.direction = static_cast<std::uint8_t>(i);
        }
      } else if (name == "d2-theme" && number != nullptr) {
        settings_.theme = saturating_u32(number->value);
      } else if (name == "d2-pad" && number != nullptr) {
        // Only a finite pad within bounds: another would make every coordinate infinite or NaN,
        // or turn the view box inside out.
        if (std::isfinite(number->value) && number->value >= 0 && number->value <= kMaxPad) settings_.pad = number->value;
      } else if (name == "d2-sketch") {
        if (flag != nullptr) settings_.sketch = flag->value;
        else if (text != nullptr) settings_.sketch = text->text == "true";
      }
    }
  }

  void compile(const ast::Node::Classes& c, std::optional<std::size_t>, std::size_t) {
    for (const auto& [name, definition] : c.classes) classes_.insert_or_assign(name, definition);
  }

  void compile(const ast::Node::GlobStyle& g, std::optional<std::size_t>, std::size_t) { globs_.push_back(&g); }
  void compile(const ast::Node::Comment&, std::optional<std::size_t>, std::size_t) {}
  void compile(const ast::Node::Import&, std::optional<std::size_t>, std::size_t) {}

  // Code and Markdown labels, now that every shape is known: code set as written, its box as
  // wide as its longest line in the monospace face; a code label on the plain shape draws as
  // code; Markdown as its lines without their marks, headings larger.
  void finish_labels() {
    for (std::size_t id = 0; id < nodes_.size(); ++id) {
      GraphNode& node = nodes_[id];
      const LabelKind kind = given_[id] ? given_kind_[id] : LabelKind::Text;
      // An actor of a sequence diagram is a box whatever its label.
      const bool actor = node.parent && first_record_.contains(*node.parent) && containers_[record_of(*node.parent)].sequence;
      if (actor && code_implied_.contains(id)) node.shape = ShapeKind::RoundedRectangle;
      if (kind == LabelKind::Code && node.shape == ShapeKind::RoundedRectangle && !actor && code_implied_.contains(id)) {
        node.shape = ShapeKind::Code;
      }
      if (kind == LabelKind::Code || node.shape == ShapeKind::Code) {
        node.code = true;
        if (given_[id]) node.label = *given_[id];
        const double c = kCodeScale * node.style.font_size.value_or(kFontSize);
        std::size_t columns = 0, lines = 0;
        for (std::string_view text = node.label;; ++lines) {
          const std::size_t nl = text.find('\n');
          columns = std::max(columns, code_columns(text.substr(0, nl)));
          if (nl == std::string_view::npos) break;
          text.remove_prefix(nl + 1);
        }
        node.width = std::max(2 * kCodeInset + static_cast<double>(columns) * kCodeAdvance * c, kMinWidth);
        node.height = std::max(2 * kCodeInset + c * (1.3 + kCodeLineHeight * static_cast<double>(lines)), kMinHeight);
      } else if (kind == LabelKind::Markdown) {
        // Markdown on a shape given no other is a text of its own, as a document reads.
        if (node.shape == ShapeKind::RoundedRectangle && !actor && !shape_given_.contains(id)) node.shape = ShapeKind::Text;
        node.label.clear();
        node.label_levels.clear();
        node.label_emphasis.clear();
        double width = 0, height = 0;
        for (const MarkdownLine& line : markdown_lines(*given_[id])) {
          const double size = heading_size(line.level, node.style.font_size.value_or(kFontSize));
          // Measured in the faces it is drawn in, and wrapped to the width it is given less its margin.
          const double margin = node.shape == ShapeKind::Text ? kDocumentMargin : kMarginX;
          const auto wrapped = wrap_ && max_width_ - margin > 0
                                   ? measurer_.wrap_document(line.text, line.emphasis, line.level > 0, max_width_ - margin, size)
                                   : std::vector<std::string>{line.text};
          std::size_t cursor = 0;  // how far into the line the parts so far reach
          for (const std::string& part : wrapped) {
            if (!node.label_levels.empty()) node.label += '\n';
            // The line's emphasis, on the part of it this line of the label shows.
            std::vector<TextEmphasis> own;  // counted in the part
            if (const std::size_t at = line.text.find(part, cursor); at != std::string::npos && !part.empty()) {
              for (const TextEmphasis& e : line.emphasis) {
                const std::size_t begin = std::max(e.begin, at), end = std::min(e.end, at + part.size());
                if (begin < end) {
                  node.label_emphasis.push_back({node.label.size() + begin - at, node.label.size() + end - at, e.bold, e.italic, e.code});
                  own.push_back({begin - at, end - at, e.bold, e.italic, e.code});
                }
              }
              cursor = at + part.size();
            }
            node.label += part;
            node.label_levels.push_back(line.level);
            width = std::max(width, measurer_.document_width(part, own, line.level > 0, size));
            height += 1.3 * size;
          }
        }
        if (node.label_levels.empty()) node.label_levels.push_back(0);
        const auto [wide, high] = factor_of(node.shape);
        // A document has no box to keep its text from: edges end close to its lines.
        const bool document = node.shape == ShapeKind::Text;
        node.width = std::max(width + (document ? kDocumentMargin : kMarginX), kMinWidth) * wide;
        node.height = std::max(height + (document ? kDocumentMargin : kMarginY), kMinHeight) * high;
      } else if (node.style.font_size && *node.style.font_size > kFontSize) {
        // A plain label in a larger size of its own: the box grown to hold it at that size.
        const auto [width, height] = measurer_.measure_text(node.label, false, *node.style.font_size);
        if (node.shape == ShapeKind::Circle) {
          node.width = node.height = std::max(node.width, std::hypot(width, height) + kCircleMargin);
        } else {
          const auto [wide, high] = factor_of(node.shape);
          node.width = std::max(node.width, std::max(width + kMarginX, kMinWidth) * wide);
          node.height = std::max(node.height, std::max(height + kMarginY, kMinHeight) * high);
        }
      }
    }
  }

  // Tables and classes hold rows, not shapes: what their blocks hold (a column "id: int" with a
  // "constraint" line in its block, or a member "+name: string") becomes a row of theirs, the
  // box measured for the rows, and an edge to a column ends on the table at its row. The nodes
  // that were rows leave the graph, and the rest are numbered again.
  void tables(std::vector<bool>& dropped) {
    bool any = false;
    for (const ContainerInfo& info : containers_) {
      const ShapeKind shape = nodes_[info.node].shape;
      any = any || shape == ShapeKind::SqlTable || shape == ShapeKind::Class;
    }
    if (!any) return;
    struct RowOf {
      std::size_t table;
      std::size_t row;
    };
    std::vector<std::optional<RowOf>> row_of(nodes_.size());
    for (std::size_t r = 0; r < containers_.size(); ++r) {
      const std::size_t table = containers_[r].node;
      GraphNode& node = nodes_[table];
      if ((node.shape != ShapeKind::SqlTable && node.shape != ShapeKind::Class) || row_of[table]) continue;
      const bool sql = node.shape == ShapeKind::SqlTable;
      // A class lists its fields, then its methods.
      std::vector<std::size_t> members = containers_[r].children;
      if (!sql) std::ranges::stable_partition(members, [&](std::size_t child) { return !ids_[child].contains('('); });
      for (const std::size_t child : members) {
        if (nodes_[child].parent != table || row_of[child]) continue;
        TableRow row;
        row.name = ids_[child].substr(std::min(ids_[table].size() + 1, ids_[child].size()));
        row.type = given_[child].value_or("");
        if (sql) row.constraint = constraint_of(child);
        // A column whose type is its own name is given none, as D2 reads it ("blob: blob").
        if (sql && row.type == row.name) row.type.clear();
        if (!sql) {
          // A member is public unless marked; a method without a type returns nothing.
          if (!row.name.starts_with('+') && !row.name.starts_with('-') && !row.name.starts_with('#')) row.name.insert(0, "+");
          if (row.name.contains('(') && row.type.empty()) row.type = "void";
        }
        row_of[child] = RowOf{table, node.rows.size()};
        node.rows.push_back(std::move(row));
      }
      dropped[r] = true;
      node.style.merge_from(containers_[r].style);
      if (!node.rows.empty()) measure_rows(node, sql);
    }
    // What lies inside a row (a column's constraint line) goes with it; parents come first.
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      if (!row_of[n] && nodes_[n].parent && row_of[*nodes_[n].parent]) row_of[n] = row_of[*nodes_[n].parent];
    }
    for (GraphEdge& edge : edges_) {
      if (const auto& end = row_of[edge.from]) edge.from = end->table, edge.from_row = end->row;
      if (const auto& end = row_of[edge.to]) edge.to = end->table, edge.to_row = end->row;
    }
    std::vector<std::size_t> number(nodes_.size());
    std::vector<GraphNode> kept;
    for (std::size_t n = 0; n < nodes_.size(); ++n) {
      number[n] = kept.size();
      if (!row_of[n]) kept.push_back(std::move(nodes_[n]));
    }
    for (GraphNode& node : kept) {
      node.index = number[node.index];
      if (node.parent) node.parent = number[*node.parent];
    }
    for (GraphEdge& edge : edges_) edge.from = number[edge.from], edge.to = number[edge.to];
    for (std::size_t r = 0; r < containers_.size(); ++r) {
      ContainerInfo& info = containers_[r];
      if (row_of[info.node]) dropped[r] = true;
      if (dropped[r]) continue;
      std::erase_if(info.children, [&](std::size_t child) { return row_of[child].has_value(); });
      for (std::size_t& child : info.children) child = number[child];
      info.node = number[info.node];
    }
    nodes_ = std::move(kept);
  }

  // The constraint a column's block gives: its "constraint" line, in the short form for the
  // three every reader knows.
  std::string constraint_of(std::size_t column) const {
    const auto record = first_record_.find(column);
    if (record == first_record_.end()) return {};
    for (const std::size_t child : containers_[record->second].children) {
      if (!ids_[child].ends_with(".constraint") || !given_[child]) continue;
      // One constraint, or a list of them ("[foreign_key; unique]"), parted by commas.
      std::string out;
      for (const std::string& one : list_items(*given_[child])) {
        if (!out.empty()) out += ", ";
        if (one == "primary_key") out += "PK";
        else if (one == "foreign_key") out += "FK";
        else if (one == "unique") out += "UNQ";
        else out += one;
      }
      return out;
    }
    return {};
  }

  // A table's or class's box: the header band holding its label, a row for each column or member.
  void measure_rows(GraphNode& node, bool sql) const {
    double names = 0, types = 0, constraints = 0;
    for (const TableRow& row : node.rows) {
      names = std::max(names, measurer_.measure_text(row.name, false, kRowFontSize).first);
      types = std::max(types, measurer_.measure_text(row.type, false, kRowFontSize).first);
      constraints = std::max(constraints, measurer_.measure_text(row.constraint, false, kRowFontSize).first);
    }
    node.type_column = kRowInset + names + kRowGap;
    double width = node.type_column + types + kRowInset;
    if (sql && constraints > 0) width += kRowGap + constraints;
    const double label = measurer_.measure_text(node.label, false, kFontSize).first + kMarginX;
    node.width = std::max({width, label, kMinWidth});
    node.height = kHeaderBand + kRowHeight * static_cast<double>(node.rows.size());
  }

  // The items a value gives: the value itself, or each of a list "[a; b]" in order; blank ones
  // left out.
  static std::vector<std::string> list_items(std::string_view text) {
    text = orvex_text::trim(text);
    const bool list = text.starts_with('[') && text.ends_with(']');
    if (list) text = text.substr(1, text.size() - 2);
    std::vector<std::string> items;
    for (std::size_t from = 0; from <= text.size();) {
      const std::size_t semi = list ? std::min(text.find(';', from), text.size()) : text.size();
      if (const auto item = orvex_text::trim(text.substr(from, semi - from)); !item.empty()) items.emplace_back(item);
      from = semi + 1;
    }
    return items;
  }

  void apply_classes() {
    for (const auto& [id, written] : class_of_) {
      // What the node sets itself wins; of its classes, the later wins: each fills in what is
      // still unset, the last first.
      const std::vector<std::string> names = list_items(written);
      for (auto name = names.rbegin(); name != names.rend(); ++name) apply_class(id, *name);
    }
  }

  void apply_class(std::size_t id, const std::string& name) {
    const auto found = classes_.find(name);
    if (found == classes_.end()) return;
    GraphNode& node = nodes_[id];
    // A class's label is the shape's unless the shape's own "label" field gives one.
    if (found->second.label && !label_fixed_.contains(id)) {
      label_fixed_.insert(id);
      given_[id] = *found->second.label;
      node.label = shown(*found->second.label, false);
      measure(node);
      if (const auto record = first_record_.find(id); record != first_record_.end()) containers_[record->second].label = *found->second.label;
    }
    if (found->second.shape && node.shape == ShapeKind::RoundedRectangle) {
      // A circle holds its label as one given directly does; other shapes keep the label's box.
      if (*found->second.shape == ShapeKind::Circle) {
        scale(node, ShapeKind::Circle);
      } else {
        node.shape = *found->second.shape;
      }
    }
    const ResolvedStyle given = ResolvedStyle::from_style_map(found->second.style);
    fill_in(node.style.fill, given.fill);
    fill_in(node.style.stroke, given.stroke);
    fill_in(node.style.stroke_width, given.stroke_width);
    fill_in(node.style.font_color, given.font_color);
    fill_in(node.style.opacity, given.opacity);
    fill_in(node.style.border_radius, given.border_radius);
  }

  // An edge's classes: its label where it has none, and its line's style where it sets none.
  void apply_edge_classes() {
    for (const auto& [index, written] : edge_class_of_) {
      GraphEdge& edge = edges_[index];
      const std::vector<std::string> names = list_items(written);
      bool labelled = false;  // by a later class of the list
      for (auto name = names.rbegin(); name != names.rend(); ++name) {
        const auto found = classes_.find(*name);
        if (found == classes_.end()) continue;
        // A class's label is over the edge's own, as it is over a shape's "x: …".
        if (found->second.label && !labelled) edge.label = *found->second.label, labelled = true;
        const ResolvedStyle given = ResolvedStyle::from_style_map(found->second.style);
        fill_in(edge.style.stroke, given.stroke);
        fill_in(edge.style.stroke_width, given.stroke_width);
        fill_in(edge.style.stroke_dash, given.stroke_dash);
        fill_in(edge.style.font_color, given.font_color);
        fill_in(edge.style.font_size, given.font_size);
        fill_in(edge.style.opacity, given.opacity);
        fill_in(edge.style.bold, given.bold);
        fill_in(edge.style.italic, given.italic);
      }
    }
  }

  void apply_globs() {
    for (const ast::Node::GlobStyle* glob : globs_) {
      const std::vector<std::string>& path = glob->path;
      if (path.size() == 1 && path[0] == "shape") {
        const auto* text = std::get_if<ast::StyleValue::Text>(&glob->value.value);
        const std::optional<ShapeKind> kind = text != nullptr ? ShapeKind::from_str(text->text) : std::nullopt;
        if (kind) {
          for (GraphNode& node : nodes_) node.shape = *kind;
        }
        continue;
      }
      if (path.size() != 2 || path[0] != "style") continue;
      const std::string& key = path[1];
      const std::string text = style_to_string(glob->value);
      const std::optional<double> number = ast::read_float(text);
      for (GraphNode& node : nodes_) {
        ResolvedStyle& style = node.style;
        if (key == "fill") style.fill = text;
        else if (key == "stroke") style.stroke = text;
        else if (key == "font-color") style.font_color = text;
        else if (key == "bold") style.bold = text == "true";
        else if (key == "italic") style.italic = text == "true";
        else if (key == "shadow") style.shadow = text == "true";
        else if (key == "multiple") style.multiple = text == "true";
        else if (key == "opacity") style.opacity = number;
        else if (key == "font-size") style.font_size = font_size_of(number);
        else if (key == "stroke-dash") style.stroke_dash = number;
        else if (key == "stroke-width") style.stroke_width = number;
        else if (key == "border-radius") style.border_radius = number;
      }
    }
  }

  CompileSettings settings_;
  bool wrap_;
  double max_width_;
  BuiltinFontMeasurer measurer_;
  std::vector<GraphNode> nodes_;
  std::vector<GraphEdge> edges_;
  std::vector<ContainerInfo> containers_;
  std::vector<std::set<std::size_t>> child_sets_;  // beside each record: the children it lists
  std::vector<std::size_t> depths_;                 // beside each node: how many containers hold it
  std::vector<bool> implied_;                       // beside each record: no block opened it yet
  std::vector<std::optional<std::string>> given_;   // beside each node: the last label given, as written
  std::vector<LabelKind> given_kind_;               // beside each node: what kind of label that was
  std::vector<Block> blocks_;                       // the blocks being compiled, innermost last
  std::map<std::size_t, std::size_t> first_record_;
  std::vector<std::string> ids_;
  std::vector<std::string> names_;  // beside each node: its key's last segment, as first written
  // Looked up only, never walked: no result depends on its order.
  std::unordered_map<std::string, std::size_t> id_index_;  // by index_key
  bool case_sensitive_ = false;
  std::map<std::string, ast::ClassDef> classes_;
  std::map<std::size_t, std::string> class_of_;
  std::map<std::size_t, std::string> edge_class_of_;  // edge number → its classes as written
  std::vector<std::size_t> top_edges_;                // the edges written at the top level
  bool sequence_ = false;                             // the whole diagram is one sequence diagram
  std::set<std::size_t> label_fixed_;                 // the nodes whose "label" field is given
  std::set<std::size_t> shape_given_;  // the nodes a statement gave a shape by name
  std::set<std::size_t> code_implied_;                // the nodes a code label made code blocks
  std::vector<const ast::Node::GlobStyle*> globs_;
};

}  // namespace

std::expected<DiagramGraph, CompileError> compile_with_max_width(const ast::D2File& file, CompileSettings settings,
                                                                 bool wrap, double max_width) {
  return Compiler(settings, wrap, max_width).run(file);
}

}  // namespace orvex_diagrams_ir
