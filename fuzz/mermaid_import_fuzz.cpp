// The Mermaid import on any text: nothing crashes, recurses without end or trips a sanitizer; a
// refusal has a text, and the report's counts agree with the document it made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/diagrams/import/import_mermaid.h"
#include "libs/platform/json/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Diagram text reaches the import as a JSON string: always UTF-8.
  if (!orvex_json::valid_utf8(text)) return 0;
  const auto imported = orvex_diagrams_import::import_mermaid(text);
  if (!imported) {
    check(!imported.error().message.empty());
    return 0;
  }
  const auto& report = imported->second;
  // Every edge and subgraph read comes out; a subgraph left open is reported instead.
  check(report.output_edges == report.source_edges);
  check(report.output_containers == report.source_subgraphs);
  return 0;
}
