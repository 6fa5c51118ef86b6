// Packets of esbuild's service protocol from any bytes (what follows a packet's length): decoding
// gives a packet or the reason it is none, never a crash, a sanitizer report or a stack overflow;
// a decoded packet encodes with its length in front and decodes back to the same packet.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libs/platform/esbuild/packet.h"

namespace {

namespace packet = orvex_esbuild::packet;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(bytes), size);
  const auto decoded = packet::decode(payload);
  if (!decoded) {
    check(!decoded.error().empty());
    return 0;
  }
  const std::string encoded = packet::encode(*decoded);
  check(encoded.size() >= 4);
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(encoded[i])) << (8 * i);
  check(length == encoded.size() - 4);
  const auto again = packet::decode(std::string_view(encoded).substr(4));
  check(again.has_value());
  check(again->id == decoded->id && again->is_request == decoded->is_request && again->value == decoded->value);
  return 0;
}
