// Warming code mode up once, shortly after start-up, so that the first script does not pay for it:
// the `wm` bootstrap is transpiled and run into a snapshot (both kept for the life of the process)
// and one runtime is made from them and dropped.
#pragma once

#include <chrono>
#include <string_view>

namespace orvex_codemode_host::codemode::prewarm {

inline constexpr std::string_view kLogTarget = "orvex_codemode_host::codemode::prewarm";
// How long after the desktop's setup starts the warm-up runs.
inline constexpr std::chrono::milliseconds kDelay{1500};
// The thread's name (the kernel shows its first 15 bytes).
inline constexpr std::string_view kThreadName = "codemode-prewarm";

// Starts the thread that waits `kDelay`, warms up and logs "codemode: prewarmed in <ms>ms"; returns
// at once. A thread that cannot be started is no warm-up, nothing else.
void prewarm();

// The warm-up on the calling thread: fills the bootstrap cache and makes its snapshot (an error is
// left for the first run to answer), makes one runtime with only "wm_ext" from it and drops it (skipped when no runtime can be
// made, say without the process's engine), records the time as "codemode.prewarm" and answers it.
std::chrono::nanoseconds warm();

}  // namespace orvex_codemode_host::codemode::prewarm
