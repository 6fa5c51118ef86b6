#include "libs/protocol/types/orvexcode-protocol/identity.h"

#include <array>
#include <chrono>
#include <cstddef>

#include "libs/platform/hash/random.h"

namespace orvexcode_protocol::identity {
namespace {

constexpr std::array<std::string_view, 4> kPrefixes = {"ses", "msg", "prt", "prj"};
constexpr std::uint64_t kTimeMask = (std::uint64_t{1} << 48) - 1;

// The value of a symbol of the alphabet, or 32 for any other byte.
constexpr std::array<std::uint8_t, 256> kValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(32);
  for (std::size_t i = 0; i < Identifier::kAlphabet.size(); ++i)
    values[static_cast<unsigned char>(Identifier::kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return values;
}();

// The milliseconds since the epoch as the 48 bits a ULID holds: times before the epoch count as
// the epoch, times past the 48 bits wrap as the format does.
std::uint64_t ulid_time(orvex_clock::WallTime now) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms) & kTimeMask;
}

}  // namespace

std::string Identifier::ascending(Kind kind) {
  static const orvex_clock::SystemClock system;
  return ascending(kind, system);
}

std::string Identifier::ascending(Kind kind, const orvex_clock::Clock& clock) {
  const std::uint64_t time = ulid_time(clock.now());
  std::array<std::byte, 10> random{};
  orvex_hash::random_bytes(random);

  // 128 bits as 26 symbols of 5 bits, the first taking the top 3: the time in the high 48 bits.
  unsigned __int128 bits = time;
  for (std::byte b : random) bits = (bits << 8) | static_cast<unsigned __int128>(b);

  std::string id;
  id.reserve(kLength);
  id += prefix(kind);
  id += '_';
  for (int shift = 125; shift >= 0; shift -= 5) id += kAlphabet[static_cast<std::size_t>((bits >> shift) & 31)];
  return id;
}

std::string_view Identifier::prefix(Kind kind) noexcept { return kPrefixes[static_cast<std::size_t>(kind)]; }

std::optional<std::uint64_t> Identifier::time_ms(std::string_view id) noexcept {
  if (id.size() != kLength || id[3] != '_') return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (id[i] < 'a' || id[i] > 'z') return std::nullopt;
  }
  std::uint64_t time = 0;
  for (std::size_t i = 4; i < kLength; ++i) {
    const std::uint8_t v = kValues[static_cast<unsigned char>(id[i])];
    if (v == 32 || (i == 4 && v > 7)) return std::nullopt;
    if (i < 14) time = (time << 5) | v;
  }
  return time;
}

}  // namespace orvexcode_protocol::identity
