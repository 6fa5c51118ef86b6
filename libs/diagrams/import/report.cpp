#include "libs/diagrams/import/report.h"

#include <utility>

namespace orvex_diagrams_import {

void ConversionReport::add_approximation(std::string construct, std::string replacement, std::string reason) {
  approximations.push_back({std::move(construct), std::move(replacement), std::move(reason)});
}

void ConversionReport::count_output_elements(const std::vector<orvex_diagrams_ast::Node>& statements) {
  using orvex_diagrams_ast::Node;
  for (const Node& node : statements) {
    if (std::holds_alternative<Node::Shape>(node.value)) {
      ++output_nodes;
    } else if (std::holds_alternative<orvex_diagrams_ast::Connection>(node.value)) {
      ++output_edges;
    } else if (const auto* container = std::get_if<Node::Container>(&node.value)) {
      ++output_containers;
      count_output_elements(container->children);
    }
  }
}

}  // namespace orvex_diagrams_import
