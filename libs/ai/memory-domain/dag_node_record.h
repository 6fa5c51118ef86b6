// One ledger node: its id, format, parents, author, clock stamp, schema level, the earlier nodes it
// was derived from, and its payload. One compact JSON line of the ledger file, keys in that order,
// `derived_from` left out when empty (and read as empty when missing).
//
// The id is the content address of everything but the id. How that content is turned into bytes
// is stored data, fixed for good: schema 1 hashes the direct encoding (compact JSON in declared key
// order, `derived_from` always present); every other schema hashes the canonical JSON text (keys
// sorted bytewise at every level) of the same seven-key content.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/dag_node.h"
#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/platform/json/error.h"
#include "libs/platform/json/record.h"

namespace memory_domain::dag::node {

struct Node {
  NodeId id;
  std::uint16_t format = 1;
  std::vector<NodeId> parents;
  std::string author;
  Hlc time;
  std::uint16_t schema = 1;
  std::vector<NodeId> derived_from;
  payload::Payload payload;

  // A node of format 1 with the payload's schema level, its id computed from its content.
  static Node create(std::vector<NodeId> parents, std::string author, std::int64_t micros, std::uint32_t counter,
                     std::vector<NodeId> derived_from, payload::Payload payload);

  // The bytes that are hashed: the direct encoding for schema 1, else the canonical one.
  std::string content_text() const;
  // BLAKE3 of `content_text`.
  Digest content_hash() const;
  // The digest a fold draws ids from: the one the id carries when it is well-formed, else the
  // content's.
  Digest fold_digest() const;
  // Whether the id is well-formed and names exactly this content.
  bool verify() const;

  // The compact line of the ledger file.
  std::string to_line() const;
  // The length of `to_line`, counted without writing it.
  std::size_t line_size() const;
  static std::expected<Node, orvex_json::Error> from_line(std::string_view line);

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    return orvex_json::record<Node>("Node", field("id", &Node::id), field("format", &Node::format),
                                    field("parents", &Node::parents), field("author", &Node::author),
                                    field("time", &Node::time), field("schema", &Node::schema),
                                    field("derived_from", &Node::derived_from, defaulted).skip_if(if_empty),
                                    field("payload", &Node::payload));
  }
  friend bool operator==(const Node&, const Node&) = default;
};

}  // namespace memory_domain::dag::node
