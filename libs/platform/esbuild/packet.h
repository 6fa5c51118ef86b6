// The packets esbuild's service mode speaks on its standard input and output.
//
// Each packet is a little-endian 32-bit length followed by that many bytes: a 32-bit word holding
// the packet's id shifted left by one, its low bit set on responses, then one value. A value is a
// tag byte and its body: 0 null; 1 a boolean (one byte); 2 a 32-bit integer; 3 a UTF-8 string and
// 4 bytes (each a 32-bit length and the bytes); 5 an array (a 32-bit count and the values); 6 an
// object (a 32-bit count, then for each entry a key as a 32-bit length and its bytes, and a value).
//
// The first packet the service writes is the exception: its bytes are the service's version text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvex_esbuild::packet {

struct Value;
using Array = std::vector<Value>;
// Entries in the order they were written.
using Object = std::vector<std::pair<std::string, Value>>;
struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

struct Value {
  std::variant<std::nullptr_t, bool, std::uint32_t, std::string, Bytes, Array, Object> v = nullptr;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v(b) {}
  Value(std::uint32_t n) : v(n) {}
  Value(std::string s) : v(std::move(s)) {}
  Value(const char* s) : v(std::string(s)) {}
  Value(Bytes b) : v(std::move(b)) {}
  Value(Array a) : v(std::move(a)) {}
  Value(Object o) : v(std::move(o)) {}

  // The entry named `key` of an object; null for anything else or no such entry.
  const Value* find(std::string_view key) const;
  // The text of a string or of bytes; null for the other kinds.
  const std::string* text() const;

  bool operator==(const Value&) const = default;
};

struct Packet {
  std::uint32_t id = 0;
  bool is_request = true;
  Value value;
};

// The packet with its length in front, ready to write. Ids take 31 bits.
std::string encode(const Packet& packet);

// The packet whose bytes (after the length) are `payload`, or why they are not one.
std::expected<Packet, std::string> decode(std::string_view payload);

}  // namespace orvex_esbuild::packet
