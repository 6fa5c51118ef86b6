#include "libs/diagrams/import/import_mermaid.h"

#include "libs/diagrams/import/mermaid_convert.h"
#include "libs/diagrams/import/mermaid_parser.h"

namespace orvex_diagrams_import {

std::expected<std::pair<orvex_diagrams_ast::D2File, ConversionReport>, MermaidImportError> import_mermaid(
    std::string_view text) {
  auto chart = mermaid::parser::parse_mermaid(text);
  if (!chart) return std::unexpected(MermaidImportError{MermaidImportError::Kind::Parse, std::move(chart.error())});
  return mermaid::convert_mermaid(*chart);
}

}  // namespace orvex_diagrams_import
