// The network record of each package's media surfaces: the hosts its surfaces were refused and,
// while the allowlist is in learning mode, the hosts they reached, with counts and times. Reports
// come from the web view layer's content rules; the package inspection shows the record under
// "mediaSurface". Kept in memory for the life of the process, shared by every surface of a
// package (in any workspace or window).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_apps::media_surface_network {

// The most entries each map of a report keeps; a full one forgets its least recently seen host.
inline constexpr std::size_t kMaxEntries = 256;

// The reports of one scheme and host.
struct Entry {
  std::string scheme;
  std::string host;
  std::uint64_t count = 0;     // stops at the largest value instead of wrapping
  std::uint64_t first_at = 0;  // milliseconds since the Unix epoch
  std::uint64_t last_at = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Keyed by scheme + "://" + host, in key order.
using Entries = std::map<std::string, Entry, std::less<>>;

// One package's record.
struct Report {
  Entries refused;        // hosts whose loads were blocked
  Entries reached;        // hosts reached while in learning mode
  bool learning = false;  // the mode of the last surface opened for the package
};

namespace reports {

using Map = std::map<std::string, Report, std::less<>>;

// The process-wide map `REPORTS` from package id to report, held locked while this lives.
class Locked {
 public:
  Map& operator*() const noexcept { return *map_; }
  Map* operator->() const noexcept { return map_; }

 private:
  friend Locked lock();
  Locked(std::mutex& mu, Map& map) : lock_(mu), map_(&map) {}

  std::unique_lock<std::mutex> lock_;
  Map* map_;
};

// Takes the lock of the report map, made on first use.
Locked lock();

}  // namespace reports

using reports::lock;

// Prepares the package's report for a newly opened surface: in the mode it had, it keeps the
// counts but forgets the refusals that `hosts` (the declared host list) now allows; in the other
// mode it starts both maps afresh.
void begin(std::string_view package_id, bool learning, const std::vector<std::string>& hosts);

// Records one report at `at_ms` (reached: a load the learning list saw; else a blocked one) and
// answers whether it made a new entry.
bool record(std::string_view package_id, bool reached, std::string_view scheme, std::string_view host,
            std::uint64_t at_ms);

// The entries as JSON objects {"host", "scheme", "count", "firstAt", "lastAt"}, the most recently
// seen first and, among equal times, by host in ascending byte order.
orvex_json::Array listed(const Entries& entries);

// {"allowlist": "learning" or "enforced", "refused": [...], "reached": [...] (learning mode only)},
// or none for a package without a report.
std::optional<orvex_json::Value> snapshot(std::string_view package_id);

}  // namespace orvex_apps::media_surface_network
