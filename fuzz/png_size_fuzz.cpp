// PNG sizes from any bytes, as window screenshots read them from a capture file's header. Reading
// gives a size or "capture is not a PNG", never a crash or a sanitizer report; a size comes only
// from more than 23 bytes with "IHDR" at byte 12, and is exactly the big-endian words at 16 and 20.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "desktop/windows/screenshot.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::uint32_t word_at(const std::uint8_t* data, std::size_t at) {
  return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) | (std::uint32_t{data[at + 2]} << 8) |
         std::uint32_t{data[at + 3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto read = orvex_windows::screenshot::png_size_of(bytes);
  const bool header = size > 23 && bytes.substr(12, 4) == "IHDR";
  check(read.has_value() == header);
  if (!read) {
    check(read.error().message == orvex_windows::screenshot::kNotPngText);
    return 0;
  }
  check(read->width == word_at(data, 16));
  check(read->height == word_at(data, 20));
  return 0;
}
