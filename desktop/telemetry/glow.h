// How the native glow layer around windows is placed: each layout on the main thread reports how
// late it came after it was asked for and how far the layer's edges are from the ones it should
// have. The recent figures and the worst ones are the performance report's "glow.lag".
#pragma once

#include <chrono>
#include <cstdint>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf::glow {

inline constexpr std::size_t kHeld = 1024;

// A distance in points as the tenths kept: |d| × 10 rounded half away from zero, at most 10^9; a
// distance that is not finite is the largest signed 64-bit value.
std::uint64_t tenths(double distance);

void record(std::chrono::nanoseconds lag, double distance);

// {"native": true, "placements", "n", "lagUs": {"p50", "p95", "max"}, "distPx": {"p50", "p95",
// "max"} (points, one decimal)}.
orvex_json::Value report();

}  // namespace orvex_telemetry::perf::glow
