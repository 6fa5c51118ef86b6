#include "libs/sourcebook/sb-wiki/dag.h"

#include <algorithm>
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

orvex_json::Array id_array(std::vector<std::string> ids) {
  orvex_json::Array out;
  out.reserve(ids.size());
  for (std::string& id : ids) out.emplace_back(std::move(id));
  return out;
}

void add_once(std::vector<std::string>& ids, const std::string& id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

int rank(const std::string& kind) {
  if (kind == "area") return 1;
  if (kind == "domain") return 2;
  return 0;
}

}  // namespace

std::string node_id(std::string_view kind, std::string_view text, std::span<const std::string> parents) {
  std::vector<std::string_view> sorted(parents.begin(), parents.end());
  std::sort(sorted.begin(), sorted.end());
  std::string json;
  json.reserve(text.size() + kind.size() + 8 + sorted.size() * 68);
  json += '[';
  orvex_json::write_string(json, kind);
  json += ',';
  orvex_json::write_string(json, text);
  json += ",[";
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i > 0) json += ',';
    orvex_json::write_string(json, sorted[i]);
  }
  json += "]]";
  // The digest with the context kept per thread (thousands of nodes in a row), written as the hex
  // digest is.
  return orvex_hash::to_hex(orvex_hash::sha256_bytes(json));
}

std::string Nodes::add(std::string_view kind, std::string_view text, std::vector<std::string> derived_from,
                       orvex_json::Value extra) {
  std::string id = node_id(kind, text, derived_from);
  orvex_json::Object node;
  const orvex_json::Object* own_members = extra.if_object();
  node.reserve(kCommonKeys + (own_members != nullptr ? own_members->size() : 0));
  node.push_back("id", id);
  node.push_back("short", id.substr(0, kShort));
  node.push_back("kind", kind);
  node.push_back("derived_from", id_array(std::move(derived_from)));
  node.push_back("bytes", static_cast<std::uint64_t>(text.size()));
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

sb_store::Result<orvex_json::Value> dag(sb_store::Store& store) {
  auto listed = store.sources();
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<model::Source> sources;
  for (auto& source : *listed) {
    if (source.status == model::kReady) sources.push_back(std::move(source));
  }
  std::reverse(sources.begin(), sources.end());

  Nodes nodes;
  std::unordered_map<std::string, std::string> passage_of_chunk;
  for (const model::Source& source : sources) {
    auto chunks = store.chunks(source.id);
    if (!chunks) return std::unexpected(std::move(chunks.error()));
    const std::string kind(source.kind.text());
    orvex_json::Object own;
    own.push_back("label", source.title);
    own.push_back("source_id", source.id);
    own.push_back("source_kind", kind);
    own.push_back("origin", source.origin);
    const std::string source_node = nodes.add("source", kind + "\n" + source.origin + "\n" + source.title, {}, std::move(own));

    const auto sections = sb_domain::structure::sections(source, *chunks);
    std::unordered_map<std::string, std::string> section_node;
    std::unordered_map<std::int64_t, const std::string*> section_of_seq;  // the section's node id
    section_node.reserve(sections.size());
    section_of_seq.reserve(chunks->size());
    passage_of_chunk.reserve(passage_of_chunk.size() + chunks->size());
    for (const auto& section : sections) {
      std::string parent = source_node;
      if (section.parent) {
        if (auto found = section_node.find(*section.parent); found != section_node.end()) parent = found->second;
      }
      orvex_json::Object fields;
      fields.push_back("label", section.title);
      fields.push_back("source_id", source.id);
      fields.push_back("source_kind", kind);
      fields.push_back("level", static_cast<std::uint64_t>(section.level));
      fields.push_back("section", section.key);
      fields.push_back("first_seq", section.chunks.empty() ? orvex_json::Value() : orvex_json::Value(section.chunks.front()));
      section_node[section.key] = nodes.add("section", section.title, {std::move(parent)}, std::move(fields));
    }
    for (const auto& section : sections) {
      const std::string* node = &section_node[section.key];
      for (const std::int64_t seq : section.chunks) section_of_seq[seq] = node;
    }
    for (const model::Chunk& chunk : *chunks) {
      std::string parent = source_node;
      if (auto found = section_of_seq.find(chunk.seq); found != section_of_seq.end()) parent = *found->second;
      const std::string where = sb_domain::cite::locator_label(source, chunk);
      orvex_json::Object fields;
      fields.push_back("label", where + " \u00b7 " + sb_domain::text::clip(chunk.text, kPassageLabel));
      fields.push_back("text", chunk.text);
      fields.push_back("source_id", source.id);
      fields.push_back("source_kind", kind);
      fields.push_back("seq", chunk.seq);
      fields.push_back("chunk_id", chunk.id);
      fields.push_back("where", where);
      fields.push_back("url", sb_domain::cite::deep_link(source, chunk));
      passage_of_chunk[chunk.id] = nodes.add("passage", chunk.text, {std::move(parent)}, std::move(fields));
    }
  }

  auto claims = store.all_claims();
  if (!claims) return std::unexpected(std::move(claims.error()));
  std::unordered_map<std::string, std::vector<std::string>> claims_of_page;
  claims_of_page.reserve(claims->size());
  for (const model::Claim& claim : *claims) {
    std::vector<std::string> parents;
    for (const std::string& cite : claim.cites) {
      if (auto found = passage_of_chunk.find(cite); found != passage_of_chunk.end()) add_once(parents, found->second);
    }
    orvex_json::Object fields;
    fields.push_back("label", sb_domain::text::clip(claim.text, kLabel));
    fields.push_back("text", claim.text);
    fields.push_back("claim_kind", claim.kind);
    fields.push_back("page_id", claim.page_id);
    fields.push_back("claim_id", claim.id);
    claims_of_page[claim.page_id].push_back(nodes.add("claim", claim.kind + "\n" + claim.text, std::move(parents), std::move(fields)));
  }

  auto pages = store.pages();
  if (!pages) return std::unexpected(std::move(pages.error()));
  std::stable_sort(pages->begin(), pages->end(),
                   [](const model::Page& a, const model::Page& b) { return rank(a.kind) < rank(b.kind); });
  std::unordered_map<std::string, std::string> page_node;
  std::unordered_map<std::string, std::vector<std::string>> children_with_node;  // by parent id, in list order
  for (const model::Page& page : *pages) {
    std::vector<std::string> parents;
    if (auto found = claims_of_page.find(page.id); found != claims_of_page.end()) parents = std::move(found->second);
    if (auto children = children_with_node.find(page.id); children != children_with_node.end()) {
      parents.insert(parents.end(), children->second.begin(), children->second.end());
    }
    orvex_json::Object fields;
    fields.push_back("label", page.title);
    fields.push_back("text", page.summary);
    fields.push_back("page_id", page.id);
    fields.push_back("page_kind", page.kind);
    std::string id = nodes.add("page", page.kind + "\n" + page.title + "\n" + page.summary, std::move(parents), std::move(fields));
    if (page.parent) children_with_node[*page.parent].push_back(id);
    page_node[page.id] = std::move(id);
  }

  auto conversations = store.all_messages();
  if (!conversations) return std::unexpected(std::move(conversations.error()));
  std::stable_sort(conversations->begin(), conversations->end(),
                   [](const auto& a, const auto& b) { return a.first.created_at < b.first.created_at; });
  for (const auto& [conversation, messages] : *conversations) {
    std::optional<std::string> previous;
    std::optional<std::string> question;
    for (const model::ChatMessage& message : messages) {
      orvex_json::Object common;
      common.push_back("conversation_id", conversation.id);
      common.push_back("conversation_title", conversation.title);
      common.push_back("message_id", message.id);
      common.push_back("created_at", message.created_at);
      orvex_json::Object own;
      std::vector<std::string> parents;
      std::string id;
      if (message.role == "user") {
        if (previous) parents.push_back(*previous);
        own.push_back("label", sb_domain::text::clip(message.content, kLabel));
        own.push_back("text", message.content);
        id = nodes.add("question", message.content, std::move(parents), merge(orvex_json::Value(std::move(own)), orvex_json::Value(std::move(common))));
        question = id;
      } else {
        if (question) parents.push_back(*question);
        for (const std::string& page : message.pages) {
          if (auto found = page_node.find(page); found != page_node.end()) add_once(parents, found->second);
        }
        for (const model::Citation& citation : message.citations) {
          if (auto found = passage_of_chunk.find(citation.chunk_id); found != passage_of_chunk.end()) {
            add_once(parents, found->second);
          }
        }
        own.push_back("label", sb_domain::text::clip(sb_domain::text::plain(message.content), kLabel));
        own.push_back("text", message.content);
        own.push_back("citations", static_cast<std::uint64_t>(message.citations.size()));
        id = nodes.add("answer", message.content, std::move(parents), merge(orvex_json::Value(std::move(own)), orvex_json::Value(std::move(common))));
      }
      previous = std::move(id);
    }
  }

  orvex_json::Object out;
  out.push_back("nodes", std::move(nodes).take());
  out.push_back("sources", static_cast<std::uint64_t>(sources.size()));
  out.push_back("conversations", static_cast<std::uint64_t>(conversations->size()));
  return orvex_json::Value(std::move(out));
}

}  // namespace sb_wiki::dag
