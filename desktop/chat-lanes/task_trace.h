// Telemetry marks of one task: the times that bracket its preparation.
#pragma once

#include <cstdint>
#include <optional>

namespace orvex_chat_lanes::lanes::task_trace {

// Milliseconds since the Unix epoch; each set at most once.
struct Prep {
  std::optional<std::uint64_t> turn_start;     // the handing-off turn began
  std::optional<std::uint64_t> started;        // the task began to run
  std::optional<std::uint64_t> first_request;  // its first model request went out
  std::optional<std::uint64_t> first_run;      // its first script run started
  friend bool operator==(const Prep&, const Prep&) = default;
};

}  // namespace orvex_chat_lanes::lanes::task_trace
