#include "desktop/canvas/diagram.h"

#include <algorithm>
#include <array>
#include <utility>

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

Result<Rendered> render_with(Language language, std::string_view text, const DiagramLibrary* library) {
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty()) return fail("the diagram is empty");
  if (text.size() > kMaxTextBytes) {
    return fail("the diagram is " + std::to_string(text.size()) + " bytes; the limit is " +
                std::to_string(kMaxTextBytes));
  }
  if (!library) return fail(std::string(kNoLibrary));

  Document document;
  std::vector<std::string> warnings;
  if (language == Language::D2) {
    Parsed parsed = library->parse(trimmed);
    if (!parsed.errors.empty()) return fail(parse_failure(parsed.errors));
    if (parsed.document.holds(NodeKind::Import)) return fail("imports are not available to a diagram in a document");
    document = std::move(parsed.document);
  } else {
    auto imported = library->import_mermaid(trimmed);
    if (!imported) return fail(std::move(imported.error().message));
    warnings = warnings_of(imported->report);
    document = std::move(imported->document);
  }

  const RenderOptions options{
      .first = 20.0,
      .layout = document.holds(NodeKind::Connection) ? Layout::Default : Layout::Dagre,
      .flags = 0,
  };
  auto svg = library->render_ast(document, options);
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

}  // namespace

std::optional<Language> Language::parse(std::string_view name) {
  const std::string wanted = orvex_text::ascii_lower(orvex_text::trim(name));
  const Name* row = orvex_text::find_sorted(kNames, wanted, &Name::name);
  if (!row) return std::nullopt;
  return Language(row->language);
}

std::string_view Language::name() const noexcept { return value == D2 ? "d2" : "mermaid"; }

bool Document::holds(NodeKind kind) const { return std::ranges::find(top_level, kind) != top_level.end(); }

Result<Rendered> render(Language language, std::string_view text, const DiagramLibrary& library) {
  return render_with(language, text, &library);
}

Result<Rendered> render(Language language, std::string_view text) {
  // No diagram library is linked into this build yet.
  return render_with(language, text, nullptr);
}

}  // namespace orvex_canvas::diagram
