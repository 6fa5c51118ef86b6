#include "desktop/telemetry/latency_buckets.h"

#include <algorithm>

namespace orvex_telemetry::latency::buckets {

namespace {

struct Pair {
  std::string_view start;
  std::string_view end;
};

struct KindRow {
  Kind kind;
  std::string_view key;
  std::array<Pair, 2> pairs;  // an empty start ends the list
};

// Each kind with its (start mark, end mark) pairs, in priority order.
constexpr std::array<KindRow, kKinds> kTable{{
    {Kind::Permission, "permissionMs", {{{"permission.start", "permission.done"}}}},
    {Kind::Wait, "waitMs", {{{"wait.start", "wait.done"}}}},
    {Kind::External, "externalMs", {{{"external.start", "external.done"}}}},
    {Kind::Tools, "toolsMs", {{{"run.start", "run.done"}}}},
    {Kind::Model, "modelMs", {{{"model.request", "model.done"}, {"task.model.request", "task.model.done"}}}},
    {Kind::Queue, "queueMs", {{{"queue.start", "queue.done"}}}},
    {Kind::Speech, "speechMs", {{{"stt.start", "stt.done"}, {"tts.request", "tts.firstAudio"}}}},
}};

struct Interval {
  std::uint64_t start;
  Kind kind;
  std::uint64_t end;
};

}  // namespace

std::string_view key(Kind kind) noexcept { return kTable[static_cast<std::size_t>(kind)].key; }

Buckets of(std::span<const NamedAt> marks) {
  Buckets out;
  for (const auto& [name, at] : marks) out.total = std::max(out.total, at);

  // Activities, in kind order: each end closes the oldest open start of its pair; starts that
  // never end run to the last mark.
  std::vector<Interval> intervals;
  std::vector<std::uint64_t> open;
  for (const KindRow& row : kTable) {
    const std::size_t before = intervals.size();
    for (const Pair& pair : row.pairs) {
      if (pair.start.empty()) break;
      open.clear();
      std::size_t head = 0;
      for (const auto& [name, at] : marks) {
        if (name == pair.start) {
          open.push_back(at);
        } else if (name == pair.end && head < open.size()) {
          const std::uint64_t s = open[head++];
          intervals.push_back(Interval{s, row.kind, std::max(s, at)});
        }
      }
      for (; head < open.size(); ++head) intervals.push_back(Interval{open[head], row.kind, out.total});
    }
    if (intervals.size() != before) out.instrumented.push_back(row.kind);
  }

  // The slices between neighbouring mark times, each given to the first (highest-priority)
  // activity covering it. Every interval starts and ends on a boundary.
  std::vector<std::uint64_t> bounds;
  bounds.reserve(marks.size() + 1);
  bounds.push_back(0);
  for (const auto& [name, at] : marks) bounds.push_back(at);
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  constexpr std::uint8_t kNone = 0xFF;
  std::vector<std::uint8_t> owner(bounds.size() > 0 ? bounds.size() - 1 : 0, kNone);
  for (const Interval& iv : intervals) {
    const auto first = std::lower_bound(bounds.begin(), bounds.end(), iv.start) - bounds.begin();
    const auto last = std::lower_bound(bounds.begin(), bounds.end(), iv.end) - bounds.begin();
    for (auto i = first; i < last; ++i) {
      auto& o = owner[static_cast<std::size_t>(i)];
      if (o == kNone) o = static_cast<std::uint8_t>(iv.kind);  // intervals come in priority order
    }
  }
  for (std::size_t i = 0; i < owner.size(); ++i) {
    const std::uint64_t length = bounds[i + 1] - bounds[i];
    if (owner[i] == kNone) {
      out.other += length;
    } else {
      out.totals[owner[i]] += length;
    }
  }

  std::optional<std::uint64_t> first_token;
  for (const auto& [name, at] : marks) {
    if (name == "playback.start" && !out.first_useful) out.first_useful = at;
    if (name == "model.firstToken" && !first_token) first_token = at;
    if (name == "model.request" || name == "task.model.request") ++out.model_calls;
  }
  if (!out.first_useful) out.first_useful = first_token;
  return out;
}

orvex_json::Value Buckets::to_json() const {
  orvex_json::Object o;
  o.reserve(kKinds + 5);
  for (const KindRow& row : kTable) o.push_back(std::string(row.key), of(row.kind));
  o.push_back("otherMs", other);
  o.push_back("totalMs", total);
  o.push_back("firstUsefulMs", first_useful ? orvex_json::Value(*first_useful) : orvex_json::Value());
  o.push_back("modelRounds", model_calls);
  orvex_json::Array kinds;
  kinds.reserve(instrumented.size());
  for (Kind k : instrumented) kinds.emplace_back(key(k));
  o.push_back("instrumented", std::move(kinds));
  return o;
}

}  // namespace orvex_telemetry::latency::buckets
