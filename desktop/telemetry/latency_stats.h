// Small statistics over turn timings and operation durations: the distribution summary that
// several reports share, per-surface percentiles of one stage of recent turns, the category word
// of an error text, and the per-operation rows of the operations report.
//
// Percentiles are nearest-rank: for q of n sorted values, the value at 1-based position
// min(max(ceil(n × q), 1), n).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency {

// {"n", "medianMs", "p95Ms", "worstMs"} of the values, which are sorted in place (ascending).
// With no values all four are 0.
orvex_json::Value distribution(std::vector<std::uint64_t> values);

// The nearest-rank percentile q (0 < q ≤ 1) of values already sorted ascending; 0 when empty.
std::uint64_t nearest_rank(std::span<const std::uint64_t> sorted, double q) noexcept;

// Per surface, the distribution of the first "atMs" of `stage` in each turn object (as
// `Log::recent` gives them): an object keyed by surface word in ascending byte order. A turn
// without a text "surface" counts under "unknown"; a turn without the stage, or whose first
// such stage has no unsigned integer "atMs", counts nowhere.
orvex_json::Value percentiles(std::span<const orvex_json::Value> turns, std::string_view stage);

// The category word of an error text: "rate_limited", "overloaded", "auth", "timeout",
// "network", "request_rejected" or "other", by the first row with one of its fragments anywhere
// in the lower-cased text.
std::string_view error_category(std::string_view text) noexcept;

// One row of the operations table: {"name", "owner", "p50Ms", "p95Ms", "worstMs", "n", "trend"},
// where "trend" holds the medians of at most 8 consecutive chunks of the durations in the order
// given.
orvex_json::Value op_stats_row(std::string_view name, std::span<const std::uint64_t> durations_ms);

// The row without "trend": "name", "owner", "p50Ms", "p95Ms", "worstMs", "n" copied in that
// order, null for a key the row lacks.
orvex_json::Value op_stats_brief(const orvex_json::Value& row);

}  // namespace orvex_telemetry::latency
