// Job summaries: small JSON values that stand in for large ones and still tell a model what is
// there. A call summary per command a script made, a shape for a value too large to show, and a
// pruning search that cuts a value down level by level until its pretty JSON fits a byte budget.
// Every function is pure: it reads a value and returns a new one.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_chat::jobs::summary {

// One pruning level: elements kept per array and characters kept per string.
struct Level {
  std::size_t items;
  std::size_t chars;
};

// The levels `fit` tries, loosest first.
inline constexpr std::array<Level, 6> kLevels{{
    {50, 2000},
    {20, 500},
    {10, 200},
    {5, 120},
    {3, 80},
    {1, 40},
}};

// Member names listed in an object's shape.
inline constexpr std::size_t kShapeKeys = 30;
// Below this depth pruning gives way to shapes.
inline constexpr std::size_t kPruneDepth = 8;
// References named in a summary.
inline constexpr std::size_t kSummaryReferences = 20;

// The call summary of one call record: {"command", "ok", and "identifiers" (its first
// `max_identifiers`) when the record lists at least one}.
orvex_json::Value operation(const orvex_json::Value& record, std::size_t max_identifiers);

// The call summaries of all records, each with every identifier.
orvex_json::Array operations(std::span<const orvex_json::Value> records);

// The value's type and size: {"type"} with "chars" for a string, "length" for an array, and for
// an object "keys" (the first 30 names), "keysOmitted" and "lengths" (of array members) when they
// apply.
orvex_json::Value shape(const orvex_json::Value& v);

// What stands in for a value too large to show: {"truncated": true, "retrieve": how to fetch it
// whole, "shape"}, and "identifiers" when the value holds references.
orvex_json::Value summary(const orvex_json::Value& v, std::string_view retrieve);

// A reduced copy: strings cut to `chars` characters, arrays to their first `items` elements plus
// one that counts the rest, and values deeper than 8 levels replaced by their shape. `depth` is the
// depth of `v` itself.
orvex_json::Value prune(const orvex_json::Value& v, std::size_t items, std::size_t chars, std::size_t depth);

// The first pruned copy (by the levels above, from depth 0) whose pretty JSON has at most
// `max_bytes` bytes, or none when even the tightest level is too long.
std::optional<orvex_json::Value> fit(const orvex_json::Value& v, std::size_t max_bytes);

}  // namespace orvex_chat::jobs::summary
