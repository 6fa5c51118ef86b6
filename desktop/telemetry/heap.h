// How the process's allocator gives memory back, set once at start-up on the main thread, before
// the engine's threads exist.
#pragma once

#include <cstddef>

namespace orvex_telemetry::heap {

// Blocks of this size and more are mapped apart, so that freeing one gives it back at once.
inline constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

// Fixes glibc's mapping threshold at kMappedFrom (and with it its trim threshold at its default).
// Left to itself glibc raises the mapping threshold to the largest mapped block freed so far (up
// to 32 MiB) and the trim threshold to twice that: after a burst of large texts (answers and
// events queued for clients that did not read them, on many threads) every arena serves such
// blocks from its heap and keeps up to twice their size when they are freed, which malloc_trim
// does not give back either. The outcome is logged.
void give_back_large_blocks();

}  // namespace orvex_telemetry::heap
