// Percentiles of the durations a benchmark collects itself, one sample per call.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace orvex_bench {

// The `p`th percentile of `values` (sorted in place); 0 for no values.
inline double percentile(std::vector<double>& values, int p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

// Runs both arms, `ours_first` deciding which goes first and flipped after, so that neither arm
// always meets the machine as the other left it.
template <class Ours, class Peer>
void run_alternating(bool& ours_first, Ours&& ours, Peer&& peer) {
  if (ours_first) {
    ours();
    peer();
  } else {
    peer();
    ours();
  }
  ours_first = !ours_first;
}

}  // namespace orvex_bench
