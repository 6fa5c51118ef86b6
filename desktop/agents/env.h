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

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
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

  // The inbox's lease renewal for a handler: whether the lease was renewed.
  virtual bool inbox_renew(std::string_view handler, std::string_view event_id) = 0;
  // The inbox's settlement without a holder check: the settled event, or the inbox's error.
  virtual std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> inbox_settle(
      std::string_view event_id, std::string_view state, std::optional<std::string> outcome,
      std::optional<std::string> reason) = 0;
};

}  // namespace env

// Whether the two names denote one party: equal texts, or `other` resolves to a running agent
// whose agent value is `name`.
inline bool same_party(env::AgentsHost& host, std::string_view name, std::string_view other) {
  if (name == other) return true;
  const std::optional<Instance> resolved = host.resolve(other);
  return resolved && resolved->agent == name;
}

}  // namespace orvex_agents
