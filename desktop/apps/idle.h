// The idle reaper: one background task that every minute stops the instances nothing needs any
// more (no window open in their workspace, no terminal, socket, browser view, pending request or
// op in flight, nothing sent to them for ten minutes). Some kinds of package are never reaped. A
// reaped instance starts again on the next request like any other.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/apps/env.h"
#include "desktop/apps/running.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_apps::idle {

inline constexpr std::chrono::seconds kPeriod{60};
inline constexpr std::chrono::seconds kQuiet{600};
inline constexpr std::string_view kLogTarget = "orvex_apps::idle";

// Spawns the reaper loop on the calling thread's engine (else the process's) for the rest of the
// program: every 60 s of `clock`, `reap_once` with ten quiet minutes. The loop holds `env`.
void reap_forever(std::shared_ptr<env::AppsEnv> env, std::shared_ptr<const orvex_clock::Clock> clock);
// One pass: every candidate checked again, removed only while the key still holds that same
// instance, sent "stop" (3 s), ended, its terminals released and delivery told; one info line
// each. The keys reaped.
orvex_engine::Task<std::vector<std::string>> reap_once(env::AppsEnv& env, std::chrono::nanoseconds quiet);
// The (key, instance) pairs of a registry snapshot that `keep_reason` lets go.
std::vector<std::pair<std::string, std::shared_ptr<running::RunningApp>>> idle_instances(
    env::AppsEnv& env, std::chrono::nanoseconds quiet);
// Why the instance stays ("a global package", "a window is open", "used 540s ago", ...), or none
// when it may be reaped.
std::optional<std::string> keep_reason(env::AppsEnv& env, const running::RunningApp& instance,
                                       std::chrono::nanoseconds quiet);

}  // namespace orvex_apps::idle
