// The whole pipeline on any text of up to 8 KiB, read as D2 or, with a flowchart header, as
// Mermaid: nothing crashes or trips a sanitizer, and libxml2 reads every picture as well-formed XML,
// hand-drawn ones too.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/diagrams/core/render.h"
#include "libs/diagrams/import/import_mermaid.h"
#include "libs/diagrams/parser/parser.h"
#include "libs/platform/json/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_well_formed(const std::string& svg) {
  xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), "diagram.svg", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_HUGE);
  check(doc != nullptr);
  xmlFreeDoc(doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 8192) return 0;
  // The first byte picks the style and the layout; the rest is the diagram text.
  const std::uint8_t flags = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!orvex_json::valid_utf8(text)) return 0;
  orvex_diagrams_ast::D2File file;
  if (flags & 1) {
    auto imported = orvex_diagrams_import::import_mermaid(text);
    if (!imported) return 0;
    file = std::move(imported->first);
  } else {
    file = orvex_diagrams_parser::parser::parse(text).file;
  }
  const orvex_diagrams_core::RenderOptions options{
      .pad = 20, .theme = static_cast<std::uint32_t>((flags >> 4) * 100), .direction = 0,
      .layout = static_cast<std::uint8_t>((flags >> 1) & 3), .sketch = (flags & 8) != 0};
  const auto svg = orvex_diagrams_core::render_ast(file, options);
  check(svg.has_value());
  check_well_formed(*svg);
  return 0;
}
