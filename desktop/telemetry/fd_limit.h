// The open-file limit, raised once at start-up on the main thread, before the engine's threads
// exist.
#pragma once

#include <sys/resource.h>

namespace orvex_telemetry::fd_limit {

// The soft limit on open files wanted (never above the hard limit).
inline constexpr rlim_t kTarget = 10240;

// Raises the soft RLIMIT_NOFILE to the smaller of the hard limit and kTarget; never lowers it.
// Every outcome is logged.
void raise();

}  // namespace orvex_telemetry::fd_limit
