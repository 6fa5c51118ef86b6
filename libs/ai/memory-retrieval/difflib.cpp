#include "libs/ai/memory-retrieval/difflib.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include "libs/platform/json/utf8.h"

namespace memory_retrieval::difflib {

namespace {

std::u32string scalars(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t at = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  while (at < text.size()) {
    if (p[at] < 0x80) {
      out += static_cast<char32_t>(p[at++]);
      continue;
    }
    if (orvex_json::utf8_sequence_length(p + at, p + text.size()) == 0) {
      out += U'\uFFFD';
      ++at;
      continue;
    }
    const auto [c, len] = orvex_json::decode_utf8_at(text, at);
    out += c;
    at += len;
  }
  return out;
}

// The second text's index: where each character stands, ascending, the popular ones left out.
class Matcher {
 public:
  explicit Matcher(std::u32string b) : b_(std::move(b)) {
    for (std::size_t j = 0; j < b_.size(); ++j) b2j_[b_[j]].push_back(j);
    if (b_.size() >= 200) {
      const std::size_t most = b_.size() / 100 + 1;
      std::erase_if(b2j_, [&](const auto& entry) { return entry.second.size() > most; });
    }
  }

  // The characters of a matched with b in all matching blocks.
  std::size_t matched(const std::u32string& a) {
    std::size_t total = 0;
    std::vector<std::array<std::size_t, 4>> stack{{0, a.size(), 0, b_.size()}};
    while (!stack.empty()) {
      const auto [alo, ahi, blo, bhi] = stack.back();
      stack.pop_back();
      const auto [i, j, k] = longest(a, alo, ahi, blo, bhi);
      if (k == 0) continue;
      total += k;
      if (alo < i && blo < j) stack.push_back({alo, i, blo, j});
      if (i + k < ahi && j + k < bhi) stack.push_back({i + k, ahi, j + k, bhi});
    }
    return total;
  }

  std::size_t size() const noexcept { return b_.size(); }

 private:
  std::tuple<std::size_t, std::size_t, std::size_t> longest(const std::u32string& a, std::size_t alo, std::size_t ahi,
                                                            std::size_t blo, std::size_t bhi) {
    std::size_t besti = alo, bestj = blo, bestsize = 0;
    // Run lengths ending at each j of the previous row and of this one.
    std::unordered_map<std::size_t, std::size_t> prev, next;
    for (std::size_t i = alo; i < ahi; ++i) {
      next.clear();
      const auto it = b2j_.find(a[i]);
      if (it != b2j_.end()) {
        for (const std::size_t j : it->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          std::size_t run = 1;
          if (j > 0) {
            const auto before = prev.find(j - 1);
            if (before != prev.end()) run = before->second + 1;
          }
          next[j] = run;
          if (run > bestsize) {
            besti = i + 1 - run;
            bestj = j + 1 - run;
            bestsize = run;
          }
        }
      }
      std::swap(prev, next);
    }
    while (besti > alo && bestj > blo && a[besti - 1] == b_[bestj - 1]) {
      --besti;
      --bestj;
      ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi && a[besti + bestsize] == b_[bestj + bestsize]) {
      ++bestsize;
    }
    return {besti, bestj, bestsize};
  }

  std::u32string b_;
  std::unordered_map<char32_t, std::vector<std::size_t>> b2j_;
};

double ratio_of(const std::u32string& a, Matcher& b) {
  const std::size_t length = a.size() + b.size();
  if (length == 0) return 1.0;
  return 2.0 * static_cast<double>(b.matched(a)) / static_cast<double>(length);
}

}  // namespace

double ratio(std::string_view a, std::string_view b) {
  Matcher matcher(scalars(b));
  return ratio_of(scalars(a), matcher);
}

std::vector<std::string> get_close_matches(std::string_view word, const std::vector<std::string>& candidates,
                                           std::size_t n, double cutoff) {
  if (n == 0) return {};
  Matcher matcher(scalars(word));
  std::vector<std::pair<double, const std::string*>> kept;
  for (const auto& c : candidates) {
    const double r = ratio_of(scalars(c), matcher);
    if (r >= cutoff) kept.emplace_back(r, &c);
  }
  std::ranges::sort(kept, [](const auto& x, const auto& y) {
    if (x.first != y.first) return x.first > y.first;
    return *x.second > *y.second;
  });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kept.size() && i < n; ++i) out.push_back(*kept[i].second);
  return out;
}

}  // namespace memory_retrieval::difflib
