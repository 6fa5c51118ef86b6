// Command timing: every command the dispatcher handles is timed under "cmd." and its name.
//
//   const auto timer = orvex_telemetry::perf::CommandTimer::start(command);
//   ... handle the command ...
//   // the sample is recorded when `timer` goes away, whatever the outcome
//
// Operation names of commands come from a map built once from the program's list of command
// names (`hooks::COMMAND_NAMES`), so a caller can never create new operation names through a
// command name: every name the program does not list, and every command timed before the list
// exists, shares the fallback ("cmd.(unlisted)", "wm.(unlisted)").
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <unordered_map>

#include "desktop/telemetry/inflight.h"

namespace orvex_telemetry::perf {

// A map from command name to operation name, built once on first use after the command names
// are known. The texts it gives out live as long as the map.
class KeyMap {
 public:
  KeyMap() = default;
  KeyMap(const KeyMap&) = delete;
  KeyMap& operator=(const KeyMap&) = delete;
  ~KeyMap();

 private:
  friend std::string_view listed_key(KeyMap& keys, std::string_view prefix, std::string_view fallback,
                                     std::string_view name);
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
  std::atomic<const Map*> built_{nullptr};
};

// The operation name of a command: the prefix and the name when the program lists the name,
// else `fallback` (a text that lives as long as the process). Until the command names are
// known the fallback is answered and the map stays unbuilt.
std::string_view listed_key(KeyMap& keys, std::string_view prefix, std::string_view fallback, std::string_view name);

// "cmd." and a listed command name, or "cmd.(unlisted)"; lives as long as the process.
std::string_view command_key(std::string_view command);
// "wm." and a listed command name, or "wm.(unlisted)": the span name of a command called from a
// package or a code-mode script; lives as long as the process.
std::string_view wm_span_name(std::string_view command);

// Times one command from `start` until it goes away, when the duration is recorded under the
// command's operation name in the process-wide recorder. The command is listed in flight
// meanwhile.
class CommandTimer {
 public:
  static CommandTimer start(std::string_view command);

  CommandTimer(CommandTimer&& other) noexcept;
  CommandTimer& operator=(CommandTimer&&) = delete;
  CommandTimer(const CommandTimer&) = delete;
  CommandTimer& operator=(const CommandTimer&) = delete;
  ~CommandTimer();

  // The operation name the command is timed under.
  std::string_view key() const noexcept { return key_; }

 private:
  CommandTimer(std::string_view key, inflight::InFlight in_flight) noexcept;

  std::string_view key_;  // empty once moved from
  inflight::InFlight in_flight_;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace orvex_telemetry::perf
