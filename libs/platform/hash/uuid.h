// UUIDs: random version-4 ones from the kernel's randomness, their lower-case hyphenated text, and
// reading them back.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orvex_hash {

class Uuid {
 public:
  using Bytes = std::array<std::uint8_t, 16>;

  constexpr Uuid() = default;
  constexpr explicit Uuid(const Bytes& bytes) : bytes_(bytes) {}

  // A random version-4 UUID (RFC 4122 variant), its bytes from `random_bytes`.
  static Uuid new_v4();

  // Reads the hyphenated form ("67e55044-10b1-426f-9247-bb680e5fe0c8"), in either letter case,
  // also braced ("{…}"), with the "urn:uuid:" prefix, or as 32 digits without hyphens. Anything
  // else fails with "invalid UUID " and the text in its quoted form.
  static std::expected<Uuid, std::string> parse(std::string_view text);

  // The 36-character lower-case hyphenated form.
  std::string to_string() const;

  const Bytes& bytes() const noexcept { return bytes_; }
  friend constexpr auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  Bytes bytes_{};
};

}  // namespace orvex_hash
