#include "desktop/settings/turn_limits.h"

#include <algorithm>
#include <optional>

#include "libs/platform/json/write.h"

namespace orvex_settings::turn_limits {
namespace {

// A whole number from `min` to `max`, or the sentence naming the key, the bounds and the value.
std::expected<std::uint64_t, std::string> whole_number(std::string_view key, const orvex_json::Value& value,
                                                       std::string_view unit, std::uint64_t min, std::uint64_t max) {
  if (auto n = value.is_number() ? value.to_u64() : std::nullopt; n && *n >= min && *n <= max) return *n;
  return std::unexpected(std::string(key) + " must be a whole number of " + std::string(unit) + " from " +
                         std::to_string(min) + " to " + std::to_string(max) + "; " + orvex_json::to_string(value) +
                         " was not saved");
}

std::string json_quoted(std::string_view key) {
  std::string out;
  orvex_json::write_string(out, key);
  return out;
}

}  // namespace

std::uint64_t TurnLimits::assistant() const { return std::clamp(assistant_turns, kMinTurns, kMaxTurns); }
std::uint64_t TurnLimits::subagent() const { return std::clamp(subagent_turns, kMinTurns, kMaxTurns); }

std::uint64_t TaskLimits::max_concurrent() const {
  return std::clamp(max_concurrent_tasks, kMinConcurrent, kMaxConcurrent);
}

orvex_json::Value describe(const TurnLimits& limits) {
  return orvex_json::Object{
      {"assistantTurns", limits.assistant()},
      {"subagentTurns", limits.subagent()},
      {"min", kMinTurns},
      {"max", kMaxTurns},
      {"defaults", orvex_json::Object{{"assistantTurns", TurnLimits::kDefaultAssistant},
                                      {"subagentTurns", TurnLimits::kDefaultSubagent}}},
  };
}

std::expected<std::uint64_t, std::string> turns(std::string_view key, const orvex_json::Value& value) {
  return whole_number(key, value, "turns", kMinTurns, kMaxTurns);
}

std::expected<void, std::string> change(TurnLimits& limits, const orvex_json::Value& args) {
  const orvex_json::Object* fields = args.if_object();
  if (!fields) return std::unexpected(std::string("expected { assistantTurns?, subagentTurns? }"));
  // Every key is checked before anything is stored, so a refusal changes nothing.
  TurnLimits next = limits;
  for (const auto& [key, value] : *fields) {
    std::uint64_t* target = key == "assistantTurns" ? &next.assistant_turns
                            : key == "subagentTurns" ? &next.subagent_turns
                                                     : nullptr;
    if (!target)
      return std::unexpected(json_quoted(key) + " is not a turn limit; use assistantTurns or subagentTurns");
    auto n = turns(key, value);
    if (!n) return std::unexpected(std::move(n.error()));
    *target = *n;
  }
  limits = next;
  return {};
}

std::expected<void, std::string> change_tasks(TaskLimits& limits, const orvex_json::Value& args) {
  const orvex_json::Object* fields = args.if_object();
  if (!fields) return std::unexpected(std::string("expected { maxConcurrent }"));
  TaskLimits next = limits;
  for (const auto& [key, value] : *fields) {
    if (key != "maxConcurrent") return std::unexpected(json_quoted(key) + " is not a task limit; use maxConcurrent");
    auto n = whole_number(key, value, "tasks", kMinConcurrent, kMaxConcurrent);
    if (!n) return std::unexpected(std::move(n.error()));
    next.max_concurrent_tasks = *n;
  }
  limits = next;
  return {};
}

}  // namespace orvex_settings::turn_limits
