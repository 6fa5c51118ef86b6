// The book's graph: every ready source, its sections and passages, the claims drawn from the
// passages, the pages built from the claims, and the questions and answers of the book chat, as
// one list of nodes in which each node names the nodes it came from. Ids are content hashes, so
// the graph is computed from the store on each call and needs no storage of its own.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"
#include "libs/sourcebook/sb-store/store.h"
#include "libs/sourcebook/sb-wiki/view.h"

namespace sb_wiki::dag {

// The SHA-256, as 64 lower-case hex digits, of the compact JSON [kind, text, parent ids sorted by
// bytes]: the parents' order does not change it.
std::string node_id(std::string_view kind, std::string_view text, std::span<const std::string> parents);

// The first object extended by the second's members (a key already there keeps its place and
// takes the new value); anything else than two objects answers the first unchanged. The page
// view joins its records the same way.
using view::merge;

// The node list being built. Adding the same content twice appends it twice.
class Nodes {
 public:
  // Appends {"id", "short", "kind", "derived_from", "bytes"} followed by the members of `extra`
  // when it is an object; the id.
  std::string add(std::string_view kind, std::string_view text, std::vector<std::string> derived_from,
                  orvex_json::Value extra);
  orvex_json::Array take() && { return std::move(nodes_); }
  std::size_t size() const noexcept { return nodes_.size(); }

 private:
  orvex_json::Array nodes_;
};

// {"nodes": [...], "sources": ready sources, "conversations": conversations}, or the first store
// error.
sb_store::Result<orvex_json::Value> dag(sb_store::Store& store);

}  // namespace sb_wiki::dag
