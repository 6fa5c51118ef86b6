// Where a turn's time went: the time from the turn's start to its last mark split among seven
// kinds of activity, each bounded by a start mark and an end mark, plus the time no activity
// covers. Where activities overlap, the kind listed first wins, so no millisecond is counted
// twice and the totals with `other` add up to `total`.
//
// A pure computation over the turn's marks as (name, milliseconds from the start) pairs, in the
// order they were added.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency::buckets {

// The kinds in priority order: where they overlap, the lower one wins.
enum class Kind : std::uint8_t { Permission, Wait, External, Tools, Model, Queue, Speech };
inline constexpr std::size_t kKinds = 7;

// A mark reduced to its name and its milliseconds from the turn's start.
using NamedAt = std::pair<std::string_view, std::uint64_t>;

struct Buckets {
  // The first "playback.start", else the first "model.firstToken", else none.
  std::optional<std::uint64_t> first_useful;
  // The kinds that had at least one activity, ascending.
  std::vector<Kind> instrumented;
  // Per kind, in the order of `Kind`.
  std::array<std::uint64_t, kKinds> totals{};
  // Time no activity covers.
  std::uint64_t other = 0;
  // The largest mark time (0 without marks).
  std::uint64_t total = 0;
  // Marks "model.request" and "task.model.request".
  std::uint64_t model_calls = 0;

  std::uint64_t of(Kind kind) const noexcept { return totals[static_cast<std::size_t>(kind)]; }

  // {"permissionMs", "waitMs", "externalMs", "toolsMs", "modelMs", "queueMs", "speechMs",
  //  "otherMs", "totalMs", "firstUsefulMs" (null without one), "modelRounds", "instrumented"
  //  (the keys of the instrumented kinds)}.
  orvex_json::Value to_json() const;
};

// The JSON key of a kind's total ("modelMs").
std::string_view key(Kind kind) noexcept;

Buckets of(std::span<const NamedAt> marks);

}  // namespace orvex_telemetry::latency::buckets
