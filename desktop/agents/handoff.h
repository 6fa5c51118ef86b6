// Handing inbox mail to the packages that run coding agents.
//
// A message for an agent waits in the durable inbox under the agent's name or its package's id.
// `hand_to_package` gives one such event to the running package instance as an "agentMessage"
// notification: the delivery ledger decides whether it may go (or finds it held by a live
// handler), the event is claimed for the package's holder address "app:<id>" with the ledger's
// hand-over entry, the hold is recorded, and the answering agent now owes its asker a reply.
// `deliver_pending` hands a package's whole backlog over when it starts, is reloaded, or a due
// message comes back; `deliver_to_running` does so for every running agent package on each inbox
// sweep.
//
// Nothing is kept here: every call reads the host as it is. The functions block on the task
// database and run on a blocking worker or a plain thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/agents/env.h"
#include "libs/platform/json/value.h"

namespace orvex_agents {

// One address whose pending events a backlog delivery hands over, and the window they go to.
struct BacklogTarget {
  std::string address;
  std::optional<std::string> window{};
  friend bool operator==(const BacklogTarget&, const BacklogTarget&) = default;
};

// The holder address under which a package claims and holds mail: "app:" and its id.
std::string holder_of(std::string_view package_id);

// The "agentMessage" notification for the event as the ledger decided it ("firstDelivery", …).
orvex_json::Value agent_message(const orvex_json::Value& event, const std::optional<std::string>& window_id,
                                std::string_view disposition);

// Hands the event to the package's running instance (the one serving `window_id`, when given).
// True when the event was dealt with: its notification queued or, the instance's queue being
// closed, recorded as not handed; or found held by a live handler, whose claim is renewed. False
// when nothing was done: the event has no text id, nothing of the package runs, or the claim took
// nothing.
bool hand_to_package(env::AgentsHost& host, std::string_view package_id,
                     const std::optional<std::string>& window_id, const orvex_json::Value& event);

// The package's backlog: the events addressed to the package id (to its first agent window), then
// those of each of its agent windows. Answers how many `hand_to_package` dealt with; an address
// whose backlog cannot be read is reported on standard error and skipped.
std::size_t deliver_pending(env::AgentsHost& host, std::string_view package_id);

// `deliver_pending` of the package that serves `recipient` now (an agent's name, also one it bore
// before a rename, or a package id): the host's count.
std::size_t deliver_pending_to(env::AgentsHost& host, std::string_view recipient);

// `deliver_pending` of every installed agent package that runs somewhere: the sum.
std::size_t deliver_to_running(env::AgentsHost& host);

// Whether an installed package has exactly that id and declares an agent block.
bool package_accepting(env::AgentsHost& host, std::string_view address);

}  // namespace orvex_agents
