// Passage and page search of one book: the full-text hits and the vector hits of the book's
// chunks (or claims) merged by reciprocal rank fusion. Calls block on the store and the embedder:
// run them on the blocking pool. No call fails; every failure below it makes the answer shorter.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/sourcebook/sb-domain/model.h"
#include "libs/sourcebook/sb-embed/embedder.h"
#include "libs/sourcebook/sb-store/store.h"

namespace sb_wiki::search {

struct Hit {
  sb_domain::model::Chunk chunk;
  sb_domain::model::Source source;
  double score = 0;
};

struct PageHit {
  sb_domain::model::Page page;
  std::vector<std::string> claims;  // every matching claim of the page, best first
  double score = 0;
};

// Candidates taken from each ranked list.
inline constexpr std::size_t kChunkPool = 40;
inline constexpr std::size_t kClaimPool = 60;

// Fused scores by id, with the order in which ids were first met.
class Fused {
 public:
  // Adds 1/(r + 61) for the entry at 0-based rank r of one ranked list.
  void add_ranked(std::span<const std::string> ids);
  // By score, highest first; equal scores by id bytes.
  std::vector<std::pair<std::string, double>> ordered() const;

 private:
  std::vector<std::pair<std::string, double>> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

class Searcher {
 public:
  Searcher(std::shared_ptr<sb_store::Store> store, std::shared_ptr<const sb_embed::Embedder> embedder)
      : store_(std::move(store)), embedder_(std::move(embedder)) {}

  // The first vector the embedder gives for the text alone; none on an error or an empty answer.
  std::optional<sb_embed::Vector> query_vector(std::string_view text) const;
  std::vector<Hit> passages(std::string_view query, std::size_t limit, std::span<const std::string> exclude) const;
  // `kinds`, when given, keeps only pages of those kinds.
  std::vector<PageHit> pages(std::string_view query, std::size_t limit,
                             const std::optional<std::vector<std::string>>& kinds) const;

 private:
  std::shared_ptr<sb_store::Store> store_;
  std::shared_ptr<const sb_embed::Embedder> embedder_;
};

}  // namespace sb_wiki::search
