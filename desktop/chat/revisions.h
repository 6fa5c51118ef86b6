// The revision stamps of the conversation: one per absolute message index, so that a reader of
// the history can ask only for what changed since it last looked.
//
// A revision stamp is wall-clock time in milliseconds since the Unix epoch, forced strictly
// greater than the stamp before it: every bump takes the greater of the previous stamp plus one
// and the clock's time, so stamps keep increasing while the clock stands still or steps back.
// `Revs` is plain data; the chat guards it with its own lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "libs/platform/clock/clock.h"

namespace orvex_chat::chat::revisions {

// An index that names no message ("all ones"): calls that belong to no message yet carry it.
inline constexpr std::uint64_t kNoIndex = ~std::uint64_t{0};

// The clock's wall time in milliseconds since the Unix epoch; 0 when it reads earlier.
std::uint64_t wall_ms(const orvex_clock::Clock& clock);
// The same in whole seconds, as a signed number; 0 when it reads earlier than the epoch.
std::int64_t wall_seconds(const orvex_clock::Clock& clock);

struct Revs {
  std::vector<std::uint64_t> per_message;  // the stamp of each absolute message index
  std::uint64_t latest = 0;                // the newest stamp handed out
  std::uint64_t reset_at = 0;              // the stamp of the last reset

  // `latest` and `reset_at` at `now_ms`, no message stamps.
  static Revs starting(std::uint64_t now_ms);

  // Moves `latest` on to the greater of `latest` + 1 and `now_ms`, and answers it.
  std::uint64_t bump(std::uint64_t now_ms);

  // Bumps once, then gives each index the new stamp, growing `per_message` (new entries also
  // take the new stamp) to reach it. `kNoIndex` is skipped.
  void touch(std::uint64_t now_ms, std::uint64_t index);
  void touch(std::uint64_t now_ms, std::span<const std::uint64_t> indices);
  void touch(std::uint64_t now_ms, std::uint64_t index, std::span<const std::uint64_t> more);

  // Bumps, sets `reset_at` to the new stamp and makes `per_message` `n` entries that all hold it.
  void reset(std::uint64_t now_ms, std::uint64_t n);

  friend bool operator==(const Revs&, const Revs&) = default;

 private:
  void set(std::uint64_t index);
};

}  // namespace orvex_chat::chat::revisions
