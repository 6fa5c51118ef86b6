#include "desktop/diagnostics/trace_log.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace orvex_diagnostics::trace {
namespace {

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock* clock = new orvex_clock::SystemClock;  // never freed: logs kept in statics may record while the process ends
  return *clock;
}

// Whole milliseconds since the Unix epoch; 0 for a clock that reads earlier.
std::uint64_t epoch_ms(orvex_clock::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

orvex_json::Value TraceEntry::to_json() const {
  return orvex_json::Object{{"at", at}, {"boundary", std::string(boundary)}, {"event", std::string(event)},
                            {"detail", detail}};
}

TraceLog::TraceLog() : TraceLog(system_clock()) {}

TraceLog::TraceLog(const orvex_clock::Clock& clock) : clock_(clock) {}

void TraceLog::record(std::string_view boundary, std::string_view event, orvex_json::Value detail) {
  TraceEntry entry{std::move(detail), boundary, event, epoch_ms(clock_.now())};
  std::lock_guard lock(mu_);
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::vector<orvex_json::Value> TraceLog::recent(std::size_t n) const {
  std::vector<orvex_json::Value> out;
  std::lock_guard lock(mu_);
  out.reserve(std::min(n, entries_.size()));
  for (auto it = entries_.rbegin(); it != entries_.rend() && out.size() < n; ++it) out.push_back(it->to_json());
  return out;
}

}  // namespace orvex_diagnostics::trace
