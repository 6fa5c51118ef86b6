// How faithful a Mermaid import was: what went in and came out, and what was approximated or
// dropped.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "libs/diagrams/ast/ast.h"

namespace orvex_diagrams_import {

struct Approximation {
  std::string construct;
  std::string replacement;
  std::string reason;
  friend bool operator==(const Approximation&, const Approximation&) = default;
};

struct DroppedConstruct {
  std::string construct;
  std::string reason;
  friend bool operator==(const DroppedConstruct&, const DroppedConstruct&) = default;
};

struct ConversionReport {
  std::vector<Approximation> approximations;
  std::vector<DroppedConstruct> dropped;
  std::vector<std::string> notes;
  std::size_t source_nodes = 0;
  std::size_t source_edges = 0;
  std::size_t source_subgraphs = 0;
  std::size_t output_nodes = 0;
  std::size_t output_edges = 0;
  std::size_t output_containers = 0;

  void add_approximation(std::string construct, std::string replacement, std::string reason);
  // Adds the shapes, connections and containers of the statements, those inside containers too.
  void count_output_elements(const std::vector<orvex_diagrams_ast::Node>& statements);

  friend bool operator==(const ConversionReport&, const ConversionReport&) = default;
};

}  // namespace orvex_diagrams_import
