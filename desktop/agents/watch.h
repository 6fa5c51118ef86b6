// The health watch: one background task that, every 10 seconds for the life of the core, reads the
// agent inventory, judges each agent window's health, records and logs each change, publishes it
// to the window, forgets the windows that are gone, and then runs the agents' housekeeping: the
// status-card sweep and refresh, the sweep of owed replies and the alert round.
//
// The task holds the host only while a round runs, so it never keeps the core alive, and it ends
// at the core's clean-up (`stop_watch`) or when the core is gone.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/agents/health.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"

namespace orvex_agents::health {

// The wait before each round.
inline constexpr std::chrono::seconds kWatchEvery{10};

// Starts the loop on the engine and returns at once; the first round runs 10 s from now. The loop
// sleeps on `clock` (the host's own, shared so that it outlives a core that goes first).
void watch_forever(std::shared_ptr<env::AgentsHost> host, std::shared_ptr<const orvex_clock::Clock> clock);
// One round: what it published, as (window id, health) pairs; nothing when the inventory failed.
orvex_engine::Task<std::vector<std::pair<std::string, Health>>> watch_once(std::shared_ptr<env::AgentsHost> host);
// Ends the loop: it wakes no more rounds after this.
void stop_watch(env::AgentsHost& host);

}  // namespace orvex_agents::health
