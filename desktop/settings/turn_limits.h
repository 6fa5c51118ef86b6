// How long the assistant and its task agents may run and how many tasks run at once: the turn caps
// (settings member `turnLimits`) and the concurrent-task cap (settings member `tasks`). The stored
// numbers are kept as written; every reader takes them through the clamping getters.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_settings::turn_limits {

inline constexpr std::uint64_t kMinTurns = 1;
inline constexpr std::uint64_t kMaxTurns = 500;
inline constexpr std::uint64_t kMinConcurrent = 1;
inline constexpr std::uint64_t kMaxConcurrent = 32;

struct TurnLimits {
  static constexpr std::uint64_t kDefaultAssistant = 8;
  static constexpr std::uint64_t kDefaultSubagent = 64;

  std::uint64_t assistant_turns = kDefaultAssistant;  // the assistant's cap in one exchange
  std::uint64_t subagent_turns = kDefaultSubagent;    // one task agent's cap

  // The caps kept within 1 to 500.
  std::uint64_t assistant() const;
  std::uint64_t subagent() const;

  static auto json_record() {
    using orvex_json::field;
    using S = TurnLimits;
    return orvex_json::record<S>("TurnLimits", field("assistantTurns", &S::assistant_turns, kDefaultAssistant),
                                 field("subagentTurns", &S::subagent_turns, kDefaultSubagent));
  }
  friend bool operator==(const TurnLimits&, const TurnLimits&) = default;
};

struct TaskLimits {
  static constexpr std::uint64_t kDefaultMaxConcurrent = 8;

  // The `maxConcurrent` member as stored; read it through `max_concurrent()`.
  std::uint64_t max_concurrent_tasks = kDefaultMaxConcurrent;

  // How many tasks run at the same time, kept within 1 to 32.
  std::uint64_t max_concurrent() const;

  static auto json_record() {
    using orvex_json::field;
    using S = TaskLimits;
    return orvex_json::record<S>("TaskLimits", field("maxConcurrent", &S::max_concurrent_tasks, kDefaultMaxConcurrent));
  }
  friend bool operator==(const TaskLimits&, const TaskLimits&) = default;
};

// The turn limits for the UI: the clamped caps, the bounds and the defaults.
orvex_json::Value describe(const TurnLimits& limits);

// Checks one turn value of a change: a whole number from 1 to 500, or the sentence saying why not.
std::expected<std::uint64_t, std::string> turns(std::string_view key, const orvex_json::Value& value);

// Applies { assistantTurns?, subagentTurns? } all or nothing; a sentence when it was refused.
std::expected<void, std::string> change(TurnLimits& limits, const orvex_json::Value& args);
// Applies { maxConcurrent }; a sentence when it was refused.
std::expected<void, std::string> change_tasks(TaskLimits& limits, const orvex_json::Value& args);

}  // namespace orvex_settings::turn_limits
