// Identifiers and time stamps of the memory's records: the one place that makes identifiers, reads
// the clock, and turns stamps into text and back. Record constructors call `new_id` and `now`,
// never the UUID or the clock themselves.
#pragma once

#include <array>

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/codec.h"

namespace memory_domain::ids {

// An instant in UTC: the second and the nanoseconds within it (0 to 999,999,999).
struct Timestamp {
  std::chrono::sys_seconds seconds{};
  std::uint32_t nanos = 0;

  // The instant of a system-clock time point (whole nanoseconds).
  static Timestamp of(std::chrono::system_clock::time_point t);
  friend auto operator<=>(const Timestamp&, const Timestamp&) = default;
};

// prefix + "_" + ten lower-case hexadecimal digits, random (the first digits of a version-4 UUID);
// while a node source with a time is installed, drawn from that node instead.
std::string new_id(std::string_view prefix);

// The system clock's current UTC time, truncated to whole microseconds; while a node source with a
// time is installed, that node's time.
Timestamp now();

// Where the ids and times made while one ledger node folds come from, so that folding the same
// node twice makes the same ones: the node's content digest, a counter and the node's time. Each
// id is the first ten hex digits of BLAKE3(digest ‖ counter as 8 bytes little-endian); the
// counter then rises (saturating).
struct NodeSource {
  std::array<std::uint8_t, 32> digest{};
  std::uint64_t counter = 0;
  std::optional<Timestamp> time;
};

// Installs a node source on this thread for its life; the one it replaced comes back when it
// ends, also when unwinding.
class NodeSourceGuard {
 public:
  explicit NodeSourceGuard(NodeSource source);
  ~NodeSourceGuard();
  NodeSourceGuard(const NodeSourceGuard&) = delete;
  NodeSourceGuard& operator=(const NodeSourceGuard&) = delete;

 private:
  NodeSource source_;
  NodeSource* previous_;
};

// The storage form: "2024-05-01T10:00:00.000000Z", always six fraction digits (microseconds,
// truncated).
std::string format_time(const Timestamp& t);
// Appends the storage form.
void append_time(std::string& out, const Timestamp& t);

// The display form of an aware UTC time: "2024-05-01T10:00:00.000001+00:00", the fraction only when
// the instant is at least one microsecond past its second.
std::string isoformat(const Timestamp& t);

// Reads an RFC 3339 date-time with its offset, or one of the forms "YYYY-MM-DDTHH:MM:SS" and
// "YYYY-MM-DD HH:MM:SS", each with an optional fraction of one to nine digits, taken as UTC. Each
// form covers the whole text; none when no form does.
std::optional<Timestamp> parse_time(std::string_view text);

// The JSON form of a required time stamp: a string holding `format_time`, read with `parse_time`;
// a string that does not read fails with "invalid timestamp '<text>'".
struct time_format {
  static std::string_view expecting() { return "a string"; }
  static bool decode(orvex_json::Value&& v, Timestamp& out, orvex_json::Failure& f);
  template <class Sink>
  static void encode(Sink& s, const Timestamp& t) {
    char text[40];
    s.string(std::string_view(text, write_time(text, t)));
  }
  // Writes the storage form into `out` (at least 40 bytes); its length.
  static std::size_t write_time(char* out, const Timestamp& t);
};

}  // namespace memory_domain::ids

namespace orvex_json {

template <>
struct Codec<memory_domain::ids::Timestamp> : memory_domain::ids::time_format {};

}  // namespace orvex_json

namespace memory_domain::ids {

// The JSON form of an optional time stamp: null for none, else as `time_format`.
using opt_time_format = orvex_json::Codec<std::optional<Timestamp>>;

}  // namespace memory_domain::ids
