#include "libs/diagrams/import/error.h"

namespace orvex_diagrams_import {

std::string MermaidImportError::display() const {
  return (kind == Kind::Parse ? "Mermaid parse error: " : "Mermaid conversion error: ") + message;
}

}  // namespace orvex_diagrams_import
