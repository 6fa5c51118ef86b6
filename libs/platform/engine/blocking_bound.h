// How many blocking calls an engine runs side by side.
#pragma once

#include <cstddef>

namespace orvex_engine {

class Engine;

// The most threads the engine's blocking pool may have at once (its `max_blocking_threads`, never
// below its `blocking_threads`): the most blocking calls that run side by side, beyond which calls
// wait for a thread to come free.
std::size_t blocking_bound(const Engine& engine) noexcept;

}  // namespace orvex_engine
