#include "libs/ai/memory-retrieval/bm25.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_set>

#include "libs/ai/memory-domain/text.h"
#include "libs/ai/memory-retrieval/pyfmt.h"

namespace memory_retrieval::bm25 {

TermCounts::TermCounts(std::vector<std::string> tokens) : total_(tokens.size()) {
  std::ranges::sort(tokens);
  entries_.reserve(tokens.size());
  for (auto& token : tokens) {
    if (!entries_.empty() && entries_.back().first == token) {
      ++entries_.back().second;
    } else {
      entries_.emplace_back(std::move(token), 1);
    }
  }
}

TermCounts::const_iterator TermCounts::find(std::string_view token) const {
  const auto at = std::ranges::lower_bound(entries_, token, std::less<>{}, [](const Entry& e) -> std::string_view {
    return e.first;
  });
  return at != entries_.end() && at->first == token ? at : entries_.end();
}

std::uint64_t TermCounts::count(std::string_view token) const {
  const auto at = find(token);
  return at == end() ? 0 : at->second;
}

TermCounts term_counts(std::string_view text) { return TermCounts(memory_domain::text::tokenize(text)); }

std::vector<ScoredDocument> bm25_scores_with(std::string_view query, const std::vector<TermCounts>& documents,
                                             double k1, double b) {
  std::vector<std::string> terms;
  {
    std::unordered_set<std::string> seen;
    for (auto& token : memory_domain::text::tokenize(query)) {
      if (seen.insert(token).second) terms.push_back(std::move(token));
    }
  }
  if (documents.empty() || terms.empty()) return {};

  const double n = static_cast<double>(documents.size());
  std::vector<double> lengths;
  lengths.reserve(documents.size());
  double total = 0;
  for (const auto& doc : documents) {
    lengths.push_back(static_cast<double>(doc.total()));
    total += static_cast<double>(doc.total());
  }
  double avgdl = total / n;
  if (avgdl == 0) avgdl = 1.0;
  // Only the query's tokens are ever looked up, so only theirs are counted.
  std::vector<double> idf(terms.size());
  for (std::size_t t = 0; t < terms.size(); ++t) {
    double df = 0;
    for (const auto& doc : documents) df += doc.contains(terms[t]) ? 1 : 0;
    idf[t] = std::log((n - df + 0.5) / (df + 0.5) + 1);
  }

  std::vector<ScoredDocument> scored;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    const auto& doc = documents[d];
    double sum = 0;
    std::vector<std::string> matched;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      const auto it = doc.find(terms[t]);
      if (it == doc.end() || it->second == 0) continue;
      const double tf = static_cast<double>(it->second);
      matched.push_back(terms[t]);
      sum += ((k1 + 1) * (idf[t] * tf)) / (k1 * ((1 - b) + (b * lengths[d]) / avgdl) + tf);
    }
    if (sum > 0) scored.push_back({d, pyfmt::round_to(3, sum), std::move(matched)});
  }
  std::ranges::stable_sort(scored, [](const auto& x, const auto& y) { return x.score > y.score; });
  return scored;
}

std::string Bm25Retriever::document(const memory_domain::models::WikiPage& page) const {
  std::string heading = page.title;
  for (const auto& alias : page.aliases) {
    heading += ' ';
    heading += alias;
  }
  heading += ' ';
  for (const char c : page.slug) heading += c == '-' ? ' ' : c;
  heading += ' ';
  std::string doc;
  doc.reserve(heading.size() * heading_weight_ + page.summary.size() + 64);
  for (std::uint64_t i = 0; i < heading_weight_; ++i) doc += heading;
  doc += ' ';
  doc += page.summary;
  doc += ' ';
  bool first = true;
  for (const auto& claim : page.claims) {
    if (claim.status != memory_domain::models::ClaimStatus::Active) continue;
    if (!first) doc += ' ';
    first = false;
    doc += claim.text;
  }
  return doc;
}

base::RetrievalResult Bm25Retriever::retrieve(std::string_view query, const memory_domain::state::MemoryState& state,
                                              std::size_t k) const {
  std::vector<const memory_domain::models::WikiPage*> pages;
  std::vector<TermCounts> documents;
  pages.reserve(state.wiki.pages.size());
  documents.reserve(state.wiki.pages.size());
  for (const auto& [slug, page] : state.wiki.pages) {
    pages.push_back(&page);
    documents.push_back(term_counts(document(page)));
  }
  auto result = base::RetrievalResult::empty(query);
  for (auto& scored : bm25_scores_with(query, documents, k1_, b_)) {
    if (result.hits.size() >= k) break;
    const auto* page = pages[scored.index];
    result.hits.push_back({page->slug, page->title, std::move(scored.matched), scored.score});
  }
  return result;
}

}  // namespace memory_retrieval::bm25
