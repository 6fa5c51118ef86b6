// The stacking check of the native view planes: after every restack the planes must stand in the
// order they were placed, and a fixed set of pairs keeps its order (the pill, the text bar, the
// palette and the permission layer above the effects plane; the permission layer above the
// cursor). Violations are counted, the latest bad restack is kept, a warning is logged, and the
// totals are the performance report's "ui.stacking.violations".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf::stacking {

// One pair of planes whose order is fixed: `upper` must stand above `lower`.
struct FixedPair {
  std::string_view lower;
  std::string_view upper;
};

inline constexpr FixedPair kFixedPairs[] = {
    {"wm-effects", "wm-pill"},       {"wm-effects", "wm-textbar"},    {"wm-effects", "wm-palette"},
    {"wm-effects", "wm-permission"}, {"wm-cursor", "wm-permission"},
};

// The violations among the planes `labels` (bottom first, as placed) at `positions` (each
// plane's index among its parent's subviews, none for one not there): for neighbours out of order
// "<later> under <earlier>", then for each fixed pair out of order "<lower> above <upper>".
std::vector<std::string> violations(const std::vector<std::string>& labels,
                                    const std::vector<std::optional<std::uint64_t>>& positions);

// Checks one restack, counts what it found and warns of it; answers how many violations.
std::size_t check(const std::vector<std::string>& labels, const std::vector<std::optional<std::uint64_t>>& positions);

// {"count", "checks", "restacksWithViolations", "latestClean", "last" (null or {"atMs",
// "violations"})}.
orvex_json::Value report();

}  // namespace orvex_telemetry::perf::stacking
