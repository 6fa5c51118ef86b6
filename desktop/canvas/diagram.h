// Diagrams written as text, in the system's own diagram language ("d2") or in Mermaid, turned into
// an SVG picture for the canvas. The parsing, the Mermaid import and the drawing belong to the
// diagram library, reached only through `DiagramLibrary` (`linked_library` is the one this build
// carries); this module holds the language names, the size limits on text and picture, the import
// warnings and the error texts. Nothing is logged and nothing is kept between calls.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/record.h"

namespace orvex_canvas::diagram {

// The error code of every diagram failure.
inline constexpr std::string_view kErrorCode = "diagram";

// The diagram text may be at most this many bytes, counted before trimming (inclusive).
inline constexpr std::size_t kMaxTextBytes = 65536;
// The SVG produced may be at most this many bytes (inclusive).
inline constexpr std::size_t kMaxSvgBytes = 2097152;
// At most this many Mermaid import warnings are returned.
inline constexpr std::size_t kMaxWarnings = 8;
// A d2 parse failure names at most this many of the parser's errors.
inline constexpr std::size_t kMaxParseErrors = 4;

struct Language {
  enum Value : std::uint8_t { D2, Mermaid };

  constexpr Language() noexcept = default;
  constexpr Language(Value v) noexcept : value(v) {}
  constexpr operator Value() const noexcept { return value; }

  // The name trimmed of surrounding white space and compared in ASCII lower case: "d2" is D2;
  // "mermaid", "mmd", "graph" and "flowchart" are Mermaid; any other name, or none, is nothing.
  static std::optional<Language> parse(std::string_view name);

  // "d2" or "mermaid".
  std::string_view name() const noexcept;

  Value value = D2;
};

// The result of one rendering; written as JSON with the keys in this order.
struct Rendered {
  std::string language;               // "d2" or "mermaid"
  std::string svg;                    // the SVG document
  std::vector<std::string> warnings;  // at most eight notes on a Mermaid import; none for d2

  static auto json_record() {
    using orvex_json::field;
    using S = Rendered;
    return orvex_json::record<S>("Rendered", field("language", &S::language), field("svg", &S::svg),
                                 field("warnings", &S::warnings));
  }
  friend bool operator==(const Rendered&, const Rendered&) = default;
};

// ---------------------------------------------------------------------------------------------
// What the canvas uses of the diagram library.

// The kind of one top-level node of a diagram document, as far as the canvas tells them apart.
enum class NodeKind : std::uint8_t { Shape, Connection, Container, Import, Other };

// A diagram document: the kinds of its top-level nodes, in order, and the library's own document,
// which only the library reads (handed back to `render_ast` as it came).
struct Document {
  std::vector<NodeKind> top_level;
  std::any library_document;

  bool holds(NodeKind kind) const;
};

struct ParseError {
  std::string message;
};

// A d2 parse: the document and the parser's errors, in the parser's order.
struct Parsed {
  Document document;
  std::vector<ParseError> errors;
  std::vector<std::string> warnings;  // what is passed over, each with its line
};

// What a Mermaid import could not carry over faithfully.
struct ConversionReport {
  struct Dropped {
    std::string construct;
    std::string reason;
  };
  struct Approximation {
    std::string construct;  // as written
    std::string shown_as;   // what replaced it
    std::string reason;
  };
  std::vector<Dropped> dropped;
  std::vector<Approximation> approximations;
  std::vector<std::string> notes;
};

struct MermaidImport {
  Document document;
  ConversionReport report;
};

// The importer's failure; the text begins "Mermaid parse error: " or "Mermaid conversion error: ".
struct MermaidImportError {
  std::string message;
};

// The renderer's failure; the text begins "Parse errors: " or "Compile error: ".
struct DiagramError {
  std::string message;
};

// The layout engine the renderer uses.
enum class Layout : std::uint8_t { Default = 0, Sugiyama = 1, Dagre = 2 };

// The renderer's options. What the first number and the flags mean is the library's; the canvas
// passes 20.0, the layout, and zero flags. The linked library reads them as the padding 20, the
// default theme, the top-down direction and the normal (not hand-drawn) style.
struct RenderOptions {
  double first = 0.0;
  Layout layout = Layout::Default;
  std::uint32_t flags = 0;

  friend bool operator==(const RenderOptions&, const RenderOptions&) = default;
};

// The diagram library: the d2 parser, the Mermaid importer and the SVG renderer.
class DiagramLibrary {
 public:
  virtual ~DiagramLibrary() = default;

  virtual Parsed parse(std::string_view text) const = 0;
  virtual std::expected<MermaidImport, MermaidImportError> import_mermaid(std::string_view text) const = 0;
  virtual std::expected<std::string, DiagramError> render_ast(const Document& document,
                                                              const RenderOptions& options) const = 0;
};

// ---------------------------------------------------------------------------------------------
// Rendering.

// This build's diagram library: the d2 reader, the Mermaid import and the SVG pipeline.
const DiagramLibrary& linked_library();

// The text rendered to SVG through the library, or an error with the code "diagram". In order:
// a blank text is "the diagram is empty"; a text over 65536 bytes is refused before any parsing;
// d2 parse errors (the first four), a top-level import, a failed Mermaid import, a failed drawing
// and an SVG over 2097152 bytes are each refused with their own message. A document with a
// container at its top level is laid out by the default (layered) layout, any other by Dagre.
orvex_wm_types::error::Result<Rendered> render(Language language, std::string_view text,
                                               const DiagramLibrary& library);

// The same with this build's library.
orvex_wm_types::error::Result<Rendered> render(Language language, std::string_view text);

}  // namespace orvex_canvas::diagram
