#include "desktop/telemetry/perf_command.h"

#include <memory>
#include <utility>
#include <vector>

#include "desktop/telemetry/hooks.h"
#include "desktop/telemetry/perf_recorder.h"

namespace orvex_telemetry::perf {

KeyMap::~KeyMap() { delete built_.load(std::memory_order_acquire); }

std::string_view listed_key(KeyMap& keys, std::string_view prefix, std::string_view fallback, std::string_view name) {
  const KeyMap::Map* map = keys.built_.load(std::memory_order_acquire);
  if (map == nullptr) {
    const std::vector<std::string> names = hooks::command_names();
    if (names.empty()) return fallback;
    auto made = std::make_unique<KeyMap::Map>();
    made->reserve(names.size());
    for (const std::string& command : names) {
      std::string key;
      key.reserve(prefix.size() + command.size());
      key.append(prefix).append(command);
      made->try_emplace(command, std::move(key));
    }
    // When two threads build at once, the first map stays and the other is dropped.
    const KeyMap::Map* expected = nullptr;
    if (keys.built_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
      map = made.release();
    } else {
      map = expected;
    }
  }
  const auto it = map->find(name);
  return it == map->end() ? fallback : std::string_view(it->second);
}

namespace {

KeyMap& command_keys() {
  static KeyMap* const keys = new KeyMap();  // its texts live as long as the process
  return *keys;
}

KeyMap& wm_span_keys() {
  static KeyMap* const keys = new KeyMap();
  return *keys;
}

}  // namespace

std::string_view command_key(std::string_view command) {
  return listed_key(command_keys(), "cmd.", "cmd.(unlisted)", command);
}

std::string_view wm_span_name(std::string_view command) {
  return listed_key(wm_span_keys(), "wm.", "wm.(unlisted)", command);
}

CommandTimer::CommandTimer(std::string_view key, inflight::InFlight in_flight) noexcept
    : key_(key), in_flight_(std::move(in_flight)), started_(std::chrono::steady_clock::now()) {}

CommandTimer CommandTimer::start(std::string_view command) {
  const std::string_view key = command_key(command);
  return CommandTimer(key, inflight::enter(key));
}

CommandTimer::CommandTimer(CommandTimer&& other) noexcept
    : key_(std::exchange(other.key_, std::string_view())),
      in_flight_(std::move(other.in_flight_)),
      started_(other.started_) {}

CommandTimer::~CommandTimer() {
  if (key_.empty()) return;
  try {
    record(key_, std::chrono::steady_clock::now() - started_);
  } catch (...) {
    // Timing never fails the command it times.
  }
  // The in-flight entry leaves after the sample is recorded.
}

}  // namespace orvex_telemetry::perf
