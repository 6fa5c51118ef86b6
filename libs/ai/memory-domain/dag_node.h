// The identifier of a memory ledger node, held as the text it was written or read as (an id read
// from a file keeps its form whatever it is). Ids order by their bytes.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <utility>

#include "libs/platform/json/codec.h"

namespace memory_domain::dag::node {

struct NodeId {
  std::string text;

  NodeId() = default;
  explicit NodeId(std::string t) : text(std::move(t)) {}
  std::string_view view() const noexcept { return text; }

  friend bool operator==(const NodeId&, const NodeId&) = default;
  friend std::strong_ordering operator<=>(const NodeId& a, const NodeId& b) noexcept {
    return std::string_view(a.text) <=> std::string_view(b.text);
  }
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

}  // namespace orvex_json
