// Who may synthesise with a one-at-a-time voice: every queued line holds a place (its ticket) until
// its synthesis stream has ended, and a line waits for the voice until no smaller ticket holds a
// place. The places are process-wide, like the tickets.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_voice_call::playback::engine {

// The smallest ticket holding a place.
std::optional<std::uint64_t> earliest();

// One ticket's place; giving it up (`give_up`, or destruction) removes it once and wakes every
// line waiting for the voice.
class Place {
 public:
  static Place take(std::uint64_t ticket);
  Place(Place&& other) noexcept : ticket_(std::exchange(other.ticket_, std::nullopt)) {}
  Place& operator=(Place&&) = delete;
  Place(const Place&) = delete;
  ~Place() { give_up(); }

  void give_up() noexcept;
  bool held() const noexcept { return ticket_.has_value(); }

  // Returns once no smaller ticket holds a place, or once the earliest ticket has not changed for
  // `limit` (looking again every `interval` of `clock`, and at every place given up).
  orvex_engine::Task<void> first_within(const orvex_clock::Clock& clock, std::chrono::milliseconds interval,
                                        std::chrono::milliseconds limit) const;

 private:
  explicit Place(std::uint64_t ticket) : ticket_(ticket) {}
  std::optional<std::uint64_t> ticket_;
};

}  // namespace orvex_voice_call::playback::engine
