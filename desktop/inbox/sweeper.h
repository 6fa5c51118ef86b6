// The inbox sweeper: a background loop that every 15 seconds keeps the inbox moving. It renews the
// leases of deliveries still being worked on, releases leases whose holders vanished, brings back
// deferred mail that came due, hands pending mail to the running coding agents, tells the console
// of delivery breaches, recounts the assistant's waiting mail and starts package agents for the
// messages that wait for them.
#pragma once

#include <chrono>
#include <memory>

#include "desktop/inbox/env.h"

namespace orvex_inbox::wake {

// Time between two sweeps; the first runs this long after the sweeper starts.
inline constexpr std::chrono::seconds kSweepEvery{15};

// Starts the sweeper on the engine, for the life of the process (nothing without an engine).
// Called once at start-up, after the inbox's start-up housekeeping.
void sweep_forever(std::shared_ptr<env::InboxHost> host);

// One pass of the inbox's housekeeping; each step logs what it did when it did something, and a
// store error in one step is logged and the pass goes on. Nothing without a task store. Blocks on
// the store: engine tasks run it with orvex_engine::blocking.
void sweep_once(env::InboxHost& host);

}  // namespace orvex_inbox::wake
