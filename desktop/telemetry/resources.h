// Samples of the program's own process tree: its own memory and CPU share, those of all its
// descendant processes with the five heaviest, and how busy the rest of the machine is.
//
// A background thread, "perf-resources", takes one sample every 15 seconds from the system's
// process listing (`/bin/ps`) and keeps it in the performance recorder's ring of the latest 60.
// A sample is one JSON object:
//   {"atMs": milliseconds since process start when the listing was read,
//    "core": {"rssMb", "cpu"},                       the program's own process (0.0 when unlisted)
//    "children": {"count", "rssMb", "cpu"},          all descendants together
//    "heaviest": [{"name", "rssMb", "cpu"}, ...],    at most 5 descendants, largest memory first
//    "system": contention::summarize(...)}           every other process of the machine
// Sizes are MiB with one decimal, summed CPU shares have one decimal; a single process's CPU share
// is written as listed.
//
// Priorities: the listing is procps' `pri` column, on which a process at nice 0 has 19, a process
// at nice n has 19 − n, and real-time processes have 40 + their real-time priority. The
// contention summary judges priorities on the scale where normal priority is 31 and anything
// lower is background work, so listed priorities are shifted by +12 before they are summarised:
// nice 0 is default priority, any positive nice counts as background, negative nice and real-time
// stay at or above default.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::perf {

class Recorder;

// One line of the process listing.
struct Proc {
  std::uint32_t pid = 0;
  std::uint32_t ppid = 0;
  std::uint64_t rss_kib = 0;  // resident size in KiB, as listed
  double cpu = 0.0;           // CPU percentage, as listed (100 per fully used core)
  std::int32_t pri = 0;       // scheduling priority, as listed
  std::string name;           // the last path component of the command

  friend bool operator==(const Proc&, const Proc&) = default;
};

// One listing line: pid, ppid, resident KiB, CPU percentage and priority separated by white
// space (a leading "+" accepted on each), then the command, whose words are joined by single
// spaces. None when a number is malformed or the line has fewer than five fields.
std::optional<Proc> parse_proc(std::string_view line);

// A listed priority on the contention summary's scale (see the header comment).
std::int32_t summary_priority(std::int32_t listed) noexcept;

// The sample of the tree under `pid` made from a listing's text (one process a line), read
// `at_ms` milliseconds after process start, with the 1-minute load average (none when the system
// gave none) and the number of cores.
orvex_json::Value sample_from_listing(std::string_view listing, std::uint32_t pid, std::uint64_t at_ms,
                                      std::optional<double> load1, std::uint32_t cores);

// Lists the machine's processes with `/bin/ps` and samples the tree under `pid`; none when the
// listing could not be taken (the program missing, not startable, or ending other than with 0).
std::optional<orvex_json::Value> sample_tree(std::uint32_t pid);

// Starts the sampler thread "perf-resources": forever, it sleeps 15 seconds, samples this
// process's tree and hands the sample to the process-wide recorder. When the thread cannot be
// started there is no sampler, silently.
void start_resource_sampler();
// The same with another pause between rounds and another recorder, which must outlive the
// process (the thread never ends). Answers whether the thread started.
bool start_resource_sampler(std::chrono::milliseconds every, Recorder& into);

// The newest sample's "system" member with "ageMs" set to the milliseconds since the sample was
// taken; none before the first sample.
std::optional<orvex_json::Value> contention_now();

}  // namespace orvex_telemetry::perf
