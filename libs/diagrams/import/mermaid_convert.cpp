#include "libs/diagrams/import/mermaid_convert.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvex_diagrams_import::mermaid {

namespace {

namespace ast = orvex_diagrams_ast;
using namespace parser;

class Converter {
 public:
  std::pair<ast::D2File, ConversionReport> run(const MermaidFlowchart& chart) {
    collect_class_defs(chart.statements);
    count_source_elements(chart.statements);
    ast::D2File file;
    // The header's direction, as the document's own setting; top to bottom is the default.
    static constexpr std::string_view kDirections[] = {"", "right", "left", "up"};
    if (chart.direction >= 1 && chart.direction <= 3) {
      ast::Node::Vars vars;
      vars.vars.emplace("d2-direction", ast::Value{ast::Value::Text{std::string(kDirections[chart.direction])}});
      file.nodes.push_back(ast::Node{std::move(vars)});
    }
    place(chart.statements, {});
    std::vector<const MermaidStmt*> outside;
    convert_stmts(chart.statements, {}, file.nodes, outside);
    for (const std::string& id : chart.unclosed) {
      report_.dropped.push_back({"subgraph " + id, "it was never closed with end"});
    }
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

  ast::ShapeKind shape_of(std::uint8_t shape) {
    switch (shape) {
      case 0: return ast::ShapeKind::Rectangle;
      case 1:
      case 2: return ast::ShapeKind::RoundedRectangle;
      case 3:
        report_.add_approximation("subroutine", "rectangle", "D2 has no subroutine shape");
        return ast::ShapeKind::Rectangle;
      case 4: return ast::ShapeKind::Cylinder;
      case 5: return ast::ShapeKind::Circle;
      case 6:
        report_.add_approximation("asymmetric", "rectangle", "D2 has no asymmetric shape");
        return ast::ShapeKind::Rectangle;
      case 7: return ast::ShapeKind::Diamond;
      case 8: return ast::ShapeKind::Hexagon;
      case 9:
      case 10: return ast::ShapeKind::Parallelogram;
      case 11:
      case 12:
        report_.add_approximation("trapezoid", "parallelogram", "D2 has no trapezoid");
        return ast::ShapeKind::Parallelogram;
      default: return ast::ShapeKind::Circle;
    }
  }

  static std::optional<ast::Label> text_label(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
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
      }
    }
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
        ast::Node::Container container{
            .key = ast::Key::simple(sub->id),
            .label = text_label(sub->title),
            .children = {},
            .style = {},
        };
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
      out.push_back(ast::Node{ast::Node::Shape{
          .key = std::move(*key),
          .label = text_label(node->label),
          .style = {},
          .attributes = {},
          .shape = shape_of(node->shape),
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
          .label = text_label(edge->label),
          .style = {},
          .arrow = ast::ArrowKind::Forward,
      };
      switch (edge->kind) {
        case 1: c.arrow = ast::ArrowKind::None; break;
        case 2: c.style.set("stroke-dash", ast::StyleValue{ast::StyleValue::Number{3}}); break;
        case 3: c.style.set("stroke-width", ast::StyleValue{ast::StyleValue::Number{3}}); break;
        case 4: c.style.set("opacity", ast::StyleValue{ast::StyleValue::Number{0}}); break;
        case 5: c.arrow = ast::ArrowKind::Both; break;
        default: break;
      }
      out.push_back(ast::Node{std::move(c)});
    }
  }

  ConversionReport report_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> classes_;
  std::map<std::string, std::vector<std::string>> groups_;  // subgraph id → its path, itself last
  std::map<std::string, std::vector<std::string>> homes_;   // node id → its path, itself last
};

}  // namespace

std::pair<ast::D2File, ConversionReport> convert_mermaid(const MermaidFlowchart& chart) { return Converter().run(chart); }

}  // namespace orvex_diagrams_import::mermaid
