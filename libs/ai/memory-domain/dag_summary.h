// The one-line summary of a ledger node for lists and views of a memory's history.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/dag_node_record.h"
#include "libs/platform/json/record.h"

namespace memory_domain::dag::summary {

struct NodeSummary {
  node::NodeId id;
  std::string short_id;  // JSON "short"
  std::uint64_t seq = 0;  // the node's position in the ledger, from 0
  std::string kind;
  std::string time;
  std::string author;
  std::vector<node::NodeId> parents;
  std::vector<node::NodeId> derived_from;
  std::string label;
  std::optional<std::string> conversation;
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;  // of the node's line

  static NodeSummary of(const node::Node& node, std::uint64_t seq);

  static auto json_record() {
    using orvex_json::field;
    using S = NodeSummary;
    return orvex_json::record<S>("NodeSummary", field("id", &S::id), field("short", &S::short_id),
                                 field("seq", &S::seq), field("kind", &S::kind), field("time", &S::time),
                                 field("author", &S::author), field("parents", &S::parents),
                                 field("derived_from", &S::derived_from), field("label", &S::label),
                                 field("conversation", &S::conversation), field("items", &S::items),
                                 field("bytes", &S::bytes));
  }
  friend bool operator==(const NodeSummary&, const NodeSummary&) = default;
};

// The text on one line; past n characters, its first n and "…".
std::string clip(std::string_view text, std::size_t n);

}  // namespace memory_domain::dag::summary
