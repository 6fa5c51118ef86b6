// Identifiers of sessions, messages, parts and projects: short texts whose byte order follows
// their creation time, so sorting identifiers sorts records by age.
//
// An identifier is 30 ASCII characters: the kind's three-letter prefix, "_", and a fresh ULID in
// its 26-character Crockford base-32 text, lower-cased. The ULID's first 48 bits are the wall-clock
// time in whole milliseconds since the Unix epoch (the first 10 characters), its last 80 bits are
// random (the last 16). Identifiers made in different milliseconds sort in creation order, also
// across kinds once the prefix is set aside; within one millisecond they sort in random order (no
// counter makes them strictly increasing); a clock set back gives identifiers that sort earlier.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"

namespace orvexcode_protocol::identity {

// The kinds, numbered in this order.
enum class Kind : std::uint8_t { Session = 0, Message = 1, Part = 2, Project = 3 };

class Identifier {
 public:
  static constexpr std::size_t kLength = 30;
  // The 32 symbols of the lower-cased text after the separator, in value order.
  static constexpr std::string_view kAlphabet = "0123456789abcdefghjkmnpqrstvwxyz";

  // A new identifier of the kind, stamped by the system's wall clock. Never fails.
  static std::string ascending(Kind kind);
  static std::string message() { return ascending(Kind::Message); }
  static std::string part() { return ascending(Kind::Part); }
  static std::string project() { return ascending(Kind::Project); }

  // The same, stamped by the given clock.
  static std::string ascending(Kind kind, const orvex_clock::Clock& clock);

  // "ses", "msg", "prt" or "prj".
  static std::string_view prefix(Kind kind) noexcept;

  // The milliseconds since the Unix epoch an identifier carries, or none when the text is not
  // a prefix of three letters, "_" and 26 symbols of the alphabet whose first is at most 7.
  static std::optional<std::uint64_t> time_ms(std::string_view id) noexcept;
};

}  // namespace orvexcode_protocol::identity
