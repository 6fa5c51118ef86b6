// The failure of a Mermaid import.
#pragma once

#include <string>

namespace orvex_diagrams_import {

struct MermaidImportError {
  enum class Kind { Parse, Conversion };
  Kind kind = Kind::Parse;
  std::string message;

  // "Mermaid parse error: " or "Mermaid conversion error: ", then the message.
  std::string display() const;
};

}  // namespace orvex_diagrams_import
