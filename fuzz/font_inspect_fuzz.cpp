// Font inspection on arbitrary bytes: nothing crashes, and every answer keeps to the rules of the
// format it names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "libs/leafsmith/leafsmith_brand/font.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace leafsmith_brand::font;
  const auto info = inspect_font(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!info) return 0;
  check(info->size == size);
  const bool wrapped = info->format == FontFormat::Woff || info->format == FontFormat::Woff2;
  check(wrapped == !info->weight.has_value());
  check(wrapped == !info->style.has_value());
  check(!wrapped || !info->family.has_value());
  return 0;
}
