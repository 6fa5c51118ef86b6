// The marks of a turn's timeline: named moments at whole milliseconds from the turn's start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency {

// A mark name: a fixed text of the program, kept by reference and never copied. A string
// literal converts to it; a text from a static table comes in through `of_static`.
class MarkName {
 public:
  template <std::size_t N>
  consteval MarkName(const char (&literal)[N]) : text_(literal, N - 1) {}
  // Text that lives as long as the process.
  static constexpr MarkName of_static(std::string_view text) noexcept { return MarkName(text); }

  constexpr std::string_view view() const noexcept { return text_; }

 private:
  constexpr explicit MarkName(std::string_view text) noexcept : text_(text) {}
  std::string_view text_;
};

// One mark: an optional detail from the caller, the name, and the whole milliseconds from the
// timeline's start to the moment it was added.
struct Mark {
  std::optional<orvex_json::Value> detail;
  std::string_view name;
  std::uint64_t at = 0;
};

// The marks task agents add through the live registry; they do not extend the turn itself.
inline bool is_downstream(std::string_view name) noexcept {
  return name == "queue.start" || name == "queue.done" || name == "task.model.request" ||
         name == "task.model.done" || name == "run.start" || name == "run.done";
}

// The turn's end: the largest `at` among the marks that are not downstream marks; none without
// such a mark.
inline std::optional<std::uint64_t> turn_end(std::span<const Mark> marks) noexcept {
  std::optional<std::uint64_t> end;
  for (const Mark& m : marks) {
    if (!is_downstream(m.name) && (!end || m.at > *end)) end = m.at;
  }
  return end;
}

}  // namespace orvex_telemetry::latency
