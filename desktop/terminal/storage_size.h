// Sizes of file trees for the storage guard: the apparent size of a tree within a deadline, the
// size format of every message, and whether anything in a tree changed after a given time.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "libs/platform/clock/clock.h"

namespace orvex_terminal::storage::size {

struct Measured {
  std::uint64_t bytes = 0;
  bool cut_short = false;  // the deadline passed before the walk ended: `bytes` is a lower bound
  friend bool operator==(const Measured&, const Measured&) = default;
};

// The sum of two sizes, the largest count when it would overflow.
inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The apparent size of the tree at `path`, links counted as themselves and never followed; the
// deadline is read on `clock`.
Measured measure(const std::string& path, std::optional<orvex_clock::SteadyTime> deadline,
                 const orvex_clock::Clock& clock);
// The size for people: "512 B", "1.5 KB", "250 GB" (powers of 1,024).
std::string human(std::uint64_t bytes);
// True when anything in the tree was modified after `since`, and whenever that cannot be
// established within `budget`.
bool touched_since(const std::string& path, orvex_clock::WallTime since, std::chrono::steady_clock::duration budget,
                   const orvex_clock::Clock& clock);
// True when the file's modification time is after `since`, or is unavailable.
bool newer(const struct stat& metadata, orvex_clock::WallTime since);

}  // namespace orvex_terminal::storage::size
