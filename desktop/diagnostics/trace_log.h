// The trace log: a short in-memory history of notable crossings of the program's boundaries
// (calls from web views, shortcuts and key bindings, access requests that reach the policy, test
// crashes, crash reports of web views, and what other subsystems forward). Nothing is written to
// disk; the one log of the process is the core's.
//
// The boundary and event labels are kept by reference: they must outlive the log (literals, or
// texts interned with `orvex_desktop::wiring::ports::leak`, which keeps them in a `Labels`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/json/value.h"

namespace orvex_diagnostics::trace {

struct TraceEntry {
  orvex_json::Value detail;
  std::string_view boundary;
  std::string_view event;
  std::uint64_t at = 0;  // wall clock, milliseconds since the Unix epoch (0 before it)

  // {"at", "boundary", "event", "detail"}, the detail copied.
  orvex_json::Value to_json() const;
};

class TraceLog {
 public:
  static constexpr std::size_t kCapacity = 400;

  // Stamps entries with the system's wall clock.
  TraceLog();
  // Stamps entries with `clock`, which must outlive the log.
  explicit TraceLog(const orvex_clock::Clock& clock);

  TraceLog(const TraceLog&) = delete;
  TraceLog& operator=(const TraceLog&) = delete;

  // Adds one entry, dropping the oldest when the log holds `kCapacity`. Any thread; the clock is
  // read before the lock is taken.
  void record(std::string_view boundary, std::string_view event, orvex_json::Value detail);
  // The newest `n` entries (all when fewer), newest first, each in the entry's JSON form.
  std::vector<orvex_json::Value> recent(std::size_t n) const;

 private:
  const orvex_clock::Clock& clock_;
  mutable std::mutex mu_;
  std::deque<TraceEntry> entries_;  // oldest first; guarded by mu_
};

}  // namespace orvex_diagnostics::trace
