#include "desktop/telemetry/glow.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

#include "desktop/telemetry/latency_stats.h"

namespace orvex_telemetry::perf::glow {
namespace {

struct State {
  std::mutex mu;
  std::deque<std::uint64_t> lags;
  std::deque<std::uint64_t> dists;
  std::uint64_t placements = 0;
  std::uint64_t worst_lag_us = 0;
  std::uint64_t worst_dist = 0;
};

State& state() {
  static State* const the = new State();
  return *the;
}

void keep(std::deque<std::uint64_t>& queue, std::uint64_t value) {
  if (queue.size() >= kHeld) queue.pop_front();
  queue.push_back(value);
}

std::vector<std::uint64_t> sorted(const std::deque<std::uint64_t>& queue) {
  std::vector<std::uint64_t> out(queue.begin(), queue.end());
  std::sort(out.begin(), out.end());
  return out;
}

orvex_json::Value tenths_value(std::uint64_t t) { return orvex_json::Value(static_cast<double>(t) / 10.0); }

}  // namespace

std::uint64_t tenths(double distance) {
  if (!std::isfinite(distance)) return static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const double scaled = std::round(std::fabs(distance) * 10.0);
  return scaled >= 1e9 ? 1'000'000'000u : static_cast<std::uint64_t>(scaled);
}

void record(std::chrono::nanoseconds lag, double distance) {
  const std::int64_t ns = lag.count();
  const std::uint64_t lag_us = ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1000;
  const std::uint64_t dist = tenths(distance);
  State& s = state();
  std::lock_guard lock(s.mu);
  ++s.placements;
  s.worst_lag_us = std::max(s.worst_lag_us, lag_us);
  s.worst_dist = std::max(s.worst_dist, dist);
  keep(s.lags, lag_us);
  keep(s.dists, dist);
}

orvex_json::Value report() {
  std::deque<std::uint64_t> lags;
  std::deque<std::uint64_t> dists;
  std::uint64_t placements = 0;
  std::uint64_t worst_lag = 0;
  std::uint64_t worst_dist = 0;
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    lags = s.lags;
    dists = s.dists;
    placements = s.placements;
    worst_lag = s.worst_lag_us;
    worst_dist = s.worst_dist;
  }
  const std::vector<std::uint64_t> lag_sorted = sorted(lags);
  const std::vector<std::uint64_t> dist_sorted = sorted(dists);
  orvex_json::Object out;
  out.reserve(5);
  out.push_back("native", true);
  out.push_back("placements", placements);
  out.push_back("n", lag_sorted.size());
  out.push_back("lagUs", orvex_json::Object{{"p50", latency::nearest_rank(lag_sorted, 0.5)},
                                            {"p95", latency::nearest_rank(lag_sorted, 0.95)},
                                            {"max", worst_lag}});
  out.push_back("distPx", orvex_json::Object{{"p50", tenths_value(latency::nearest_rank(dist_sorted, 0.5))},
                                             {"p95", tenths_value(latency::nearest_rank(dist_sorted, 0.95))},
                                             {"max", tenths_value(worst_dist)}});
  return orvex_json::Value(std::move(out));
}

}  // namespace orvex_telemetry::perf::glow
