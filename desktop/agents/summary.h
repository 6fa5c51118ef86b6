// Two texts about the agents for readers who have no other view of them.
//
// The summary line says in one sentence how many agents run, wait on one another, are blocked or
// sit idle, and names the (at most three) blocked agents that matter most with whom each holds up;
// the agent inventory reports it. The roster is the opening text a coding agent gets when its
// package window opens: who it is, its role, whom it can reach and how to talk to them.
//
//   summary::Summary line = summary::summarize({{"fox", status}});   // line.text
//   std::string text = roster::roster_for(host, "fox");
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/shared/model/agent_status.h"
#include "libs/platform/json/value.h"

namespace orvex_agents::env {
class AgentsHost;
}

namespace orvex_agents::summary {

// One blocked agent named in the line.
struct Blocker {
  std::string name;
  std::string label;
  std::string blocker;                  // why it is blocked; empty when the status gives no reason
  std::vector<std::string> holding_up;  // the agents waiting on it, in input order
  std::optional<std::string> next;
  friend bool operator==(const Blocker&, const Blocker&) = default;
};

struct Summary {
  std::vector<Blocker> blockers;  // the first three, most important first
  std::string text;
  std::size_t total = 0;
  std::size_t running = 0;
  std::size_t waiting = 0;  // waiting on another agent
  std::size_t blocked = 0;  // all of them, also those beyond the first three
  std::size_t idle = 0;
  friend bool operator==(const Summary&, const Summary&) = default;
};

using Named = std::pair<std::string, orvex_desktop_model::agent_status::Status>;

Summary summarize(const std::vector<Named>& statuses);

// The summary as the inventory reports it: {"total", "running", "waiting", "blocked", "idle",
// "topBlockers": [{"name", "label", "blocker", "holdingUp", "next" (left out when none)}], "say"}.
orvex_json::Value to_json(const Summary& summary);

// A status read back from its JSON object ("state", "label", "reason", "next", "waitingOn"); what
// is missing or of another type stays at its default (idle, no label).
orvex_desktop_model::agent_status::Status status_from_value(const orvex_json::Value& value);

// `summarize` over the agents' status objects, as JSON.
orvex_json::Value summarize_values(const std::vector<std::pair<std::string, orvex_json::Value>>& statuses);

}  // namespace orvex_agents::summary

namespace orvex_agents::roster {

// The opening text for the agent `name`: the others it can reach (from the agents list), its role
// when its own row has one, and how to talk to them.
std::string roster_for(env::AgentsHost& host, std::string_view name);

// The same from the agents list's rows (an array of objects; anything else counts as none).
std::string roster_of(const orvex_json::Value& rows, std::string_view name);

}  // namespace orvex_agents::roster
