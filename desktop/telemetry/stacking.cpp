#include "desktop/telemetry/stacking.h"

#include <mutex>
#include <utility>

#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/log/log.h"

namespace orvex_telemetry::perf::stacking {
namespace {

constexpr std::string_view kTarget = "orvex_telemetry::perf::stacking";

struct Plane {
  std::string_view label;
  std::uint64_t position = 0;
};

struct State {
  std::mutex mu;
  std::uint64_t count = 0;
  std::uint64_t checks = 0;
  std::uint64_t restacks_with_violations = 0;
  bool latest_clean = true;
  std::optional<std::pair<std::uint64_t, std::vector<std::string>>> last;
};

State& state() {
  static State* const the = new State();
  return *the;
}

const Plane* first_named(const std::vector<Plane>& planes, std::string_view label) {
  for (const Plane& plane : planes) {
    if (plane.label == label) return &plane;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> violations(const std::vector<std::string>& labels,
                                    const std::vector<std::optional<std::uint64_t>>& positions) {
  std::vector<Plane> planes;
  const std::size_t n = std::min(labels.size(), positions.size());
  planes.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (positions[i]) planes.push_back({labels[i], *positions[i]});
  }
  std::vector<std::string> out;
  for (std::size_t i = 1; i < planes.size(); ++i) {
    if (planes[i].position < planes[i - 1].position) {
      out.push_back(std::string(planes[i].label) + " under " + std::string(planes[i - 1].label));
    }
  }
  for (const FixedPair& pair : kFixedPairs) {
    const Plane* lower = first_named(planes, pair.lower);
    const Plane* upper = lower != nullptr ? first_named(planes, pair.upper) : nullptr;
    if (upper != nullptr && upper->position < lower->position) {
      out.push_back(std::string(pair.lower) + " above " + std::string(pair.upper));
    }
  }
  return out;
}

std::size_t check(const std::vector<std::string>& labels, const std::vector<std::optional<std::uint64_t>>& positions) {
  std::vector<std::string> found = violations(labels, positions);
  const std::size_t n = found.size();
  {
    State& s = state();
    std::lock_guard lock(s.mu);
    ++s.checks;
    s.latest_clean = n == 0;
    if (n > 0) {
      s.count += n;
      ++s.restacks_with_violations;
      s.last.emplace(since_start(), std::move(found));
    }
  }
  if (n > 0) ORVEX_LOG_WARN(kTarget, "stacking: {} plane(s) out of order after a restack", n);
  return n;
}

orvex_json::Value report() {
  State& s = state();
  std::lock_guard lock(s.mu);
  orvex_json::Object out;
  out.reserve(5);
  out.push_back("count", s.count);
  out.push_back("checks", s.checks);
  out.push_back("restacksWithViolations", s.restacks_with_violations);
  out.push_back("latestClean", s.latest_clean);
  if (s.last) {
    orvex_json::Array texts;
    for (const std::string& text : s.last->second) texts.emplace_back(text);
    out.push_back("last", orvex_json::Object{{"atMs", s.last->first}, {"violations", std::move(texts)}});
  } else {
    out.push_back("last", orvex_json::Value());
  }
  return orvex_json::Value(std::move(out));
}

}  // namespace orvex_telemetry::perf::stacking
