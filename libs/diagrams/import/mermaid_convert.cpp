#include "libs/diagrams/import/mermaid_convert.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_import::mermaid {

namespace {

namespace ast = orvex_diagrams_ast;
using namespace parser;

// Rounder than any box is high: the renderer keeps a corner's radius within half the box.
constexpr double kStadiumRadius = 1e4;

class Converter {
 public:
  std::pair<ast::D2File, ConversionReport> run(const MermaidFlowchart& chart) {
    collect_class_defs(chart.statements);
    count_source_elements(chart.statements);
    ast::D2File file;
    file.case_sensitive_keys = true;  // "a" and "A" are two nodes
    // The header's direction, as the document's own setting; top to bottom is the default.
    static constexpr std::string_view kDirections[] = {"", "right", "left", "up"};
    ast::Node::Vars vars;
    if (chart.direction >= 1 && chart.direction <= 3) {
      vars.vars.emplace("d2-direction", ast::Value{ast::Value::Text{std::string(kDirections[chart.direction])}});
    }
    if (chart.theme) vars.vars.emplace("d2-theme", ast::Value{ast::Value::Number{static_cast<double>(*chart.theme)}});
    if (!vars.vars.empty()) file.nodes.push_back(ast::Node{std::move(vars)});
    place(chart.statements, {});
    place_styled(chart.statements);
    for (const auto& [id, home] : homes_) holding_.insert(home.size() >= 2 ? home[home.size() - 2] : std::string());
    for (const auto& [id, path] : groups_) holding_.insert(path.size() >= 2 ? path[path.size() - 2] : std::string());
    std::size_t edges = 0;
    read_styling(chart.statements, edges);
    for (const auto& [index, properties] : link_styles_) {
      if (index >= edges) report_.dropped.push_back({"linkStyle " + std::to_string(index), "the flowchart has no edge " + std::to_string(index)});
    }
    if (ast::Node::Classes classes = class_definitions(); !classes.classes.empty()) {
      file.nodes.push_back(ast::Node{std::move(classes)});
    }
    std::vector<const MermaidStmt*> outside;
    convert_stmts(chart.statements, {}, file.nodes, outside);
    styled_nodes(file.nodes);
    for (const auto& [construct, reason] : chart.dropped) report_.dropped.push_back({construct, reason});
    report_.count_output_elements(file.nodes);
    return {std::move(file), std::move(report_)};
  }

 private:
  void collect_class_defs(const std::vector<MermaidStmt>& stmts) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* def = std::get_if<ClassDefStmt>(&stmt.value)) {
        classes_[def->name] = def->properties;
      } else if (const auto* sub = std::get_if<SubgraphStmt>(&stmt.value)) {
        collect_class_defs(sub->statements);
      }
    }
  }

  void count_source_elements(const std::vector<MermaidStmt>& stmts) {
    for (const MermaidStmt& stmt : stmts) {
      if (std::holds_alternative<NodeStmt>(stmt.value)) {
        ++report_.source_nodes;
      } else if (std::holds_alternative<EdgeStmt>(stmt.value)) {
        ++report_.source_edges;
      } else if (const auto* sub = std::get_if<SubgraphStmt>(&stmt.value)) {
        ++report_.source_subgraphs;
        count_source_elements(sub->statements);
      }
    }
  }

  // What the lines that style the flowchart say, in writing order; edges are numbered as written.
  void read_styling(const std::vector<MermaidStmt>& stmts, std::size_t& edges) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* edge = std::get_if<EdgeStmt>(&stmt.value)) {
        edge_number_.emplace(edge, edges++);
      } else if (const auto* node = std::get_if<NodeStmt>(&stmt.value)) {
        if (node->class_name) class_of_[node->id] = *node->class_name;
      } else if (const auto* sub = std::get_if<SubgraphStmt>(&stmt.value)) {
        read_styling(sub->statements, edges);
      } else if (const auto* cls = std::get_if<ClassStmt>(&stmt.value)) {
        for (const std::string& id : cls->ids) class_of_[id] = cls->name;
      } else if (const auto* style = std::get_if<StyleStmt>(&stmt.value)) {
        auto& mine = own_style_[style->id];
        mine.insert(mine.end(), style->properties.begin(), style->properties.end());
      } else if (const auto* link = std::get_if<LinkStyleStmt>(&stmt.value)) {
        if (link->every) default_link_style_.insert(default_link_style_.end(), link->properties.begin(), link->properties.end());
        for (const std::size_t index : link->edges) {
          auto& mine = link_styles_[index];
          mine.insert(mine.end(), link->properties.begin(), link->properties.end());
        }
      } else if (const auto* click = std::get_if<ClickStmt>(&stmt.value)) {
        if (click->callback) report_.dropped.push_back({"click " + click->id + " callback", "a diagram runs no scripts"});
        clicks_[click->id] = *click;
      }
    }
  }

  // A style property of Mermaid's as the document's style key and value, or none (reported) when
  // the diagram has no such style. `edge`: for a link, whose text colour is the theme's.
  std::optional<std::pair<std::string, ast::StyleValue>> style_entry(const std::string& name, const std::string& value,
                                                                     const std::string& owner, bool edge) {
    const auto number = [&](std::string_view text) -> std::optional<ast::StyleValue> {
      text = orvex_text::trim(text);
      if (const std::size_t blank = text.find_first_of(" ,"); blank != std::string_view::npos) text = text.substr(0, blank);
      if (text.ends_with("px")) text.remove_suffix(2);
      if (const auto read = ast::read_float(text)) return ast::StyleValue{ast::StyleValue::Number{*read}};
      return std::nullopt;
    };
    const auto colour = [&](const std::string& text) {
      return text.starts_with('#') || text.starts_with("rgb") ? ast::StyleValue{ast::StyleValue::Color{text}}
                                                              : ast::StyleValue{ast::StyleValue::Text{text}};
    };
    std::optional<std::pair<std::string, ast::StyleValue>> out;
    if (name == "fill" && !edge) out.emplace("fill", colour(value));
    else if (name == "stroke") out.emplace("stroke", colour(value));
    else if (name == "color" && !edge) out.emplace("font-color", colour(value));
    else if (name == "stroke-width" || name == "stroke-dasharray" || name == "opacity" || (name == "font-size" && !edge)) {
      static constexpr std::pair<std::string_view, std::string_view> kKeys[] = {
          {"stroke-width", "stroke-width"}, {"stroke-dasharray", "stroke-dash"}, {"opacity", "opacity"}, {"font-size", "font-size"}};
      for (const auto& [from, to] : kKeys) {
        if (name != from) continue;
        if (auto read = number(value)) out.emplace(std::string(to), std::move(*read));
      }
    } else if (name == "font-weight" && !edge) {
      const auto weight = ast::read_float(value);
      out.emplace("bold", ast::StyleValue{ast::StyleValue::Bool{value == "bold" || value == "bolder" || (weight && *weight >= 600)}});
    } else if (name == "font-style" && !edge) {
      out.emplace("italic", ast::StyleValue{ast::StyleValue::Bool{value == "italic" || value == "oblique"}});
    } else if (name == "fill" && edge && value == "none") {
      return std::nullopt;  // a link has no inside to fill: what it says is already so
    }
    if (!out) report_.dropped.push_back({owner + " " + name + ":" + value, "the diagram has no such style"});
    return out;
  }

  ast::StyleMap style_map(const std::vector<std::pair<std::string, std::string>>& properties, const std::string& owner, bool edge) {
    ast::StyleMap map;
    for (const auto& [name, value] : properties) {
      if (auto entry = style_entry(name, value, owner, edge)) map.set(std::move(entry->first), std::move(entry->second));
    }
    return map;
  }

  // Mermaid's classes as the document's: the fill, stroke, stroke width, text colour and
  // opacity they give; a class passes no other style on.
  ast::Node::Classes class_definitions() {
    ast::Node::Classes out;
    for (const auto& [name, properties] : classes_) {
      ast::ClassDef def;
      for (const auto& [key, value] : properties) {
        static constexpr std::string_view kPassed[] = {"fill", "stroke", "stroke-width", "color", "opacity"};
        const bool passed = std::ranges::find(kPassed, key) != std::end(kPassed);
        if (!passed) {
          report_.dropped.push_back({"classDef " + name + " " + key + ":" + value, "a class gives only fill, stroke, stroke width, text colour and opacity"});
          continue;
        }
        if (auto entry = style_entry(key, value, "classDef " + name, false)) def.style.set(std::move(entry->first), std::move(entry->second));
      }
      out.classes.emplace(name, std::move(def));
    }
    return out;
  }

  // One statement per node that is styled, classed or linked, after all others: its own style,
  // its class (the "default" class for a node given none), its link and tooltip; and for a node
  // only ever named in links, the plain box Mermaid draws it as.
  void styled_nodes(std::vector<ast::Node>& out) {
    std::set<std::string> ids;
    for (const auto& [id, home] : homes_) ids.insert(id);
    for (const auto& [id, properties] : own_style_) {
      if (groups_.contains(id) && !holding_.contains(id)) {
        report_.dropped.push_back({"style " + id, "the subgraph holds nothing, and is not drawn"});
      }
    }
    const bool has_default = classes_.contains("default");
    for (const std::string& id : ids) {
      const bool unshaped = !shaped_.contains(id) && !groups_.contains(id);
      ast::Node::Shape shape{.key = ast::Key{home_of(id)}, .label = std::nullopt, .style = {}, .attributes = {},
                             .shape = unshaped ? std::optional(ast::ShapeKind(ast::ShapeKind::Rectangle)) : std::nullopt};
      if (const auto own = own_style_.find(id); own != own_style_.end()) shape.style = style_map(own->second, "style " + id, false);
      const auto cls = class_of_.find(id);
      if (cls != class_of_.end() && classes_.contains(cls->second)) {
        shape.attributes.emplace("class", ast::Value{ast::Value::Text{cls->second}});
      } else if (cls == class_of_.end() && has_default) {
        shape.attributes.emplace("class", ast::Value{ast::Value::Text{"default"}});
      }
      if (const auto click = clicks_.find(id); click != clicks_.end()) {
        if (click->second.link) shape.attributes.emplace("link", ast::Value{ast::Value::Text{*click->second.link}});
        if (click->second.tooltip) shape.attributes.emplace("tooltip", ast::Value{ast::Value::Text{*click->second.tooltip}});
      }
      if (shape.style.entries.empty() && shape.attributes.empty() && !unshaped) continue;
      out.push_back(ast::Node{std::move(shape)});
    }
  }

  // A subgraph's fill, stroke and the rest, as a node's: its class's, then its own style lines'.
  ast::StyleMap group_style(const std::string& id) {
    ast::StyleMap map;
    if (const auto cls = class_of_.find(id); cls != class_of_.end()) {
      if (const auto def = classes_.find(cls->second); def != classes_.end()) {
        for (const auto& [key, value] : def->second) {
          static constexpr std::string_view kPassed[] = {"fill", "stroke", "stroke-width", "color", "opacity"};
          if (std::ranges::find(kPassed, key) == std::end(kPassed)) continue;  // reported with the class
          if (auto entry = style_entry(key, value, "class " + cls->second + " of " + id, false)) map.set(std::move(entry->first), std::move(entry->second));
        }
      }
    }
    if (const auto own = own_style_.find(id); own != own_style_.end()) {
      for (auto& [key, value] : style_map(own->second, "style " + id, false).entries) map.set(key, std::move(value));
    }
    return map;
  }

  // A node's shape: by its "@{ shape: … }" name when it has one, drawn as the nearest shape here
  // and said so when the diagram has not that one; else by its brackets.
  ast::ShapeKind shape_of(const NodeStmt& node) {
    if (node.shape_name && !shape_drawn_as_named(*node.shape_name)) {
      const ast::ShapeKind kind = nearest_kind(node.shape);
      report_.add_approximation(*node.shape_name, std::string(kind.text()), "the diagram has no " + *node.shape_name + " shape");
      return kind;
    }
    return shape_of(node.shape);
  }

  static ast::ShapeKind nearest_kind(std::uint8_t shape) {
    static constexpr ast::ShapeKind::Kind kNearest[] = {
        ast::ShapeKind::Rectangle,     ast::ShapeKind::RoundedRectangle, ast::ShapeKind::RoundedRectangle, ast::ShapeKind::Rectangle,
        ast::ShapeKind::Cylinder,      ast::ShapeKind::Circle,           ast::ShapeKind::Rectangle,        ast::ShapeKind::Diamond,
        ast::ShapeKind::Hexagon,       ast::ShapeKind::Parallelogram,    ast::ShapeKind::Parallelogram,    ast::ShapeKind::Parallelogram,
        ast::ShapeKind::Parallelogram, ast::ShapeKind::Circle,           ast::ShapeKind::Circle,           ast::ShapeKind::StoredData,
        ast::ShapeKind::Text,          ast::ShapeKind::Oval,             ast::ShapeKind::Cloud,            ast::ShapeKind::Page,
    };
    return shape < std::size(kNearest) ? kNearest[shape] : ast::ShapeKind::Circle;
  }

  ast::ShapeKind shape_of(std::uint8_t shape) {
    switch (shape) {
      case 0: return ast::ShapeKind::Rectangle;
      case 1:
      case 2: return ast::ShapeKind::RoundedRectangle;
      case 3:
        report_.add_approximation("subroutine", "rectangle", "the diagram has no subroutine shape");
        return ast::ShapeKind::Rectangle;
      case 4: return ast::ShapeKind::Cylinder;
      case 5: return ast::ShapeKind::Circle;
      case 6:
        report_.add_approximation("asymmetric", "rectangle", "the diagram has no asymmetric shape");
        return ast::ShapeKind::Rectangle;
      case 7: return ast::ShapeKind::Diamond;
      case 8: return ast::ShapeKind::Hexagon;
      case 9: return ast::ShapeKind::Parallelogram;
      case 10:
        report_.add_approximation("left-leaning parallelogram", "parallelogram", "the diagram's parallelogram leans right");
        return ast::ShapeKind::Parallelogram;
      case 11:
      case 12:
        report_.add_approximation("trapezoid", "parallelogram", "the diagram has no trapezoid");
        return ast::ShapeKind::Parallelogram;
      case 15: return ast::ShapeKind::StoredData;
      case 16: return ast::ShapeKind::Text;
      case 17: return ast::ShapeKind::Oval;
      case 18: return ast::ShapeKind::Cloud;
      case 13:
        report_.add_approximation("double circle", "circle", "the diagram has no double circle");
        return ast::ShapeKind::Circle;
      default: return ast::ShapeKind::Circle;
    }
  }

  // A label without the Font Awesome icons it names ("fa:fa-twitter"), which are not drawn.
  std::string without_icons(const std::string& label, const std::string& id) {
    std::string out;
    std::size_t i = 0;
    while (i < label.size()) {
      const bool word_start = i == 0 || label[i - 1] == ' ' || label[i - 1] == '\n';
      std::size_t prefix = 0;
      for (const std::string_view form : {"fa:fa-", "fab:fa-", "fas:fa-", "far:fa-", "fal:fa-"}) {
        if (std::string_view(label).substr(i).starts_with(form)) prefix = form.size();
      }
      if (!word_start || prefix == 0) {
        out += label[i++];
        continue;
      }
      std::size_t end = i + prefix;
      while (end < label.size() && (std::isalnum(static_cast<unsigned char>(label[end])) || label[end] == '-')) ++end;
      report_.dropped.push_back({"icon " + label.substr(i, end - i) + " of " + id, "icons are not drawn"});
      i = end;
      while (i < label.size() && label[i] == ' ') ++i;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
  }

  // A Markdown string ("`The **cat**`"): its text, each line trimmed, or none for other labels.
  static std::optional<std::string> markdown_text(const std::string& text) {
    if (text.size() < 2 || text.front() != '`' || text.back() != '`') return std::nullopt;
    std::string out;
    std::string_view rest = std::string_view(text).substr(1, text.size() - 2);
    for (bool first = true; ; first = false) {
      const std::size_t nl = rest.find('\n');
      if (!first) out += '\n';
      out += orvex_text::trim(rest.substr(0, nl));
      if (nl == std::string_view::npos) break;
      rest.remove_prefix(nl + 1);
    }
    return out;
  }

  // A node's, an edge's or a subgraph's label: a Markdown string as Markdown, anything else as text.
  static std::optional<ast::Label> label_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    if (auto markdown = markdown_text(*text)) return ast::Label{ast::Label::Markdown{std::move(*markdown)}};
    return ast::Label{ast::Label::Text{*text}};
  }

  // Mermaid names are the flowchart's, not a subgraph's: one node per name, wherever it is
  // mentioned. A node lies in the first subgraph to close that mentions it (the innermost, of
  // nested ones), else at the top level; a subgraph lies where it is written.
  void place(const std::vector<MermaidStmt>& stmts, const std::vector<std::string>& path) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* sub = std::get_if<SubgraphStmt>(&stmt.value)) {
        std::vector<std::string> inner = path;
        inner.push_back(sub->id);
        groups_.try_emplace(sub->id, inner);
        place(sub->statements, inner);
      }
    }
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* node = std::get_if<NodeStmt>(&stmt.value)) {
        mention(node->id, path);
      } else if (const auto* edge = std::get_if<EdgeStmt>(&stmt.value)) {
        mention(edge->from, path);
        mention(edge->to, path);
        links_.emplace_back(edge->from, edge->to);
      }
    }
  }

  // A node named only by a style line is drawn, as Mermaid draws it: a plain box at the top level,
  // wherever the line stands.
  void place_styled(const std::vector<MermaidStmt>& stmts) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* style = std::get_if<StyleStmt>(&stmt.value)) {
        mention(style->id, {});
      } else if (const auto* sub = std::get_if<SubgraphStmt>(&stmt.value)) {
        place_styled(sub->statements);
      }
    }
  }

  // Whether a link joins a node inside the subgraph `id` (nested subgraphs' included) to one
  // outside it; a link to or from the subgraph itself does not count. Mermaid then ignores the
  // subgraph's own direction, and it takes its parent's.
  bool linked_outside(const std::string& id) const {
    const auto inside = [&](const std::string& end) {
      const std::vector<std::string>& home = home_of(end);
      return std::find(home.begin(), home.end() - 1, id) != home.end() - 1;
    };
    return std::ranges::any_of(links_, [&](const auto& link) {
      return link.first != id && link.second != id && inside(link.first) != inside(link.second);
    });
  }

  void mention(const std::string& id, const std::vector<std::string>& path) {
    if (groups_.contains(id) || homes_.contains(id)) return;
    std::vector<std::string> home = path;
    home.push_back(id);
    homes_.emplace(id, std::move(home));
  }

  // The path from the top level of the node or subgraph named `id`.
  const std::vector<std::string>& home_of(const std::string& id) const {
    if (const auto group = groups_.find(id); group != groups_.end()) return group->second;
    return homes_.at(id);
  }

  // The key naming `id` from inside the block at `block`, or none when the block does not hold it.
  std::optional<ast::Key> key_in(const std::string& id, const std::vector<std::string>& block) const {
    const std::vector<std::string>& home = home_of(id);
    if (home.size() <= block.size() || !std::equal(block.begin(), block.end(), home.begin())) return std::nullopt;
    return ast::Key{std::vector<std::string>(home.begin() + static_cast<std::ptrdiff_t>(block.size()), home.end())};
  }

  // The statements of the block at `block` into `out`; those naming a node that lies outside it
  // go to `outside`, for the nearest enclosing block that holds all they name.
  void convert_stmts(const std::vector<MermaidStmt>& stmts, const std::vector<std::string>& block,
                     std::vector<ast::Node>& out, std::vector<const MermaidStmt*>& outside) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* sub = std::get_if<SubgraphStmt>(&stmt.value)) {
        // A subgraph that holds nothing (none of its nodes is its own, no subgraph is written in
        // it) is not drawn; what it says is said where it stands.
        if (!holding_.contains(sub->id)) {
          convert_stmts(sub->statements, block, out, outside);
          continue;
        }
        ast::Node::Container container{
            .key = ast::Key::simple(sub->id),
            .label = label_of(sub->title),
            .children = {},
            .style = group_style(sub->id),
        };
        if (sub->direction && !linked_outside(sub->id)) {
          static constexpr std::string_view kWords[] = {"down", "right", "left", "up"};
          container.children.push_back(ast::Node{ast::Node::Shape{.key = ast::Key::simple("direction"),
                                                                  .label = ast::Label{ast::Label::Text{std::string(kWords[*sub->direction & 3])}},
                                                                  .style = {},
                                                                  .attributes = {},
                                                                  .shape = std::nullopt}});
        }
        std::vector<std::string> inner = block;
        inner.push_back(sub->id);
        std::vector<const MermaidStmt*> left;
        convert_stmts(sub->statements, inner, container.children, left);
        out.push_back(ast::Node{std::move(container)});
        for (const MermaidStmt* moved : left) convert_one(*moved, block, out, outside);
      } else {
        convert_one(stmt, block, out, outside);
      }
    }
  }

  void convert_one(const MermaidStmt& stmt, const std::vector<std::string>& block, std::vector<ast::Node>& out,
                   std::vector<const MermaidStmt*>& outside) {
    if (const auto* node = std::get_if<NodeStmt>(&stmt.value)) {
      std::optional<ast::Key> key = key_in(node->id, block);
      if (!key) return outside.push_back(&stmt);
      // A node named again without brackets or a shape's name keeps the shape and label it was
      // given; named again with them, it takes the new ones.
      const bool first = shaped_.insert(node->id).second;
      const bool bare = !node->label && !node->shape_name && !first;
      ast::StyleMap style;
      // A stadium: the rounded box with its ends wholly round.
      if (!bare && node->shape == 2) style.set("border-radius", ast::StyleValue{ast::StyleValue::Number{kStadiumRadius}});
      out.push_back(ast::Node{ast::Node::Shape{
          .key = std::move(*key),
          .label = label_of(node->label ? std::optional(without_icons(*node->label, node->id)) : std::nullopt),
          .style = std::move(style),
          .attributes = {},
          .shape = bare ? std::nullopt : std::optional<ast::ShapeKind>(shape_of(*node)),
      }});
    } else if (const auto* edge = std::get_if<EdgeStmt>(&stmt.value)) {
      std::optional<ast::Key> from = key_in(edge->from, block);
      std::optional<ast::Key> to = key_in(edge->to, block);
      if (!from || !to) return outside.push_back(&stmt);
      ast::Connection c{
          .src = std::move(*from),
          .dst = std::move(*to),
          .source_arrowhead = std::nullopt,
          .target_arrowhead = std::nullopt,
          .label = label_of(edge->label),
          .style = {},
          .arrow = ast::ArrowKind::Forward,
          .length = edge->length,
      };
      switch (edge->stroke) {
        case 1: c.style.set("stroke-dash", ast::StyleValue{ast::StyleValue::Number{3}}); break;
        case 2: c.style.set("stroke-width", ast::StyleValue{ast::StyleValue::Number{3}}); break;
        case 3: c.style.set("opacity", ast::StyleValue{ast::StyleValue::Number{0}}); break;
        default: break;
      }
      if (edge->stroke != 3) {
        c.arrow = edge->start_head ? (edge->end_head ? ast::ArrowKind::Both : ast::ArrowKind::Backward)
                                   : (edge->end_head ? ast::ArrowKind::Forward : ast::ArrowKind::None);
      }
      // "--o", "--x": the ends a circle or a cross mark.
      static constexpr std::string_view kMarks[] = {"", "circle", "cross"};
      if (edge->mark == 1 || edge->mark == 2) {
        if (edge->end_head) c.target_arrowhead = ast::ArrowheadStyle{std::string(kMarks[edge->mark])};
        if (edge->start_head) c.source_arrowhead = ast::ArrowheadStyle{std::string(kMarks[edge->mark])};
      }
      const std::size_t number = edge_number_.at(edge);
      const auto own = link_styles_.find(number);
      for (const auto* properties : {&default_link_style_, own == link_styles_.end() ? nullptr : &own->second}) {
        if (properties == nullptr) continue;
        for (auto& [key, value] : style_map(*properties, "linkStyle " + std::to_string(number), true).entries) {
          c.style.set(key, std::move(value));
        }
      }
      out.push_back(ast::Node{std::move(c)});
    }
  }

  ConversionReport report_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> classes_;
  std::map<std::string, std::string> class_of_;  // node id → its class, the last given
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> own_style_;  // node id → its style lines
  std::map<std::size_t, std::vector<std::pair<std::string, std::string>>> link_styles_;  // edge number → its style
  std::vector<std::pair<std::string, std::string>> default_link_style_;
  std::map<std::string, ClickStmt> clicks_;
  std::map<const EdgeStmt*, std::size_t> edge_number_;
  std::set<std::string> shaped_;  // nodes a statement gave a shape
  std::map<std::string, std::vector<std::string>> groups_;  // subgraph id → its path, itself last
  std::vector<std::pair<std::string, std::string>> links_;  // every edge's ends, by id
  std::map<std::string, std::vector<std::string>> homes_;   // node id → its path, itself last
  std::set<std::string> holding_;  // the subgraphs something lies in directly ("" the top level)
};

}  // namespace

std::pair<ast::D2File, ConversionReport> convert_mermaid(const MermaidFlowchart& chart) { return Converter().run(chart); }

}  // namespace orvex_diagrams_import::mermaid
