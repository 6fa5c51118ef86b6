#include "libs/ai/memory-domain/dag_node_record.h"

#include "libs/platform/hash/blake3.h"
#include "libs/platform/json/canonical.h"
#include "libs/platform/json/codec.h"

namespace memory_domain::dag::node {

namespace {

// The seven content fields in their declared order, `derived_from` always written.
template <class Sink>
void write_content(Sink& s, const Node& n) {
  using orvex_json::Codec;
  s.begin_object();
  s.key("format");
  Codec<std::uint16_t>::encode(s, n.format);
  s.key("parents");
  Codec<std::vector<NodeId>>::encode(s, n.parents);
  s.key("author");
  s.string(n.author);
  s.key("time");
  Codec<Hlc>::encode(s, n.time);
  s.key("schema");
  Codec<std::uint16_t>::encode(s, n.schema);
  s.key("derived_from");
  Codec<std::vector<NodeId>>::encode(s, n.derived_from);
  s.key("payload");
  Codec<payload::Payload>::encode(s, n.payload);
  s.end_object();
}

void append_content_text(std::string& out, const Node& n, orvex_json::CanonicalScratch& scratch) {
  if (n.schema == 1) {
    orvex_json::TextSink sink(out);
    write_content(sink, n);
    return;
  }
  orvex_json::CanonicalSink sink(out, scratch);
  write_content(sink, n);
}

}  // namespace

std::string Node::content_text() const {
  std::string out;
  orvex_json::CanonicalScratch scratch;
  append_content_text(out, *this, scratch);
  return out;
}

Digest Node::content_hash() const {
  // A load hashes every node of the ledger: the text and the sink's lists are kept per thread
  // and reused, unless one node's text was large enough that holding on to it would cost.
  constexpr std::size_t kKept = std::size_t{1} << 20;
  thread_local std::string text;
  thread_local orvex_json::CanonicalScratch scratch;
  text.clear();
  append_content_text(text, *this, scratch);
  const Digest d = orvex_hash::blake3(text);
  if (text.capacity() > kKept) std::string().swap(text);
  if (scratch.moved.capacity() > kKept) std::string().swap(scratch.moved);
  return d;
}

Digest Node::fold_digest() const {
  if (auto d = id.digest()) return *d;
  return content_hash();
}

bool Node::verify() const {
  const auto d = id.digest();
  return d && *d == content_hash();
}

Node Node::create(std::vector<NodeId> parents, std::string author, std::int64_t micros, std::uint32_t counter,
                  std::vector<NodeId> derived_from, payload::Payload payload) {
  Node n;
  n.parents = std::move(parents);
  n.author = std::move(author);
  n.time = Hlc{micros, counter};
  n.derived_from = std::move(derived_from);
  n.payload = std::move(payload);
  n.format = 1;
  n.schema = n.payload.schema();
  n.id = NodeId::of_digest(n.content_hash());
  return n;
}

std::string Node::to_line() const { return orvex_json::to_json(*this); }

std::size_t Node::line_size() const { return orvex_json::json_size(*this); }

std::expected<Node, orvex_json::Error> Node::from_line(std::string_view line) {
  return orvex_json::from_text<Node>(line);
}

}  // namespace memory_domain::dag::node
