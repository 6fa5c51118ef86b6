// How many workers a process's engine runs.
#pragma once

#include <cstddef>

namespace orvex_engine {

// The workers of a process's engine (the program's, and those of the servers the command-port
// benches compare it with). Workers run task steps only, never blocking work, and the one
// io_context wakes an idle worker for each handler it queues: past two, every further worker adds
// hand-offs between threads and wake-ups (on a busy machine, waits for a CPU) to a request's steps
// rather than throughput. On a loaded 15-core machine the command port's 99th percentile under
// eight clients fell from 4-8 ms with 15 workers to under 1 ms with 2, its rate up by half.
inline constexpr std::size_t kProcessWorkers = 2;

}  // namespace orvex_engine
