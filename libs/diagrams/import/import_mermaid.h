// The Mermaid entry point of the diagram library: a flowchart read, converted into the diagram
// document, and the report of how faithful the conversion was.
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "libs/diagrams/ast/ast.h"
#include "libs/diagrams/import/error.h"
#include "libs/diagrams/import/report.h"

namespace orvex_diagrams_import {

std::expected<std::pair<orvex_diagrams_ast::D2File, ConversionReport>, MermaidImportError> import_mermaid(
    std::string_view text);

}  // namespace orvex_diagrams_import
