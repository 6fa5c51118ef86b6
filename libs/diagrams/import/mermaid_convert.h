// A Mermaid flowchart turned into the diagram document, with the report of what was approximated.
#pragma once

#include <utility>

#include "libs/diagrams/ast/ast.h"
#include "libs/diagrams/import/mermaid_parser.h"
#include "libs/diagrams/import/report.h"

namespace orvex_diagrams_import::mermaid {

std::pair<orvex_diagrams_ast::D2File, ConversionReport> convert_mermaid(const parser::MermaidFlowchart& chart);

}  // namespace orvex_diagrams_import::mermaid
