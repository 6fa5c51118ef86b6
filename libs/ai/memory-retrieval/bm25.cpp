#include "libs/ai/memory-retrieval/bm25.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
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

namespace {

// The query's distinct tokens, in their first order.
std::vector<std::string> query_terms(std::string_view query) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (auto& token : memory_domain::text::tokenize(query)) {
    if (seen.insert(token).second) terms.push_back(std::move(token));
  }
  return terms;
}

// What scoring reads of the documents: each one's length, and how often each query term occurs in
// it (row d of `tf` holds document d's counts, one per term).
struct Counted {
  std::vector<double> lengths;
  std::vector<std::uint64_t> tf;
};

// The weight of a term that `df` of the `n` documents hold, and what it adds to the score of a
// document of `length` tokens holding it `tf` times. Every scoring path computes with these two.
double idf_of(double n, double df) { return std::log((n - df + 0.5) / (df + 0.5) + 1); }
double term_score(double idf, double tf, double length, double avgdl, double k1, double b) {
  return ((k1 + 1) * (idf * tf)) / (k1 * ((1 - b) + (b * length) / avgdl) + tf);
}

// The documents with a positive score, in list order.
std::vector<ScoredDocument> positive_scores(const std::vector<std::string>& terms, const Counted& counted, double k1,
                                            double b) {
  const std::size_t count = counted.lengths.size();
  if (count == 0 || terms.empty()) return {};
  const double n = static_cast<double>(count);
  double total = 0;
  for (const double length : counted.lengths) total += length;
  double avgdl = total / n;
  if (avgdl == 0) avgdl = 1.0;
  const std::size_t width = terms.size();
  std::vector<double> idf(width);
  for (std::size_t t = 0; t < width; ++t) {
    double df = 0;
    for (std::size_t d = 0; d < count; ++d) df += counted.tf[d * width + t] > 0 ? 1 : 0;
    idf[t] = idf_of(n, df);
  }

  std::vector<ScoredDocument> scored;
  for (std::size_t d = 0; d < count; ++d) {
    double sum = 0;
    std::vector<std::string> matched;
    for (std::size_t t = 0; t < width; ++t) {
      const std::uint64_t occurs = counted.tf[d * width + t];
      if (occurs == 0) continue;
      const double tf = static_cast<double>(occurs);
      matched.push_back(terms[t]);
      sum += term_score(idf[t], tf, counted.lengths[d], avgdl, k1, b);
    }
    if (sum > 0) scored.push_back({d, pyfmt::round_to(3, sum), std::move(matched)});
  }
  return scored;
}

// Best first; equal scores in list order.
bool ranks_before(const ScoredDocument& x, const ScoredDocument& y) {
  return x.score != y.score ? x.score > y.score : x.index < y.index;
}

}  // namespace

std::vector<ScoredDocument> bm25_scores_with(std::string_view query, const std::vector<TermCounts>& documents,
                                             double k1, double b) {
  const std::vector<std::string> terms = query_terms(query);
  Counted counted;
  counted.lengths.reserve(documents.size());
  counted.tf.reserve(documents.size() * terms.size());
  for (const auto& doc : documents) {
    counted.lengths.push_back(static_cast<double>(doc.total()));
    for (const auto& term : terms) counted.tf.push_back(doc.count(term));
  }
  std::vector<ScoredDocument> scored = positive_scores(terms, counted, k1, b);
  std::ranges::sort(scored, ranks_before);
  return scored;
}

void Postings::insert(std::size_t doc, const TermCounts& counts) {
  for (const auto& [token, count] : counts) {
    auto it = postings_.find(token);
    if (it == postings_.end()) it = postings_.emplace(token, std::vector<Posting>{}).first;
    auto& list = it->second;
    const Posting posting{static_cast<std::uint32_t>(doc), static_cast<std::uint32_t>(count)};
    if (list.empty() || list.back().doc < doc) {  // a document added: at the end
      list.push_back(posting);
      continue;
    }
    const auto at = std::ranges::lower_bound(list, doc, std::less<>{}, [](const Posting& p) -> std::size_t { return p.doc; });
    list.insert(at, posting);
  }
}

void Postings::add(const TermCounts& counts) {
  lengths_.push_back(counts.total());
  insert(lengths_.size() - 1, counts);
}

void Postings::replace(std::size_t doc, const TermCounts& old_counts, const TermCounts& counts) {
  for (const auto& [token, count] : old_counts) {
    const auto it = postings_.find(token);
    if (it == postings_.end()) continue;
    std::erase_if(it->second, [&](const Posting& p) { return p.doc == doc; });
    if (it->second.empty()) postings_.erase(it);
  }
  lengths_[doc] = counts.total();
  insert(doc, counts);
}

std::vector<ScoredDocument> Postings::scores(std::string_view query, const std::vector<bool>* included, double k1,
                                             double b) const {
  const auto in = [&](std::size_t doc) { return included == nullptr || (*included)[doc]; };
  const std::vector<std::string> terms = query_terms(query);
  std::uint64_t count = 0;
  std::uint64_t total = 0;
  for (std::size_t d = 0; d < lengths_.size(); ++d) {
    if (!in(d)) continue;
    ++count;
    total += lengths_[d];
  }
  if (count == 0 || terms.empty()) return {};
  const double n = static_cast<double>(count);
  double avgdl = static_cast<double>(total) / n;  // the sum of whole numbers, exact as the list's
  if (avgdl == 0) avgdl = 1.0;
  static const std::vector<Posting> kNone;
  std::vector<const std::vector<Posting>*> lists;
  std::vector<double> idf;
  for (const auto& term : terms) {
    const auto it = postings_.find(term);
    const auto* list = it == postings_.end() ? &kNone : &it->second;
    double df = 0;
    for (const Posting& p : *list) df += in(p.doc) ? 1 : 0;
    lists.push_back(list);
    idf.push_back(idf_of(n, df));
  }
  // The postings merged by document, each document's terms taken in query order as the list's
  // scoring takes them.
  std::vector<std::size_t> cursor(terms.size(), 0);
  std::vector<ScoredDocument> scored;
  while (true) {
    std::size_t doc = std::numeric_limits<std::size_t>::max();
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (cursor[t] < lists[t]->size()) doc = std::min<std::size_t>(doc, (*lists[t])[cursor[t]].doc);
    }
    if (doc == std::numeric_limits<std::size_t>::max()) break;
    double sum = 0;
    std::vector<std::string> matched;
    for (std::size_t t = 0; t < terms.size(); ++t) {
      if (cursor[t] >= lists[t]->size() || (*lists[t])[cursor[t]].doc != doc) continue;
      const double tf = static_cast<double>((*lists[t])[cursor[t]++].tf);
      if (!in(doc)) continue;
      matched.push_back(terms[t]);
      sum += term_score(idf[t], tf, static_cast<double>(lengths_[doc]), avgdl, k1, b);
    }
    if (sum > 0) scored.push_back({doc, pyfmt::round_to(3, sum), std::move(matched)});
  }
  std::ranges::sort(scored, ranks_before);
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
  // Each page's tokens are counted as they are read: only its length and the query terms' counts
  // are kept, not a term count of every token of every page.
  const std::vector<std::string> terms = query_terms(query);
  std::vector<const memory_domain::models::WikiPage*> pages;
  Counted counted;
  pages.reserve(state.wiki.pages.size());
  counted.lengths.reserve(state.wiki.pages.size());
  counted.tf.reserve(state.wiki.pages.size() * terms.size());
  for (const auto& [slug, page] : state.wiki.pages) {
    pages.push_back(&page);
    const std::vector<std::string> tokens = memory_domain::text::tokenize(document(page));
    counted.lengths.push_back(static_cast<double>(tokens.size()));
    for (const auto& term : terms) counted.tf.push_back(static_cast<std::uint64_t>(std::ranges::count(tokens, term)));
  }
  auto result = base::RetrievalResult::empty(query);
  // Only the best k are ordered.
  std::vector<ScoredDocument> ranked = positive_scores(terms, counted, k1_, b_);
  const auto best = ranked.begin() + static_cast<std::ptrdiff_t>(std::min(k, ranked.size()));
  std::ranges::partial_sort(ranked, best, ranks_before);
  ranked.erase(best, ranked.end());
  for (auto& scored : ranked) {
    const auto* page = pages[scored.index];
    result.hits.push_back({page->slug, page->title, std::move(scored.matched), scored.score});
  }
  return result;
}

}  // namespace memory_retrieval::bm25
