#include "desktop/canvas/diagram.h"

#include <algorithm>
#include <array>
#include <utility>

#include "libs/diagrams/core/render.h"
#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/parser/parser.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_canvas::diagram {

namespace {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

std::unexpected<ApiError> fail(std::string message) {
  return std::unexpected(ApiError(kErrorCode, std::move(message)));
}

struct Name {
  std::string_view name;
  Language::Value language;
};

constexpr std::array<Name, 5> kNames{{
    {"d2", Language::D2},
    {"flowchart", Language::Mermaid},
    {"graph", Language::Mermaid},
    {"mermaid", Language::Mermaid},
    {"mmd", Language::Mermaid},
}};
static_assert(orvex_text::strictly_sorted(kNames, &Name::name));

// The import's report as warnings: dropped constructs, then approximations, then plain notes,
// keeping only the first few.
std::vector<std::string> warnings_of(const ConversionReport& report) {
  std::vector<std::string> out;
  auto add = [&](std::string warning) {
    if (out.size() < kMaxWarnings) out.push_back(std::move(warning));
  };
  for (const auto& d : report.dropped) add("dropped " + d.construct + ": " + d.reason);
  for (const auto& a : report.approximations) add(a.construct + " shown as " + a.shown_as + ": " + a.reason);
  for (const auto& n : report.notes) add(n);
  return out;
}

std::string parse_failure(const std::vector<ParseError>& errors) {
  std::string out = "parse error: ";
  const std::size_t n = std::min(errors.size(), kMaxParseErrors);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += "; ";
    out += errors[i].message;
  }
  return out;
}

Result<Rendered> render_with(Language language, std::string_view text, const DiagramLibrary& library) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return fail("the diagram is empty");
  if (text.size() > kMaxTextBytes) {
    return fail("the diagram is " + std::to_string(text.size()) + " bytes; the limit is " +
                std::to_string(kMaxTextBytes));
  }

  Document document;
  std::vector<std::string> warnings;
  if (language == Language::D2) {
    // The text as written, so that each error's line is the line as the person sees it.
    Parsed parsed = library.parse(text);
    if (!parsed.errors.empty()) return fail(parse_failure(parsed.errors));
    if (parsed.document.holds(NodeKind::Import)) return fail("imports are not available to a diagram in a document");
    document = std::move(parsed.document);
    for (std::string& warning : parsed.warnings) {
      if (warnings.size() < kMaxWarnings) warnings.push_back(std::move(warning));
    }
  } else {
    auto imported = library.import_mermaid(text);
    if (!imported) return fail(std::move(imported.error().message));
    warnings = warnings_of(imported->report);
    document = std::move(imported->document);
  }

  const RenderOptions options{
      .first = 20.0,
      .layout = document.holds(NodeKind::Container) ? Layout::Default : Layout::Dagre,
      .flags = 0,
  };
  auto svg = library.render_ast(document, options);
  if (!svg) return fail(std::move(svg.error().message));
  if (svg->size() > kMaxSvgBytes) {
    return fail("the rendered diagram is " + std::to_string(svg->size()) + " bytes; the limit is " +
                std::to_string(kMaxSvgBytes));
  }
  return Rendered{
      .language = std::string(language.name()),
      .svg = std::move(*svg),
      .warnings = std::move(warnings),
  };
}

namespace ast = orvex_diagrams_ast;

NodeKind kind_of(const ast::Node& node) {
  // A dotted key names a node inside the containers of its path: the statement makes them.
  if (const auto* shape = std::get_if<ast::Node::Shape>(&node.value)) {
    return shape->key.path.size() > 1 ? NodeKind::Container : NodeKind::Shape;
  }
  if (const auto* link = std::get_if<ast::Connection>(&node.value)) {
    return link->src.path.size() > 1 || link->dst.path.size() > 1 ? NodeKind::Container : NodeKind::Connection;
  }
  if (std::holds_alternative<ast::Node::Container>(node.value)) return NodeKind::Container;
  if (std::holds_alternative<ast::Node::Import>(node.value)) return NodeKind::Import;
  return NodeKind::Other;
}

Document document_of(ast::D2File file) {
  Document out;
  out.top_level.reserve(file.nodes.size());
  for (const ast::Node& node : file.nodes) out.top_level.push_back(kind_of(node));
  out.library_document = std::move(file);
  return out;
}

// The diagram library of this build.
class Linked final : public DiagramLibrary {
 public:
  Parsed parse(std::string_view text) const override {
    auto parsed = orvex_diagrams_parser::parser::parse(text);
    Parsed out{.document = document_of(std::move(parsed.file)), .errors = {}, .warnings = {}};
    for (const auto& error : parsed.errors) out.errors.push_back({error.located()});
    for (const auto& warning : parsed.warnings) out.warnings.push_back(warning.located());
    return out;
  }

  std::expected<MermaidImport, MermaidImportError> import_mermaid(std::string_view text) const override {
    auto imported = orvex_diagrams_import::import_mermaid(text);
    if (!imported) return std::unexpected(MermaidImportError{imported.error().display()});
    auto& [file, report] = *imported;
    MermaidImport out{.document = document_of(std::move(file)), .report = {}};
    for (auto& d : report.dropped) out.report.dropped.push_back({std::move(d.construct), std::move(d.reason)});
    for (auto& a : report.approximations) {
      out.report.approximations.push_back({std::move(a.construct), std::move(a.replacement), std::move(a.reason)});
    }
    out.report.notes = std::move(report.notes);
    return out;
  }

  std::expected<std::string, DiagramError> render_ast(const Document& document,
                                                      const RenderOptions& options) const override {
    const auto* file = std::any_cast<ast::D2File>(&document.library_document);
    if (!file) return std::unexpected(DiagramError{"Compile error: the document was not made by this library"});
    const orvex_diagrams_core::RenderOptions core{
        .pad = options.first,
        .theme = 0,
        .direction = 0,
        .layout = static_cast<std::uint8_t>(options.layout),
        .sketch = false,
    };
    auto svg = orvex_diagrams_core::render_ast(*file, core);
    if (!svg) return std::unexpected(DiagramError{svg.error().display()});
    return std::move(*svg);
  }
};

}  // namespace

const DiagramLibrary& linked_library() {
  static const Linked library;
  return library;
}

std::optional<Language> Language::parse(std::string_view name) {
  const std::string wanted = orvex_text::ascii_lower(orvex_text::trim(name));
  const Name* row = orvex_text::find_sorted(kNames, wanted, &Name::name);
  if (!row) return std::nullopt;
  return Language(row->language);
}

std::string_view Language::name() const noexcept { return value == D2 ? "d2" : "mermaid"; }

bool Document::holds(NodeKind kind) const { return std::ranges::find(top_level, kind) != top_level.end(); }

Result<Rendered> render(Language language, std::string_view text, const DiagramLibrary& library) {
  return render_with(language, text, library);
}

Result<Rendered> render(Language language, std::string_view text) { return render_with(language, text, linked_library()); }

}  // namespace orvex_canvas::diagram
