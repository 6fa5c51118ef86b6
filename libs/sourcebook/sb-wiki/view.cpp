#include "libs/sourcebook/sb-wiki/view.h"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "libs/platform/json/json.h"
#include "libs/sourcebook/sb-domain/cite.h"

namespace sb_wiki::view {

namespace {

using orvex_json::Object;
using orvex_json::Value;
using sb_domain::model::Page;

template <class T>
Value json(const T& record) {
  return orvex_json::to_value(record);
}

Value page_or_null(const std::optional<Page>& page) { return page ? json(*page) : Value(); }

orvex_json::Array page_array(const std::vector<Page>& pages) {
  orvex_json::Array out;
  out.reserve(pages.size());
  for (const auto& page : pages) out.push_back(json(page));
  return out;
}

const std::vector<std::string>& linkable_kinds() {
  static const std::vector<std::string> kinds = {"topic", "method", "source", "answer"};
  return kinds;
}

}  // namespace

Value merge(Value base, Value extra) {
  Object* into = base.if_object();
  Object* from = extra.if_object();
  if (into == nullptr || from == nullptr) return base;
  for (auto& [key, value] : from->members()) into->set(key, std::move(value));
  return base;
}

std::vector<std::string> links_in(std::string_view text) {
  static const RE2 pattern(R"(\[\[([^\]]+)\]\])");
  std::vector<std::string> out;
  if (!pattern.ok()) return out;
  re2::StringPiece input(text.data(), text.size());
  std::string target;
  while (RE2::FindAndConsume(&input, pattern, &target)) out.push_back(target);
  return out;
}

sb_store::Result<std::vector<Page>> related(sb_store::Store& store, std::string_view page_id,
                                            std::span<const sb_domain::model::Claim> claims) {
  std::unordered_set<std::string> cited;
  for (const auto& claim : claims) cited.insert(claim.cites.begin(), claim.cites.end());
  if (cited.empty()) return std::vector<Page>{};
  // Each page's count of claims citing one of these chunks, in the order of all claims (by page
  // id); a claim counts once however many of them it cites.
  const std::vector<std::string> chunk_ids(cited.begin(), cited.end());
  auto counted = store.pages_citing(chunk_ids, page_id);
  if (!counted) return std::unexpected(std::move(counted.error()));
  auto& scores = *counted;
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (scores.size() > kRelated) scores.resize(kRelated);
  std::vector<Page> out;
  for (const auto& [id, score] : scores) {
    auto page = store.page(id);
    if (!page) return std::unexpected(std::move(page.error()));
    if (*page) out.push_back(std::move(**page));
  }
  return out;
}

sb_store::Result<std::optional<Value>> page_view(sb_store::Store& store, std::string_view id) {
  auto found = store.page(id);
  if (!found) return std::unexpected(std::move(found.error()));
  if (!*found) return std::optional<Value>();
  const Page& page = **found;
  std::optional<Page> parent;
  if (page.parent) {
    auto read = store.page(*page.parent);
    if (!read) return std::unexpected(std::move(read.error()));
    parent = std::move(*read);
  }

  if (page.kind == "area" || page.kind == "domain") {
    auto children = store.children(page.id);
    if (!children) return std::unexpected(std::move(children.error()));
    Object keys;
    keys.push_back("groups", orvex_json::Array{});
    keys.push_back("links", Object{});
    keys.push_back("backlinks", orvex_json::Array{});
    keys.push_back("related", orvex_json::Array{});
    keys.push_back("children", page_array(*children));
    keys.push_back("parent_page", page_or_null(parent));
    return std::optional<Value>(merge(json(page), Value(std::move(keys))));
  }

  auto claims = store.claims(page.id);
  if (!claims) return std::unexpected(std::move(claims.error()));
  auto sources = store.sources();
  if (!sources) return std::unexpected(std::move(sources.error()));
  std::unordered_map<std::string, const sb_domain::model::Source*> source_of;
  for (const auto& source : *sources) source_of.emplace(source.id, &source);

  std::unordered_map<std::string, std::optional<sb_domain::model::Chunk>> chunks;
  for (const auto& claim : *claims) {
    for (const std::string& cite : claim.cites) {
      if (chunks.contains(cite)) continue;
      auto chunk = store.chunk(cite);
      if (!chunk) return std::unexpected(std::move(chunk.error()));
      chunks.emplace(cite, std::move(*chunk));
    }
  }

  struct Group {
    std::string origin;
    orvex_json::Array claims;
  };
  std::vector<Group> groups;
  for (const auto& claim : *claims) {
    orvex_json::Array cite;
    for (const std::string& chunk_id : claim.cites) {
      const auto& chunk = chunks.at(chunk_id);
      if (!chunk) continue;
      auto source = source_of.find(chunk->source_id);
      if (source == source_of.end()) continue;
      cite.push_back(json(sb_domain::cite::citation(0, *chunk, *source->second)));
    }
    Value entry = merge(json(claim), Value(Object{{"cite", Value(std::move(cite))}}));
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.origin == claim.origin; });
    if (group == groups.end()) group = groups.insert(groups.end(), Group{claim.origin, {}});
    group->claims.push_back(std::move(entry));
  }
  orvex_json::Array group_values;
  for (auto& group : groups) {
    auto source = source_of.find(group.origin);
    Object value;
    value.push_back("origin", Value(group.origin));
    value.push_back("source", source != source_of.end() ? json(*source->second) : Value());
    value.push_back("claims", Value(std::move(group.claims)));
    group_values.push_back(Value(std::move(value)));
  }

  std::vector<std::string> targets;
  for (const auto& claim : *claims) {
    for (auto& target : links_in(claim.text)) targets.push_back(std::move(target));
  }
  for (auto& target : links_in(page.summary)) targets.push_back(std::move(target));
  std::sort(targets.begin(), targets.end());
  targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
  Object links;
  auto linked = store.find_pages(targets, linkable_kinds());
  if (!linked) return std::unexpected(std::move(linked.error()));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if ((*linked)[i]) links.push_back(targets[i], Value((*linked)[i]->id));
  }

  auto backlink_ids = store.backlinks(page.title);
  if (!backlink_ids) return std::unexpected(std::move(backlink_ids.error()));
  std::vector<Page> backlinks;
  for (const std::string& other : *backlink_ids) {
    if (other == page.id) continue;
    auto read = store.page(other);
    if (!read) return std::unexpected(std::move(read.error()));
    if (*read) backlinks.push_back(std::move(**read));
  }

  std::optional<Page> domain;
  if (parent && parent->parent) {
    auto read = store.page(*parent->parent);
    if (!read) return std::unexpected(std::move(read.error()));
    domain = std::move(*read);
  }

  auto near = related(store, page.id, *claims);
  if (!near) return std::unexpected(std::move(near.error()));

  Object keys;
  keys.push_back("groups", Value(std::move(group_values)));
  keys.push_back("links", Value(std::move(links)));
  keys.push_back("children", orvex_json::Array{});
  keys.push_back("parent_page", page_or_null(parent));
  keys.push_back("domain_page", page_or_null(domain));
  keys.push_back("backlinks", page_array(backlinks));
  keys.push_back("related", page_array(*near));
  return std::optional<Value>(merge(json(page), Value(std::move(keys))));
}

}  // namespace sb_wiki::view
