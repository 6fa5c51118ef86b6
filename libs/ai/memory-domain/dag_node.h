// The identifier of a memory ledger node, held as the text it was written or read as (an id read
// from a file keeps its form whatever it is), and a node's clock stamp. Ids order by their bytes.
// A well-formed id is "u" and the URL-safe base64 (no padding) of 0x01 and the 32-byte BLAKE3
// digest of the node's content: 45 characters.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "libs/ai/memory-domain/ids.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"

namespace memory_domain::dag::node {

using Digest = std::array<std::uint8_t, 32>;

struct NodeId {
  std::string text;

  NodeId() = default;
  explicit NodeId(std::string t) : text(std::move(t)) {}
  std::string_view view() const noexcept { return text; }

  // The id when the text is well-formed (strict decoding: the URL alphabet only, no padding, no
  // stray bits in the last character, 33 bytes, version 1); none otherwise.
  static std::optional<NodeId> parse(std::string_view text);
  // The content digest a well-formed id carries.
  std::optional<Digest> digest() const;
  // The 11-character display form (the first 8 digest bytes) of a well-formed id; any other id
  // as it stands.
  std::string short_id() const;
  // The well-formed id of a content digest.
  static NodeId of_digest(const Digest& digest);

  friend bool operator==(const NodeId&, const NodeId&) = default;
  friend std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) noexcept {
    return std::string_view(a.text) <=> std::string_view(b.text);
  }
};

// A node id as a table of one id per record keeps it: the text of an id of up to `kInline`
// characters (every well-formed id) in place, a longer one on the heap, so that a table of many
// ids is not a heap block per id. It reads, compares and converts as the id it holds.
class StoredId {
 public:
  static constexpr std::size_t kInline = 47;
  StoredId() = default;
  StoredId(const NodeId& id) : StoredId(id.view()) {}  // NOLINT(google-explicit-constructor)
  explicit StoredId(std::string_view text) {
    if (text.size() <= kInline) {
      size_ = static_cast<std::uint8_t>(text.size());
      text.copy(inline_.data(), text.size());
    } else {
      size_ = kLong;
      long_ = std::string(text);
    }
  }
  std::string_view view() const noexcept {
    return size_ == kLong ? std::string_view(long_) : std::string_view(inline_.data(), size_);
  }
  NodeId id() const { return NodeId(std::string(view())); }
  operator NodeId() const { return id(); }  // NOLINT(google-explicit-constructor)

  friend bool operator==(const StoredId& a, const StoredId& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const StoredId& a, const NodeId& b) noexcept { return a.view() == b.view(); }

 private:
  static constexpr std::uint8_t kLong = 0xFF;
  std::array<char, kInline> inline_{};
  std::uint8_t size_ = 0;  // kLong: the text is `long_`
  std::string long_;
};

// The instant of microseconds since the epoch (seconds rounded towards negative infinity); none
// outside the calendar.
std::optional<ids::Timestamp> instant_of_micros(std::int64_t micros);

// A node's hybrid logical clock stamp: wall-clock microseconds, then a tie-breaking counter.
struct Hlc {
  std::int64_t micros = 0;
  std::uint32_t counter = 0;

  // The instant at whole microseconds (seconds rounded towards negative infinity); the epoch for
  // a stamp outside the calendar.
  ids::Timestamp time() const;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Hlc>("Hlc", field("micros", &Hlc::micros), field("counter", &Hlc::counter));
  }
  friend auto operator<=>(const Hlc&, const Hlc&) = default;
};

}  // namespace memory_domain::dag::node

namespace orvex_json {

// A JSON string.
template <>
struct Codec<memory_domain::dag::node::NodeId> {
  static std::string_view expecting() { return "a string"; }
  static bool decode(Value&& v, memory_domain::dag::node::NodeId& out, Failure& f) {
    return Codec<std::string>::decode(std::move(v), out.text, f);
  }
  template <class Sink>
  static void encode(Sink& s, const memory_domain::dag::node::NodeId& id) {
    Codec<std::string>::encode(s, id.text);
  }
};

// A JSON string, as the id it holds.
template <>
struct Codec<memory_domain::dag::node::StoredId> {
  static std::string_view expecting() { return "a string"; }
  static bool decode(Value&& v, memory_domain::dag::node::StoredId& out, Failure& f) {
    if (!v.is_string()) return fail_type(f, v, expecting());
    out = memory_domain::dag::node::StoredId(v.as_string());
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const memory_domain::dag::node::StoredId& id) {
    s.string(id.view());
  }
};

}  // namespace orvex_json
