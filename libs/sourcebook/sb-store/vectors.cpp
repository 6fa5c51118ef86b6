#include "libs/sourcebook/sb-store/vectors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <numeric>

namespace sb_store::vectors {
namespace {

// A key whose signed order is the IEEE-754 total order of single-precision numbers.
std::int32_t total_order_key(float f) {
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// Eight running sums side by side, so that the loop vectorises without reassociating one sum.
// They start at −0, the identity of addition, so that products that are all −0 sum to −0.
float dot(const float* a, const float* b, std::size_t n) {
  std::array<float, 8> sums;
  sums.fill(-0.0f);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    for (std::size_t l = 0; l < 8; ++l) sums[l] += a[j + l] * b[j + l];
  }
  float total = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
  for (; j < n; ++j) total += a[j] * b[j];
  return total;
}

}  // namespace

VectorSet VectorSet::from_rows(std::vector<std::pair<std::string, Vector>> rows) {
  VectorSet set;
  if (rows.empty()) return set;
  set.dim_ = rows.front().second.size();
  set.ids_.reserve(rows.size());
  set.data_.reserve(rows.size() * set.dim_);
  for (auto& [id, vector] : rows) {
    if (vector.size() != set.dim_) continue;
    set.ids_.push_back(std::move(id));
    set.data_.insert(set.data_.end(), vector.begin(), vector.end());
  }
  return set;
}

std::vector<std::pair<std::string, float>> VectorSet::top(std::span<const float> query, std::size_t k) const {
  std::vector<std::pair<std::string, float>> out;
  if (dim_ == 0 || query.size() != dim_ || k == 0) return out;
  const std::size_t n = ids_.size();
  struct Scored {
    std::int32_t key;
    std::uint32_t row;
    float score;
  };
  std::vector<Scored> scored(n);
  for (std::size_t i = 0; i < n; ++i) {
    const float s = dot(data_.data() + i * dim_, query.data(), dim_);
    scored[i] = {total_order_key(s), static_cast<std::uint32_t>(i), s};
  }
  // Highest first, row order between equals: a strict order, so the partial sort is stable.
  auto better = [](const Scored& a, const Scored& b) { return a.key != b.key ? a.key > b.key : a.row < b.row; };
  const std::size_t take = std::min(k, n);
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(take), scored.end(), better);
  out.reserve(take);
  for (std::size_t i = 0; i < take; ++i) out.emplace_back(ids_[scored[i].row], scored[i].score);
  return out;
}

}  // namespace sb_store::vectors
