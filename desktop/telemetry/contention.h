// How busy the rest of the machine is: the CPU that other processes take at default and at
// background priority, summed from one process listing.
//
// Priorities are on the scale where a normal-priority process has 31 and anything below 31 runs
// in the background (the resource sampler maps the listing's own scale onto it). The summary is a
// pure function of its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf::contention {

// The lowest priority that counts as default priority; below it a process is in the background.
inline constexpr std::int32_t kDefaultPriority = 31;
// A process taking at least this CPU percentage at default priority counts as busy.
inline constexpr double kBusyCpuPct = 10.0;

// The number of CPUs this process may run on (its CPU affinity), 1 when that cannot be read.
std::uint32_t cores() noexcept;

// The summary of other processes given as (CPU percentage, priority) pairs, with the 1-minute
// load average (already rounded to two decimals) when there is one and the number of cores:
//   {"load1": load or null, "cores", "foreignDefaultCpuPct", "foreignBackgroundCpuPct",
//    "busyAtDefault", "contended"}
// The two sums are rounded to one decimal; "contended" holds when the unrounded default-priority
// sum reaches half of the machine, max(cores, 1) × 50 percent.
orvex_json::Value summarize(std::span<const std::pair<double, std::int32_t>> processes, std::optional<double> load1,
                            std::uint32_t cores);

}  // namespace orvex_telemetry::perf::contention
