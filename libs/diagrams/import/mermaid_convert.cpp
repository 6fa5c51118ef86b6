#include "libs/diagrams/import/mermaid_convert.h"

#include <map>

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
    convert_stmts(chart.statements, file.nodes);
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

  void convert_stmts(const std::vector<MermaidStmt>& stmts, std::vector<ast::Node>& out) {
    for (const MermaidStmt& stmt : stmts) {
      if (const auto* node = std::get_if<NodeStmt>(&stmt.value)) {
        out.push_back(ast::Node{ast::Node::Shape{
            .key = ast::Key::simple(node->id),
            .label = text_label(node->label),
            .style = {},
            .attributes = {},
            .shape = shape_of(node->shape),
        }});
      } else if (const auto* edge = std::get_if<EdgeStmt>(&stmt.value)) {
        ast::Connection c{
            .src = ast::Key::simple(edge->from),
            .dst = ast::Key::simple(edge->to),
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
      } else if (const auto* sub = std::get_if<SubgraphStmt>(&stmt.value)) {
        ast::Node::Container container{
            .key = ast::Key::simple(sub->id),
            .label = text_label(sub->title),
            .children = {},
            .style = {},
        };
        convert_stmts(sub->statements, container.children);
        out.push_back(ast::Node{std::move(container)});
      }
    }
  }

  ConversionReport report_;
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> classes_;
};

}  // namespace

std::pair<ast::D2File, ConversionReport> convert_mermaid(const MermaidFlowchart& chart) { return Converter().run(chart); }

}  // namespace orvex_diagrams_import::mermaid
