#include "libs/sourcebook/sb-wiki/search.h"

#include <algorithm>

#include "libs/platform/span/span.h"
#include "libs/sourcebook/sb-domain/text.h"

namespace sb_wiki::search {

namespace {

constexpr std::string_view kTarget = "sb_wiki::search";
constexpr double kRankOffset = 61.0;  // 60 + 1 for the 0-based rank
constexpr double kTitleBonus = 1.0 / 30.0;
constexpr std::size_t kScoredClaims = 3;

template <class Pairs>
std::vector<std::string> first_of(Pairs pairs) {
  std::vector<std::string> ids;
  ids.reserve(pairs.size());
  for (auto& pair : pairs) ids.push_back(std::move(pair.first));
  return ids;
}

}  // namespace

void Fused::add_ranked(std::span<const std::string> ids) {
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const double gain = 1.0 / (static_cast<double>(r) + kRankOffset);
    auto [it, fresh] = index_.try_emplace(ids[r], entries_.size());
    if (fresh) {
      entries_.emplace_back(ids[r], gain);
    } else {
      entries_[it->second].second += gain;
    }
  }
}

std::vector<std::pair<std::string, double>> Fused::ordered() const {
  auto out = entries_;
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  return out;
}

std::optional<sb_embed::Vector> Searcher::query_vector(std::string_view text) const {
  if (!embedder_) return std::nullopt;
  const std::string one[] = {std::string(text)};
  auto vectors = embedder_->embed(one);
  if (!vectors || vectors->empty()) return std::nullopt;
  return std::move(vectors->front());
}

std::vector<Hit> Searcher::passages(std::string_view query, std::size_t limit,
                                    std::span<const std::string> exclude) const {
  auto span = orvex_span::Span::open(orvex_log::Level::info, kTarget, "search.passages", {"k"});
  span.record("k", static_cast<std::uint64_t>(limit));
  std::vector<Hit> hits;
  if (!store_) return hits;
  Fused fused;
  if (const std::string expression = sb_domain::text::fts_query(query); !expression.empty()) {
    if (auto found = store_->chunk_fts(expression, kChunkPool)) fused.add_ranked(first_of(std::move(*found)));
  }
  if (auto set = store_->chunk_vectors(); set && *set && (*set)->size() != 0) {
    if (auto vector = query_vector(query)) fused.add_ranked(first_of((*set)->top(*vector, kChunkPool)));
  }
  std::unordered_map<std::string, std::optional<sb_domain::model::Source>> sources;
  for (auto& [id, score] : fused.ordered()) {
    if (hits.size() >= limit) break;
    if (std::find(exclude.begin(), exclude.end(), id) != exclude.end()) continue;
    auto chunk = store_->chunk(id);
    if (!chunk || !*chunk) continue;
    auto known = sources.find((*chunk)->source_id);
    if (known == sources.end()) {
      auto read = store_->source((*chunk)->source_id);
      known = sources.emplace((*chunk)->source_id, read ? std::move(*read) : std::nullopt).first;
    }
    if (!known->second || known->second->status != sb_domain::model::kReady) continue;
    hits.push_back({std::move(**chunk), *known->second, score});
  }
  return hits;
}

std::vector<PageHit> Searcher::pages(std::string_view query, std::size_t limit,
                                     const std::optional<std::vector<std::string>>& kinds) const {
  auto span = orvex_span::Span::open(orvex_log::Level::info, kTarget, "search.wiki", {"k"});
  span.record("k", static_cast<std::uint64_t>(limit));
  std::vector<PageHit> hits;
  if (!store_ || limit == 0) return hits;
  Fused fused;
  if (const std::string expression = sb_domain::text::fts_query(query); !expression.empty()) {
    if (auto found = store_->claim_fts(expression, kClaimPool)) fused.add_ranked(*found);
  }
  if (auto set = store_->claim_vectors(); set && *set && (*set)->size() != 0) {
    if (auto vector = query_vector(query)) fused.add_ranked(first_of((*set)->top(*vector, kClaimPool)));
  }
  const auto ordered = fused.ordered();
  if (ordered.empty()) return hits;
  std::vector<std::string> ids = first_of(ordered);
  auto loaded = store_->claims_by_id(ids);
  if (!loaded) return hits;
  std::unordered_map<std::string, std::string> page_of;
  for (auto& claim : *loaded) page_of.emplace(claim.id, claim.page_id);

  struct Group {
    std::string page_id;
    std::vector<std::pair<std::string, double>> claims;
  };
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> group_of;
  for (const auto& [id, score] : ordered) {
    auto page = page_of.find(id);
    if (page == page_of.end()) continue;
    auto [it, fresh] = group_of.try_emplace(page->second, groups.size());
    if (fresh) groups.push_back({page->second, {}});
    groups[it->second].claims.emplace_back(id, score);
  }

  const std::string normalised_query = sb_domain::text::norm(query);
  for (auto& group : groups) {
    auto page = store_->page(group.page_id);
    if (!page || !*page) continue;
    if (kinds && std::find(kinds->begin(), kinds->end(), (*page)->kind) == kinds->end()) continue;
    double score = 0;
    for (std::size_t i = 0; i < group.claims.size() && i < kScoredClaims; ++i) score += group.claims[i].second;
    const std::string title = sb_domain::text::norm((*page)->title);
    if (!title.empty() && normalised_query.find(title) != std::string::npos) score += kTitleBonus;
    hits.push_back({std::move(**page), first_of(std::move(group.claims)), score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const PageHit& a, const PageHit& b) { return a.score > b.score; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace sb_wiki::search
