// BM25 ranking of texts against a free-text query, over the memory's tokens, and the wiki page
// retriever built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/ordered_map.h"
#include "libs/ai/memory-retrieval/base.h"

namespace memory_retrieval::bm25 {

// How often each token of a text occurs: a map from token to count, held as one sorted array
// (built once, then only read), so that the many small maps of a ranking cost no allocation per
// token.
class TermCounts {
 public:
  using Entry = std::pair<std::string, std::uint64_t>;
  using const_iterator = std::vector<Entry>::const_iterator;

  TermCounts() = default;
  // The counts of `tokens` (repeats add up).
  explicit TermCounts(std::vector<std::string> tokens);

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator find(std::string_view token) const;
  bool contains(std::string_view token) const { return find(token) != end(); }
  // The count under `token`, 0 when it does not occur.
  std::uint64_t count(std::string_view token) const;
  // The sum of every count: the number of tokens counted.
  std::uint64_t total() const { return total_; }

 private:
  std::vector<Entry> entries_;  // ascending by token, each token once
  std::uint64_t total_ = 0;
};

// How often each token of the text occurs.
TermCounts term_counts(std::string_view text);

struct ScoredDocument {
  std::size_t index = 0;  // position in the list scored
  double score = 0;       // rounded to 3 decimals
  std::vector<std::string> matched;
  friend bool operator==(const ScoredDocument&, const ScoredDocument&) = default;
};

// The documents with a positive score, best first; equal scores keep list order.
std::vector<ScoredDocument> bm25_scores_with(std::string_view query, const std::vector<TermCounts>& documents,
                                             double k1, double b);

// Documents counted once, by token: for each token the documents that hold it (ascending) with
// how often. Documents are numbered from 0 in the order they were added; one can be counted again
// in place. Scoring reads only the postings of the query's tokens.
class Postings {
 public:
  std::size_t size() const noexcept { return lengths_.size(); }
  // Counts the next document.
  void add(const TermCounts& counts);
  // Counts document `doc` again from its new counts (its old counts are dropped).
  void replace(std::size_t doc, const TermCounts& old_counts, const TermCounts& counts);
  // The scores `bm25_scores_with` gives the included documents (all for none), each under its own
  // number, best first; equal scores by number.
  std::vector<ScoredDocument> scores(std::string_view query, const std::vector<bool>* included, double k1,
                                     double b) const;

 private:
  struct Posting {
    std::uint32_t doc;
    std::uint32_t tf;
  };
  void insert(std::size_t doc, const TermCounts& counts);
  std::unordered_map<std::string, std::vector<Posting>, memory_domain::detail::KeyHash, std::equal_to<>> postings_;
  std::vector<std::uint64_t> lengths_;
};

class Bm25Retriever final : public base::Retriever {
 public:
  Bm25Retriever(double k1 = 1.4, double b = 0.75, std::uint64_t heading_weight = 2)
      : k1_(k1), b_(b), heading_weight_(heading_weight) {}

  // The text a page is ranked by: its heading (title, aliases, slug words) repeated, the summary
  // and the active claims.
  std::string document(const memory_domain::models::WikiPage& page) const;
  base::RetrievalResult retrieve(std::string_view query, const memory_domain::state::MemoryState& state,
                                 std::size_t k) const override;

 private:
  double k1_;
  double b_;
  std::uint64_t heading_weight_;
};

}  // namespace memory_retrieval::bm25
