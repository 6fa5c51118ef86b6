#include "libs/ai/memory-pipeline/wiki_ops.h"

#include <algorithm>

#include "libs/ai/memory-pipeline/schema_parts.h"

namespace memory_pipeline::wiki_ops {

namespace {

using orvex_json::Value;

Value nullable_string() { return stage::nullable(schema_parts::typed("string")); }

}  // namespace

orvex_json::Value op_schema(std::span<const WikiOpType> allowed, bool entities) {
  using namespace schema_parts;
  orvex_json::Array kinds;
  for (WikiOpType op : allowed) kinds.push_back(orvex_json::to_value(op));
  orvex_json::Object op;
  op.push_back("type", "string");
  op.push_back("enum", Value(std::move(kinds)));

  orvex_json::Object item;
  item.push_back("op", Value(std::move(op)));
  item.push_back("page_slug", typed("string"));
  for (const char* key : {"title", "summary", "claim_id", "text", "target_slug"}) item.push_back(key, nullable_string());
  item.push_back("reflection_ids", string_list());
  item.push_back("reason", typed("string"));
  if (entities) {
    orvex_json::Array types;
    types.push_back(Value("string"));
    types.push_back(Value("null"));
    orvex_json::Array words;
    for (const char* word : {"me", "person", "org", "project", "place", "topic"}) words.push_back(Value(word));
    words.push_back(Value());
    orvex_json::Object kind;
    kind.push_back("type", Value(std::move(types)));
    kind.push_back("enum", Value(std::move(words)));
    item.push_back("kind", Value(std::move(kind)));
    item.push_back("aliases", string_list());
    item.push_back("qualifier", nullable_string());
    item.push_back("disambiguation", nullable_string());
    item.push_back("sensitive", stage::nullable(typed("boolean")));
    item.push_back("relation", nullable_string());
    item.push_back("section", nullable_string());
    item.push_back("claim_ids", string_list());
    item.push_back("mention", nullable_string());
    item.push_back("candidates", string_list());
  }
  orvex_json::Object top;
  top.push_back("ops", array_of(stage::strict_object(Value(std::move(item)))));
  return stage::strict_object(Value(std::move(top)));
}

orvex_json::Value mention_json(const memory_domain::wiki::entity::Mention& mention) {
  orvex_json::Array candidates;
  for (const auto& slug : mention.candidates) candidates.push_back(Value(slug));
  orvex_json::Object out;
  out.push_back("mention", mention.mention);
  out.push_back("candidates", Value(std::move(candidates)));
  out.push_back("ambiguous", mention.candidates.size() > 1);
  out.push_back("first_name_only", mention.first_name_only);
  return Value(std::move(out));
}

stage::WikiPayload entity_payload(const memory_domain::state::MemoryState& state,
                                  const memory_domain::config::MemoryConfig& config, std::string_view query,
                                  std::size_t k, const memory_retrieval::base::Retriever& retriever, bool navigate) {
  const auto& wiki = state.wiki;
  const auto mentions = wiki.find_mentions(query);
  std::vector<std::string> mentioned;
  orvex_json::Array listed;
  for (const auto& mention : mentions) {
    listed.push_back(mention_json(mention));
    for (const auto& slug : mention.candidates) {
      if (mentioned.size() < kMentionedPages && std::find(mentioned.begin(), mentioned.end(), slug) == mentioned.end())
        mentioned.push_back(slug);
    }
  }
  stage::WikiPayload out;
  out.members.push_back("mentions", Value(std::move(listed)));
  out.members.push_back("me_exists", wiki.pages.contains("me"));
  const auto rendered = [&](const std::vector<std::string>& slugs) {
    orvex_json::Array pages;
    for (const auto& slug : slugs) {
      if (auto page = wiki.render_page(slug, false)) pages.push_back(Value(std::move(*page)));
    }
    return Value(std::move(pages));
  };
  if (navigate) {
    std::vector<std::string> pinned = stage::pinned_pages(state, config);
    std::vector<std::string> extra;
    for (const auto& slug : mentioned) {
      if (std::find(pinned.begin(), pinned.end(), slug) == pinned.end()) extra.push_back(slug);
    }
    out.members.push_back("wiki_folders", wiki.render_folder_index("", false).value_or(""));
    out.members.push_back("pinned_pages", rendered(pinned));
    out.members.push_back("mentioned_pages", rendered(extra));
    std::vector<std::string> shown = std::move(pinned);
    for (auto& slug : extra) {
      if (wiki.pages.contains(slug)) shown.push_back(std::move(slug));
    }
    out.slugs = std::move(shown);
    return out;
  }
  const auto hits = retriever.retrieve(query, state, k);
  std::vector<std::string> relevant = std::move(mentioned);
  for (const auto& hit : hits.hits) {
    if (std::find(relevant.begin(), relevant.end(), hit.slug) == relevant.end()) relevant.push_back(hit.slug);
  }
  out.members.push_back("wiki_index", orvex_json::to_value(wiki.index()));
  out.members.push_back("relevant_pages", rendered(relevant));
  return out;
}

}  // namespace memory_pipeline::wiki_ops
