#include "desktop/telemetry/latency_stats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>

#include "desktop/telemetry/trace_read.h"
#include "libs/platform/text/ascii.h"

namespace orvex_telemetry::latency {

std::uint64_t nearest_rank(std::span<const std::uint64_t> sorted, double q) noexcept {
  const std::size_t n = sorted.size();
  if (n == 0) return 0;
  const double r = std::ceil(static_cast<double>(n) * q);
  const std::size_t rank = r <= 0 ? 0 : r >= static_cast<double>(n) ? n : static_cast<std::size_t>(r);
  return sorted[rank == 0 ? 0 : rank - 1];
}

orvex_json::Value distribution(std::vector<std::uint64_t> values) {
  std::sort(values.begin(), values.end());
  const std::span<const std::uint64_t> sorted(values);
  orvex_json::Object out;
  out.reserve(4);
  out.push_back("n", static_cast<std::uint64_t>(values.size()));
  out.push_back("medianMs", nearest_rank(sorted, 0.5));
  out.push_back("p95Ms", nearest_rank(sorted, 0.95));
  out.push_back("worstMs", values.empty() ? std::uint64_t{0} : values.back());
  return out;
}

orvex_json::Value percentiles(std::span<const orvex_json::Value> turns, std::string_view stage) {
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> by_surface;
  for (const orvex_json::Value& turn : turns) {
    const orvex_json::Value* stages = turn.find("stages");
    if (stages == nullptr || !stages->is_array()) continue;
    for (const orvex_json::Value& s : stages->as_array()) {
      const orvex_json::Value* name = s.find("stage");
      if (name == nullptr || !name->is_string() || name->as_string() != stage) continue;
      // The first element of the stage decides, whether or not its time is usable.
      const orvex_json::Value* at = s.find("atMs");
      const std::optional<std::uint64_t> ms = at != nullptr && at->is_number() ? at->to_u64() : std::nullopt;
      if (ms) {
        const orvex_json::Value* surface = turn.find("surface");
        const std::string_view word =
            surface != nullptr && surface->is_string() ? std::string_view(surface->as_string()) : "unknown";
        auto it = by_surface.find(word);
        if (it == by_surface.end()) it = by_surface.emplace(std::string(word), std::vector<std::uint64_t>()).first;
        it->second.push_back(*ms);
      }
      break;
    }
  }
  orvex_json::Object out;
  out.reserve(by_surface.size());
  for (auto& [surface, values] : by_surface) out.push_back(surface, distribution(std::move(values)));
  return out;
}

namespace {

struct CategoryRow {
  std::array<std::string_view, 5> fragments;
  std::string_view word;
};

// Tried in order; the first row with a fragment in the text gives the word.
constexpr std::array<CategoryRow, 6> kCategories{{
    {{"429", "rate limit", "too many requests"}, "rate_limited"},
    {{"529", "overload", "capacity", "503"}, "overloaded"},
    {{"401", "403", "unauthor", "sign in", "expired"}, "auth"},
    {{"timed out", "timeout"}, "timeout"},
    {{"connect", "dns", "network", "unreachable"}, "network"},
    {{"400", "invalid", "unsupported"}, "request_rejected"},
}};

}  // namespace

std::string_view error_category(std::string_view text) noexcept {
  try {
    const std::string lower = orvex_text::ascii_lower(text);
    for (const CategoryRow& row : kCategories) {
      for (std::string_view fragment : row.fragments) {
        if (!fragment.empty() && lower.find(fragment) != std::string::npos) return row.word;
      }
    }
  } catch (...) {
    // Out of memory while lower-casing: no category can be told.
  }
  return "other";
}

orvex_json::Value op_stats_row(std::string_view name, std::span<const std::uint64_t> durations_ms) {
  orvex_json::Value dist = distribution(std::vector<std::uint64_t>(durations_ms.begin(), durations_ms.end()));
  const orvex_json::Object& d = dist.as_object();

  // The medians of at most 8 consecutive chunks, in the order given.
  const std::size_t n = durations_ms.size();
  const std::size_t k = n <= 8 ? 1 : (n + 7) / 8;
  orvex_json::Array trend;
  trend.reserve((n + k - 1) / k);
  std::vector<std::uint64_t> chunk;
  chunk.reserve(k);
  for (std::size_t from = 0; from < n; from += k) {
    const auto part = durations_ms.subspan(from, std::min(k, n - from));
    chunk.assign(part.begin(), part.end());
    std::sort(chunk.begin(), chunk.end());
    trend.emplace_back(nearest_rank(chunk, 0.5));
  }

  orvex_json::Object row;
  row.reserve(7);
  row.push_back("name", name);
  row.push_back("owner", trace::read::owner_of(name));
  row.push_back("p50Ms", *d.find("medianMs"));
  row.push_back("p95Ms", *d.find("p95Ms"));
  row.push_back("worstMs", *d.find("worstMs"));
  row.push_back("n", *d.find("n"));
  row.push_back("trend", std::move(trend));
  return row;
}

orvex_json::Value op_stats_brief(const orvex_json::Value& row) {
  orvex_json::Object out;
  out.reserve(6);
  for (std::string_view key : {"name", "owner", "p50Ms", "p95Ms", "worstMs", "n"}) {
    const orvex_json::Value* v = row.find(key);
    out.push_back(std::string(key), v != nullptr ? *v : orvex_json::Value());
  }
  return out;
}

}  // namespace orvex_telemetry::latency
