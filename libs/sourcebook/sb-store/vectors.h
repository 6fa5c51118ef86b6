// Brute-force vector search: all searchable vectors of one kind held as one flat array, ranked by
// dot product. A set is immutable once built and shared read-only between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sb_store::vectors {

using Vector = std::vector<float>;

class VectorSet {
 public:
  VectorSet() = default;

  // The set of the rows whose vector has the length of the first row's; others are dropped.
  static VectorSet from_rows(std::vector<std::pair<std::string, Vector>> rows);

  // This set followed by `rows`, as `from_rows` of this set's rows and then `rows` would make
  // it. The rows already held are shared with this set, not copied (apart from an occasional
  // joining of small runs), so a set kept up to date row batch by row batch costs what the new
  // rows cost.
  VectorSet extended(std::vector<std::pair<std::string, Vector>> rows) const;

  // At most k (id, score) pairs, the highest dot product first; equal scores in row order, and
  // the IEEE-754 total order between scores (+0 above −0, a positive NaN above every number).
  // Empty when the query's length is not the set's.
  std::vector<std::pair<std::string, float>> top(std::span<const float> query, std::size_t k) const;

  std::size_t dim() const noexcept { return dim_; }
  std::size_t size() const noexcept { return size_; }
  // The ids of the vectors, in row order.
  std::vector<std::string> ids() const;

 private:
  // A run of rows, row-major: vector i at [i × dim, i × dim + dim).
  struct Run {
    std::vector<std::string> ids;
    std::vector<float> data;
  };

  std::vector<std::shared_ptr<const Run>> runs_;
  std::size_t size_ = 0;
  std::size_t dim_ = 0;
  bool shaped_ = false;  // the first row fixed `dim_`
};

using SharedVectorSet = std::shared_ptr<const VectorSet>;

}  // namespace sb_store::vectors
