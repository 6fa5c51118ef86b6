// The coding agents' environment as the inbox and the delivery ledger reach it.
//
// The coding agents (agent windows, their names, health, awaiting replies and continuity) are a
// subsystem of their own; the inbox and the ledger use only the operations below. The desktop's
// core implements them; until the agents and packages are part of the program it answers that
// there are none (no agent resolves, nothing runs, nothing is owed), and tests use
// `orvex_testing::FakeInboxHost`.
//
// Every operation may be called from any thread and answers at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_agents {

// A coding agent running in a window.
struct Instance {
  std::string name;        // the address it answers to: its window's appId
  std::string agent;       // the agent value of its window, under which its package instance runs
  std::string package_id;  // the window's package
  std::string window_id;
  std::optional<std::string> role{};
  friend bool operator==(const Instance&, const Instance&) = default;
};

// A workspace of the settings, as the inbox needs it.
struct Workspace {
  std::string id;
  std::string name;
  std::optional<std::string> ticket{};  // the title of its active work item, when it has one
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

namespace env {

class AgentsHost : public virtual orvex_host::host::Host {
 public:
  // The clock every stamp, lease age and wait of the inbox and the ledger reads.
  virtual const orvex_clock::Clock& clock() = 0;

  // The manifests of the installed packages (each a JSON object with at least "id").
  virtual std::vector<orvex_json::Value> installed_apps() = 0;
  // Whether an instance of the package runs in any workspace.
  virtual bool running_anywhere(std::string_view package_id) = 0;
  // The workspace the window belongs to.
  virtual std::optional<std::string> workspace_of_window(std::string_view window_id) = 0;
  // The key of the running instance of the package that serves that scope (a workspace id, or the
  // id of a window that lies in no workspace), if one runs.
  virtual std::optional<std::string> instance_at(std::string_view package_id, std::string_view scope) = 0;
  // The health watch's status text of the agent window ("unreachable" among others), if watched.
  virtual std::optional<std::string> agent_health(std::string_view window_id) = 0;
  // The manifest of that package (a JSON object: "id", "commands", "ui", "agent", …), also when it
  // is not running.
  virtual std::optional<orvex_json::Value> manifest_for(std::string_view package_id) = 0;
  // The key of the running instance of the package that serves that window, if one does.
  virtual std::optional<std::string> instance_for_window(std::string_view package_id,
                                                         std::string_view window_id) = 0;
  // The ids of every window of the window registry, in registry order.
  virtual std::vector<std::string> window_ids() = 0;

  // The running agent that bears that name, or owns it as a former name.
  virtual std::optional<Instance> resolve(std::string_view address) = 0;
  // The workspace of the agent that sends as `sender` (by current or former name).
  virtual std::optional<std::string> sender_workspace(std::string_view sender) = 0;
  // The settings' active workspace id.
  virtual std::optional<std::string> active_workspace() = 0;
  // The settings' workspaces, in settings order.
  virtual std::vector<Workspace> workspace_list() = 0;
  // Every running agent instance: one per window that carries both a package id and an address.
  virtual std::vector<Instance> all_instances() = 0;

  // Hands a message meant for an agent to the package that serves it (in that window, when one is
  // named), recording the awaited reply and the continuity hand-over; true when handed.
  virtual orvex_engine::Task<bool> hand_to_package(std::string package_id, std::optional<std::string> window_id,
                                                   orvex_json::Value event) = 0;
  // Hands the agent's pending inbox backlog to it once something runs for its address.
  virtual void deliver_pending(std::string_view agent) = 0;
  // `deliver_pending` for every running agent.
  virtual void deliver_to_running() = 0;

  // The agent recorded as owing an answer on that inbox event.
  virtual std::optional<std::string> awaiting_is_owed(std::string_view event_id) = 0;
  // Forgets the awaiting-reply record tied to that event.
  virtual void awaiting_forget_event(std::string_view event_id) = 0;
  // Records in the agent's continuity that the mail it was serving settled.
  virtual void continuity_settled(std::string_view agent, const orvex_json::Value& event) = 0;

  // ---- what the agents know of each agent, as the global view reads it ----
  // How long an agent whose last activity was stamped `at` (RFC 3339) has been silent by `now`;
  // none without a stamp.
  virtual std::optional<std::chrono::milliseconds> steering_silent_for(const std::optional<std::string>& at,
                                                                       orvex_clock::WallTime now) = 0;
  // The steering assessment {"state", "safeToSteer", "next", "advice"} of an agent from its process
  // state, turn state, session object (if any) and silence.
  virtual orvex_json::Value steering_assess(std::string_view process, std::string_view turn,
                                            const std::optional<orvex_json::Value>& session,
                                            std::optional<std::chrono::milliseconds> silence) = 0;
  // Records text typed straight into an agent for steering and continuity; the record's id, or
  // none when it could not be recorded.
  virtual std::optional<std::string> steering_record_direct_input(std::string_view from, std::string_view address,
                                                                  std::string_view window_id, std::string_view text,
                                                                  std::string_view source) = 0;
  // The agent's status card as of `at_ms` (milliseconds since the Unix epoch), as JSON.
  virtual orvex_json::Value card_status(std::string_view address, std::string_view window_id,
                                        std::string_view steer_state, std::uint64_t at_ms) = 0;
  // The summary {"total", "running", "waiting", "blocked", "idle", "topBlockers", "say"} of the
  // agents' (address, status card) pairs.
  virtual orvex_json::Value summarize(const std::vector<std::pair<std::string, orvex_json::Value>>& cards) = 0;
  // The health record of the agent window, as JSON.
  virtual orvex_json::Value health_of(std::string_view window_id) = 0;
  // What the agent owes, as JSON, or none.
  virtual std::optional<orvex_json::Value> owed(std::string_view address) = 0;
  // Checks that the agent is the one the caller expects ("ticket", "workspaceId", "windowId",
  // "role"): no value without an expectation or with one that names none of its keys; else the
  // routing object, or "wrong_recipient" / "ambiguous".
  virtual std::expected<std::optional<orvex_json::Value>, orvex_wm_types::error::ApiError> routing_justify(
      std::string_view address, const std::optional<orvex_json::Value>& expect) = 0;

  // The inbox's lease renewal for a handler: whether the lease was renewed.
  virtual bool inbox_renew(std::string_view handler, std::string_view event_id) = 0;
  // The inbox's settlement without a holder check: the settled event, or the inbox's error.
  virtual std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> inbox_settle(
      std::string_view event_id, std::string_view state, std::optional<std::string> outcome,
      std::optional<std::string> reason) = 0;
};

}  // namespace env

// Whether the address is one of the workbench's own mailboxes ("console", "system", or a task's
// "task:…"), which read their own mail and are never handed over to an agent window.
inline bool internal_address(std::string_view address) noexcept {
  return address == "console" || address == "system" || address.starts_with("task:");
}

// Whether the two names denote one party: equal texts, or `other` resolves to a running agent
// whose agent value is `name`.
inline bool same_party(env::AgentsHost& host, std::string_view name, std::string_view other) {
  if (name == other) return true;
  const std::optional<Instance> resolved = host.resolve(other);
  return resolved && resolved->agent == name;
}

}  // namespace orvex_agents
