// Percentiles of the durations a benchmark collects itself, one sample per call.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvex_bench {

// The `p`th percentile of `values` (sorted in place); 0 for no values.
inline double percentile(std::vector<double>& values, int p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * static_cast<std::size_t>(p) / 100)];
}

// The 99th percentile of a copy of `values`, as a statistic of Google Benchmark's repetitions
// (`ComputeStatistics("p99", orvex_bench::p99)`).
inline double p99(const std::vector<double>& values) {
  std::vector<double> copy = values;
  return percentile(copy, 99);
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

// `run_alternating` with each arm timed in milliseconds into its own list.
template <class Ours, class Peer>
void time_alternating_ms(bool& ours_first, std::vector<double>& ours_ms, Ours&& ours, std::vector<double>& peer_ms,
                         Peer&& peer) {
  const auto timed = [](std::vector<double>& into, auto& arm) {
    const auto start = std::chrono::steady_clock::now();
    arm();
    into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  };
  run_alternating(ours_first, [&] { timed(ours_ms, ours); }, [&] { timed(peer_ms, peer); });
}

// The p50 and p99 of `ms` (milliseconds) as counters named after `prefix`.
inline void report_ms(benchmark::State& state, std::string_view prefix, std::vector<double>& ms) {
  state.counters[std::string(prefix) + "p50_ms"] = percentile(ms, 50);
  state.counters[std::string(prefix) + "p99_ms"] = percentile(ms, 99);
}

// Both arms' p50 and p99 in milliseconds, and "ratio_p50", ours over the peer's.
inline void report_pair_ms(benchmark::State& state, std::vector<double>& ours, std::string_view peer_prefix,
                           std::vector<double>& peer) {
  report_ms(state, "ours_", ours);
  report_ms(state, peer_prefix, peer);
  const double peer_p50 = percentile(peer, 50);
  state.counters["ratio_p50"] = peer_p50 > 0 ? percentile(ours, 50) / peer_p50 : 0;
}

// The least, the median and the greatest of `ms` (milliseconds) as counters named after `prefix`.
inline void report_spread_ms(benchmark::State& state, std::string_view prefix, std::vector<double>& ms) {
  state.counters[std::string(prefix) + "min_ms"] = ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end());
  state.counters[std::string(prefix) + "median_ms"] = percentile(ms, 50);
  state.counters[std::string(prefix) + "max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

// Both arms' spread, and "ratio_median", ours over the peer's.
inline void report_pair_spread_ms(benchmark::State& state, std::vector<double>& ours, std::string_view peer_prefix,
                                  std::vector<double>& peer) {
  report_spread_ms(state, "ours_", ours);
  report_spread_ms(state, peer_prefix, peer);
  const double peer_median = percentile(peer, 50);
  state.counters["ratio_median"] = peer_median > 0 ? percentile(ours, 50) / peer_median : 0;
}

}  // namespace orvex_bench
