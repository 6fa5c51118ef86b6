#include "libs/sourcebook/sb-store/vectors.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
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
  return VectorSet().extended(std::move(rows));
}

VectorSet VectorSet::extended(std::vector<std::pair<std::string, Vector>> rows) const {
  VectorSet set = *this;
  if (rows.empty()) return set;
  if (!set.shaped_) {
    set.dim_ = rows.front().second.size();
    set.shaped_ = true;
  }
  auto run = std::make_shared<Run>();
  run->ids.reserve(rows.size());
  run->data.reserve(rows.size() * set.dim_);
  for (auto& [id, vector] : rows) {
    if (vector.size() != set.dim_) continue;
    run->ids.push_back(std::move(id));
    run->data.insert(run->data.end(), vector.begin(), vector.end());
  }
  if (run->ids.empty()) return set;
  set.size_ += run->ids.size();
  // Runs are joined while the one before is no more than twice as long, so that a set grown in
  // many small batches holds a few long runs (each row is copied a logarithmic number of times).
  while (!set.runs_.empty() && set.runs_.back()->ids.size() <= 2 * run->ids.size()) {
    const Run& before = *set.runs_.back();
    auto joined = std::make_shared<Run>();
    joined->ids.reserve(before.ids.size() + run->ids.size());
    joined->ids.insert(joined->ids.end(), before.ids.begin(), before.ids.end());
    joined->ids.insert(joined->ids.end(), std::make_move_iterator(run->ids.begin()), std::make_move_iterator(run->ids.end()));
    joined->data.reserve(before.data.size() + run->data.size());
    joined->data.insert(joined->data.end(), before.data.begin(), before.data.end());
    joined->data.insert(joined->data.end(), run->data.begin(), run->data.end());
    run = std::move(joined);
    set.runs_.pop_back();
  }
  set.runs_.push_back(std::move(run));
  return set;
}

std::vector<std::string> VectorSet::ids() const {
  std::vector<std::string> out;
  out.reserve(size_);
  for (const auto& run : runs_) out.insert(out.end(), run->ids.begin(), run->ids.end());
  return out;
}

std::vector<std::pair<std::string, float>> VectorSet::top(std::span<const float> query, std::size_t k) const {
  std::vector<std::pair<std::string, float>> out;
  if (dim_ == 0 || query.size() != dim_ || k == 0) return out;
  struct Scored {
    std::int32_t key;
    std::uint32_t row;
    float score;
  };
  std::vector<Scored> scored;
  scored.reserve(size_);
  std::vector<const std::string*> id_of;
  id_of.reserve(size_);
  for (const auto& run : runs_) {
    for (std::size_t i = 0; i < run->ids.size(); ++i) {
      const float s = dot(run->data.data() + i * dim_, query.data(), dim_);
      scored.push_back({total_order_key(s), static_cast<std::uint32_t>(id_of.size()), s});
      id_of.push_back(&run->ids[i]);
    }
  }
  // Highest first, row order between equals: a strict order, so the partial sort is stable.
  auto better = [](const Scored& a, const Scored& b) { return a.key != b.key ? a.key > b.key : a.row < b.row; };
  const std::size_t take = std::min(k, scored.size());
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(take), scored.end(), better);
  out.reserve(take);
  for (std::size_t i = 0; i < take; ++i) out.emplace_back(*id_of[scored[i].row], scored[i].score);
  return out;
}

}  // namespace sb_store::vectors
