#include "libs/ai/memory-domain/dag_node.h"

#include <array>
#include <chrono>
#include <cstring>

#include "libs/platform/text/base64.h"

namespace memory_domain::dag::node {

namespace {

constexpr std::uint8_t kVersion = 0x01;

using IdBytes = std::array<char, 33>;
// "u" and the 44 symbols that 33 bytes take without padding: any other length decodes to some
// other number of bytes, or not at all.
constexpr std::size_t kIdLength = 45;

// The 33 bytes of a well-formed id. Every node's id is decoded when a ledger loads: the bytes go
// through one buffer per thread rather than a string of their own.
std::optional<IdBytes> decoded(std::string_view text) {
  if (text.size() != kIdLength || text[0] != 'u') return std::nullopt;
  thread_local std::string bytes;
  if (!orvex_text::base64_decode_into(bytes, text.substr(1), orvex_text::Base64Alphabet::url,
                                      orvex_text::Base64Padding::refused) ||
      bytes.size() != 33 || static_cast<std::uint8_t>(bytes[0]) != kVersion)
    return std::nullopt;
  IdBytes out;
  std::memcpy(out.data(), bytes.data(), out.size());
  return out;
}

}  // namespace

std::optional<NodeId> NodeId::parse(std::string_view text) {
  if (!decoded(text)) return std::nullopt;
  return NodeId(std::string(text));
}

std::optional<Digest> NodeId::digest() const {
  const auto bytes = decoded(text);
  if (!bytes) return std::nullopt;
  Digest d;
  std::memcpy(d.data(), bytes->data() + 1, d.size());
  return d;
}

std::string NodeId::short_id() const {
  const auto bytes = decoded(text);
  if (!bytes) return text;
  return orvex_text::base64_encode(std::string_view(bytes->data() + 1, 8), orvex_text::Base64Alphabet::url,
                                   orvex_text::Base64Padding::refused);
}

NodeId NodeId::of_digest(const Digest& digest) {
  std::string bytes(1, static_cast<char>(kVersion));
  bytes.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return NodeId("u" + orvex_text::base64_encode(bytes, orvex_text::Base64Alphabet::url,
                                                orvex_text::Base64Padding::refused));
}

std::optional<ids::Timestamp> instant_of_micros(std::int64_t micros) {
  using namespace std::chrono;
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t rest = micros % 1'000'000;
  if (rest < 0) {
    --seconds;
    rest += 1'000'000;
  }
  // The calendar's years run from -32767 to 32767.
  constexpr auto first = sys_days{year{-32767} / January / 1}.time_since_epoch().count() * std::int64_t{86400};
  constexpr auto last = sys_days{year{32767} / December / 31}.time_since_epoch().count() * std::int64_t{86400} + 86399;
  if (seconds < first || seconds > last) return std::nullopt;
  return ids::Timestamp{sys_seconds{std::chrono::seconds(seconds)}, static_cast<std::uint32_t>(rest * 1000)};
}

ids::Timestamp Hlc::time() const { return instant_of_micros(micros).value_or(ids::Timestamp{}); }

}  // namespace memory_domain::dag::node
