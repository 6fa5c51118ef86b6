// Which runtime the calling thread belongs to, counting its blocking pool: where work that may
// start tasks (a command run on the blocking pool) finds its engine.
#pragma once

namespace orvex_engine {

class Engine;

// The engine whose worker or blocking-pool thread runs the calling thread, or null.
Engine* runtime_of_thread() noexcept;

}  // namespace orvex_engine
