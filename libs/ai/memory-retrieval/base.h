// What a search of the memory's wiki answers, and the interface of the searches.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/state.h"

namespace memory_retrieval::base {

struct PageHit {
  std::string slug;
  std::string title;
  std::vector<std::string> matched;  // the query's tokens found in the page, in query order
  double score = 0;
  friend bool operator==(const PageHit&, const PageHit&) = default;
};

struct RetrievalResult {
  std::string query;
  std::vector<PageHit> hits;  // best first

  static RetrievalResult empty(std::string_view query) { return {std::string(query), {}}; }
  friend bool operator==(const RetrievalResult&, const RetrievalResult&) = default;
};

class Retriever {
 public:
  virtual ~Retriever() = default;
  // At most k pages of the state's wiki for the query, best first.
  virtual RetrievalResult retrieve(std::string_view query, const memory_domain::state::MemoryState& state,
                                   std::size_t k) const = 0;
};

}  // namespace memory_retrieval::base
