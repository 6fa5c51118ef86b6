// Close matches of a word among candidates, with exactly the similarity and the order of Python's
// difflib (SequenceMatcher without junk, its "popular" rule for long texts, get_close_matches),
// over Unicode scalar values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace memory_retrieval::difflib {

// 2 × matched characters / (len a + len b); 1.0 for two empty texts.
double ratio(std::string_view a, std::string_view b);
// At most n candidates whose ratio to the word (the candidate as a, the word as b) reaches the
// cutoff: best first, equal ratios by candidate text descending.
std::vector<std::string> get_close_matches(std::string_view word, const std::vector<std::string>& candidates,
                                           std::size_t n, double cutoff);

}  // namespace memory_retrieval::difflib
