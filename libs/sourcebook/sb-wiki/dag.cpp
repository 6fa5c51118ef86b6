#include "libs/sourcebook/sb-wiki/dag.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <unordered_map>

#include "libs/platform/hash/hex.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-domain/cite.h"
#include "libs/sourcebook/sb-domain/structure.h"
#include "libs/sourcebook/sb-domain/text.h"

namespace sb_wiki::dag {

namespace model = sb_domain::model;

namespace {

constexpr std::size_t kShort = 10;
constexpr std::ptrdiff_t kCommonKeys = 5;  // id, short, kind, derived_from, bytes
constexpr std::size_t kPassageLabel = 90;
constexpr std::size_t kLabel = 120;
constexpr std::size_t kIdDigits = 64;


// The compact JSON [kind, text, parent ids sorted by bytes] written into `out` (cleared first).
template <class Parents, class Text>
void write_canonical(std::string& out, std::string_view kind, std::string_view text, const Parents& parents,
                     Text&& text_of) {
  // Nodes have few parents: up to eight are sorted in place, more in a list of their own.
  constexpr std::size_t kInline = 8;
  std::array<std::string_view, kInline> few;
  std::vector<std::string_view> many;
  std::span<std::string_view> sorted;
  if (parents.size() <= kInline) {
    sorted = std::span(few.data(), parents.size());
  } else {
    many.resize(parents.size());
    sorted = many;
  }
  std::size_t at = 0;
  for (const auto& parent : parents) sorted[at++] = text_of(parent);
  std::sort(sorted.begin(), sorted.end());
  out.clear();
  out.reserve(text.size() + kind.size() + 8 + sorted.size() * (kIdDigits + 4));
  out += '[';
  orvex_json::write_string(out, kind);
  out += ',';
  orvex_json::write_string(out, text);
  out += ",[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) out += ',';
    orvex_json::write_string(out, sorted[i]);
  }
  out += "]]";
}

// The digest with the context kept per thread (thousands of nodes in a row), written as the hex
// digest is.
std::string digest_of(std::string_view canonical) { return orvex_hash::to_hex(orvex_hash::sha256_bytes(canonical)); }

// {"id", "short", "kind", "derived_from", "bytes"}, with room for `own` more members.
orvex_json::Object common_members(std::string id, std::string_view kind, orvex_json::Array derived_from,
                                  std::size_t text_bytes, std::size_t own) {
  orvex_json::Object node;
  node.reserve(static_cast<std::size_t>(kCommonKeys) + own);
  std::string short_id = id.substr(0, kShort);
  node.push_back("id", std::move(id));
  node.push_back("short", std::move(short_id));
  node.push_back("kind", kind);
  node.push_back("derived_from", std::move(derived_from));
  node.push_back("bytes", static_cast<std::uint64_t>(text_bytes));
  return node;
}

// The graph's nodes as they are built. Every store row is read once and its texts move into the
// node that shows them; the layers find each other's nodes by position, and an id is copied only
// into the `derived_from` lists that name it. The canonical text of each node is written into one
// buffer kept for the whole graph.
class Graph {
 public:
  using Index = std::uint32_t;

  // The node's id: the first member of the node.
  const std::string& id(Index node) const { return nodes_[node].as_object().members().front().second.as_string(); }

  orvex_json::Array ids(std::span<const Index> parents) const {
    orvex_json::Array out;
    out.reserve(parents.size());
    for (const Index parent : parents) out.emplace_back(id(parent));
    return out;
  }

  // Appends the node of `kind` over `text` with its common members and room for `own` more, and
  // answers it for the caller to add its own members in order.
  orvex_json::Object& add(std::string_view kind, std::string_view text, std::span<const Index> parents, std::size_t own) {
    write_canonical(canonical_, kind, text, parents, [&](Index parent) -> std::string_view { return id(parent); });
    nodes_.emplace_back(common_members(digest_of(canonical_), kind, ids(parents), text.size(), own));
    return nodes_.back().as_object();
  }
  Index last() const { return static_cast<Index>(nodes_.size() - 1); }
  // Room for `more` nodes, growing by at least half again so that reserving layer by layer stays
  // linear.
  void reserve(std::size_t more) {
    if (nodes_.size() + more > nodes_.capacity()) nodes_.reserve(std::max(nodes_.size() + more, nodes_.capacity() * 3 / 2));
  }
  orvex_json::Array take() && { return std::move(nodes_); }

  // A scratch text for the hashed texts joined from several fields.
  std::string& joined(std::initializer_list<std::string_view> parts) {
    joined_.clear();
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) joined_ += '\n';
      joined_ += parts.begin()[i];
    }
    return joined_;
  }

 private:
  orvex_json::Array nodes_;
  std::string canonical_;
  std::string joined_;
};

void add_once(std::vector<Graph::Index>& nodes, Graph::Index node, const Graph& graph) {
  // Two nodes of the same id count as one parent.
  const std::string& id = graph.id(node);
  for (const Graph::Index known : nodes) {
    if (graph.id(known) == id) return;
  }
  nodes.push_back(node);
}

int rank(const std::string& kind) {
  if (kind == "area") return 1;
  if (kind == "domain") return 2;
  return 0;
}

}  // namespace

std::string node_id(std::string_view kind, std::string_view text, std::span<const std::string> parents) {
  std::string canonical;
  write_canonical(canonical, kind, text, parents, [](const std::string& parent) -> std::string_view { return parent; });
  return digest_of(canonical);
}

std::string Nodes::add(std::string_view kind, std::string_view text, std::vector<std::string> derived_from,
                       orvex_json::Value extra) {
  std::string id = node_id(kind, text, derived_from);
  orvex_json::Array parents;
  parents.reserve(derived_from.size());
  for (std::string& parent : derived_from) parents.emplace_back(std::move(parent));
  const orvex_json::Object* own_members = extra.if_object();
  orvex_json::Object node =
      common_members(id, kind, std::move(parents), text.size(), own_members != nullptr ? own_members->size() : 0);
  if (orvex_json::Object* own = extra.if_object()) {
    auto& members = node.members();
    for (auto& [key, value] : *own) {
      // An extra key can only meet one of the common keys, which replaces its value in place.
      auto common = std::find_if(members.begin(), members.begin() + kCommonKeys,
                                 [&](const auto& member) { return member.first == key; });
      if (common != members.begin() + kCommonKeys) {
        common->second = std::move(value);
      } else {
        node.push_back(std::move(key), std::move(value));
      }
    }
  }
  nodes_.emplace_back(std::move(node));
  return id;
}

// The nodes' own keys never meet the common keys, so each node's members are pushed in their order
// straight after the common ones.
sb_store::Result<orvex_json::Value> dag(sb_store::Store& store) {
  using Index = Graph::Index;
  auto listed = store.sources();
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<model::Source> sources;
  for (auto& source : *listed) {
    if (source.status == model::kReady) sources.push_back(std::move(source));
  }
  std::reverse(sources.begin(), sources.end());

  Graph graph;
  // The chunks stay while the graph is built: the map of passages is keyed by their ids.
  std::vector<std::vector<model::Chunk>> chunks_of;
  chunks_of.reserve(sources.size());
  std::unordered_map<std::string_view, Index> passage_of_chunk;
  for (const model::Source& source : sources) {
    auto read = store.chunks(source.id);
    if (!read) return std::unexpected(std::move(read.error()));
    std::vector<model::Chunk>& chunks = chunks_of.emplace_back(std::move(*read));
    const std::string_view kind = source.kind.text();
    {
      orvex_json::Object& node = graph.add("source", graph.joined({kind, source.origin, source.title}), {}, 4);
      node.push_back("label", source.title);
      node.push_back("source_id", source.id);
      node.push_back("source_kind", kind);
      node.push_back("origin", source.origin);
    }
    const Index source_node = graph.last();

    auto sections = sb_domain::structure::sections(source, chunks);
    graph.reserve(sections.size() + chunks.size());
    std::unordered_map<std::string_view, Index> section_node;
    std::unordered_map<std::int64_t, Index> section_of_seq;
    section_node.reserve(sections.size());
    section_of_seq.reserve(chunks.size());
    if (const std::size_t needed = passage_of_chunk.size() + chunks.size(); needed > passage_of_chunk.bucket_count()) {
      passage_of_chunk.reserve(std::max(needed, passage_of_chunk.size() * 2));
    }
    for (auto& section : sections) {
      Index parent = source_node;
      if (section.parent) {
        if (auto found = section_node.find(*section.parent); found != section_node.end()) parent = found->second;
      }
      orvex_json::Object& node = graph.add("section", section.title, std::span(&parent, 1), 6);
      node.push_back("label", std::move(section.title));
      node.push_back("source_id", source.id);
      node.push_back("source_kind", kind);
      node.push_back("level", static_cast<std::uint64_t>(section.level));
      node.push_back("section", section.key);
      node.push_back("first_seq", section.chunks.empty() ? orvex_json::Value() : orvex_json::Value(section.chunks.front()));
      section_node.insert_or_assign(std::string_view(section.key), graph.last());
    }
    for (const auto& section : sections) {
      const Index node = section_node.find(section.key)->second;
      for (const std::int64_t seq : section.chunks) section_of_seq.insert_or_assign(seq, node);
    }
    for (model::Chunk& chunk : chunks) {
      Index parent = source_node;
      if (auto found = section_of_seq.find(chunk.seq); found != section_of_seq.end()) parent = found->second;
      std::string where = sb_domain::cite::locator_label(source, chunk);
      std::string label;
      label.reserve(where.size() + 2 + kPassageLabel + 8);
      label += where;
      label += " \u00b7 ";
      sb_domain::text::append_clip(label, chunk.text, kPassageLabel);
      std::string url = sb_domain::cite::deep_link(source, chunk);
      orvex_json::Object& node = graph.add("passage", chunk.text, std::span(&parent, 1), 8);
      node.push_back("label", std::move(label));
      node.push_back("text", std::move(chunk.text));
      node.push_back("source_id", source.id);
      node.push_back("source_kind", kind);
      node.push_back("seq", chunk.seq);
      node.push_back("chunk_id", chunk.id);
      node.push_back("where", std::move(where));
      node.push_back("url", std::move(url));
      passage_of_chunk.insert_or_assign(std::string_view(chunk.id), graph.last());
    }
  }

  auto claims = store.all_claims();
  if (!claims) return std::unexpected(std::move(claims.error()));
  graph.reserve(claims->size());
  std::unordered_map<std::string_view, std::vector<Index>> claims_of_page;
  claims_of_page.reserve(claims->size());
  std::vector<Index> parents;
  std::vector<Index>* page_claims = nullptr;
  std::string_view page_of_claims;
  for (model::Claim& claim : *claims) {
    parents.clear();
    for (const std::string& cite : claim.cites) {
      if (auto found = passage_of_chunk.find(cite); found != passage_of_chunk.end()) add_once(parents, found->second, graph);
    }
    std::string label = sb_domain::text::clip(claim.text, kLabel);
    orvex_json::Object& node = graph.add("claim", graph.joined({claim.kind, claim.text}), parents, 5);
    node.push_back("label", std::move(label));
    node.push_back("text", std::move(claim.text));
    node.push_back("claim_kind", std::move(claim.kind));
    node.push_back("page_id", claim.page_id);
    node.push_back("claim_id", std::move(claim.id));
    // The store lists a page's claims in a row: the list of the claim before is looked up once.
    if (page_claims == nullptr || claim.page_id != page_of_claims) {
      page_claims = &claims_of_page[claim.page_id];
      page_of_claims = claim.page_id;
    }
    page_claims->push_back(graph.last());
  }

  auto pages = store.pages();
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::stable_sort(pages->begin(), pages->end(),
                   [](const model::Page& a, const model::Page& b) { return rank(a.kind) < rank(b.kind); });
  graph.reserve(pages->size());
  std::unordered_map<std::string_view, Index> page_node;
  std::unordered_map<std::string_view, std::vector<Index>> children_with_node;  // by parent id, in list order
  page_node.reserve(pages->size());
  for (model::Page& page : *pages) {
    parents.clear();
    if (auto found = claims_of_page.find(page.id); found != claims_of_page.end()) parents = std::move(found->second);
    if (auto children = children_with_node.find(page.id); children != children_with_node.end()) {
      parents.insert(parents.end(), children->second.begin(), children->second.end());
    }
    orvex_json::Object& node = graph.add("page", graph.joined({page.kind, page.title, page.summary}), parents, 4);
    node.push_back("label", std::move(page.title));
    node.push_back("text", std::move(page.summary));
    node.push_back("page_id", page.id);
    node.push_back("page_kind", page.kind);
    if (page.parent) children_with_node[*page.parent].push_back(graph.last());
    page_node.insert_or_assign(std::string_view(page.id), graph.last());
  }

  auto conversations = store.all_messages();
  if (!conversations) return std::unexpected(std::move(conversations.error()));
  std::stable_sort(conversations->begin(), conversations->end(),
                   [](const auto& a, const auto& b) { return a.first.created_at < b.first.created_at; });
  for (auto& [conversation, messages] : *conversations) {
    std::optional<Index> previous;
    std::optional<Index> question;
    graph.reserve(messages.size());
    for (model::ChatMessage& message : messages) {
      parents.clear();
      orvex_json::Object* node = nullptr;
      if (message.role == "user") {
        if (previous) parents.push_back(*previous);
        std::string label = sb_domain::text::clip(message.content, kLabel);
        node = &graph.add("question", message.content, parents, 6);
        node->push_back("label", std::move(label));
        node->push_back("text", std::move(message.content));
        question = graph.last();
      } else {
        if (question) parents.push_back(*question);
        for (const std::string& page : message.pages) {
          if (auto found = page_node.find(page); found != page_node.end()) add_once(parents, found->second, graph);
        }
        for (const model::Citation& citation : message.citations) {
          if (auto found = passage_of_chunk.find(citation.chunk_id); found != passage_of_chunk.end()) {
            add_once(parents, found->second, graph);
          }
        }
        std::string label = sb_domain::text::clip(sb_domain::text::plain(message.content), kLabel);
        node = &graph.add("answer", message.content, parents, 7);
        node->push_back("label", std::move(label));
        node->push_back("text", std::move(message.content));
        node->push_back("citations", static_cast<std::uint64_t>(message.citations.size()));
      }
      node->push_back("conversation_id", conversation.id);
      node->push_back("conversation_title", conversation.title);
      node->push_back("message_id", std::move(message.id));
      node->push_back("created_at", std::move(message.created_at));
      previous = graph.last();
    }
  }

  orvex_json::Object out;
  out.push_back("nodes", std::move(graph).take());
  out.push_back("sources", static_cast<std::uint64_t>(sources.size()));
  out.push_back("conversations", static_cast<std::uint64_t>(conversations->size()));
  return orvex_json::Value(std::move(out));
}

}  // namespace sb_wiki::dag
