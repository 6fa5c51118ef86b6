#include "libs/ai/memory-host/views.h"

#include <algorithm>
#include <vector>

#include "libs/ai/memory-retrieval/bm25.h"
#include "libs/platform/json/codec.h"

namespace memory_host::views {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

std::optional<Value> folder(const Memory& memory, std::string_view slug) {
  return memory.state().read([slug](const memory_domain::state::MemoryState& s) -> std::optional<Value> {
    std::optional<memory_domain::wiki::FolderIndex> index = s.wiki.folder_index(slug);
    if (!index) return std::nullopt;
    return orvex_json::to_value(*index);
  });
}

Value search(const Memory& memory, std::string_view query, std::size_t limit) {
  return memory.state().read([&](const memory_domain::state::MemoryState& s) {
    static const memory_retrieval::bm25::Bm25Retriever retriever(1.4, 0.75, 2);
    memory_retrieval::base::RetrievalResult found = retriever.retrieve(query, s, limit);
    Array hits;
    hits.reserve(found.hits.size());
    for (memory_retrieval::base::PageHit& hit : found.hits) {
      const memory_domain::models::WikiPage* page = s.wiki.page(hit.slug);
      Array matched;
      matched.reserve(hit.matched.size());
      for (std::string& term : hit.matched) matched.emplace_back(std::move(term));
      Object out;
      out.reserve(5);
      out.push_back("slug", Value(std::move(hit.slug)));
      out.push_back("title", Value(std::move(hit.title)));
      out.push_back("summary", Value(page != nullptr ? page->summary : std::string()));
      out.push_back("score", Value(hit.score));
      out.push_back("matched", Value(std::move(matched)));
      hits.emplace_back(std::move(out));
    }
    return Value(std::move(hits));
  });
}

Value dag(const Memory& memory, std::uint64_t after, std::uint64_t limit) {
  const std::vector<memory_domain::dag::summary::NodeSummary> summaries = memory.dag_summaries();
  const std::uint64_t total = summaries.size();
  const std::uint64_t take = std::clamp<std::uint64_t>(limit, 1, 500);
  Array nodes;
  const std::uint64_t first = std::min(after, total);
  const std::uint64_t last = first + std::min(take, total - first);
  nodes.reserve(last - first);
  for (std::uint64_t i = first; i < last; ++i) nodes.push_back(orvex_json::to_value(summaries[i]));
  const std::uint64_t returned = nodes.size();
  const std::uint64_t reached = after > UINT64_MAX - returned ? UINT64_MAX : after + returned;
  Object out;
  out.push_back("total", Value(total));
  out.push_back("after", Value(after));
  out.push_back("nodes", Value(std::move(nodes)));
  out.push_back("next", reached < total ? Value(reached) : Value());
  return Value(std::move(out));
}

}  // namespace memory_host::views
