// The SVG sanitiser on arbitrary bytes: nothing crashes, its removals come in key order, each
// counted, and what it keeps is a document it keeps again with nothing to remove.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/leafsmith/leafsmith_brand/svg.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafsmith_brand::svg;
  const auto result = sanitize_svg_bytes(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!result) return 0;
  check(!result->view_box.empty());
  for (std::size_t i = 0; i < result->removed.size(); ++i) {
    check(result->removed[i].count > 0);
    if (i > 0) {
      const Removal& a = result->removed[i - 1];
      const Removal& b = result->removed[i];
      check(a.kind < b.kind || (a.kind == b.kind && a.name < b.name));
    }
  }
  // Escaping may grow the output past the input limit; within it, the output is kept as it stands.
  if (result->svg.size() > kMaxSvgBytes) return 0;
  const auto again = sanitize_svg_bytes(result->svg);
  check(again.has_value());
  check(again->removed.empty());
  return 0;
}
