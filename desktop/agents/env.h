// The coding agents' environment: everything the agents (and the inbox and the delivery ledger
// built on them) reach of the rest of the workbench.
//
// The desktop's core implements it: the window registry, the package lifecycle's running
// instances (each handed out as a `RunningAgent`), the inbox, the terminals, the consent brokers.
// Tests use `orvex_testing::FakeInboxHost`.
//
// Every operation may be called from any thread and answers at once; `wake_for` and `inventory`
// hand back tasks that own what they need.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/agents/state.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/window.h"
#include "desktop/wm-types/manifest.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/post.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_agents {

// A coding agent running in a window: a plain value copied out of the window registry.
struct Instance {
  std::string name;        // the address it answers to: the window's agent name
  std::string agent;       // the agent name again, as the window record holds it
  std::string package_id;  // the package that runs in the window (the record's appId)
  std::string window_id;
  std::optional<std::string> role{};
  std::optional<std::string> tab_id{};   // the window's own id when it is hosted as a tab
  std::optional<std::string> host_id{};  // the window record's host
  friend bool operator==(const Instance&, const Instance&) = default;
};

// Where a package instance is looked for: the one serving a workspace, or a window.
struct At {
  struct Workspace {
    std::string id;
    friend bool operator==(const Workspace&, const Workspace&) = default;
  };
  struct Window {
    std::string id;
    friend bool operator==(const Window&, const Window&) = default;
  };
  std::variant<Workspace, Window> place;
  friend bool operator==(const At&, const At&) = default;
};

// The delivery ledger's answer for a hand-over (`delivery_decide`): go ahead and record it under the
// named disposition ("firstDelivery" … "recorded"), or the JSON of the hold that already keeps the
// message.
struct Decision {
  struct Disposition {
    std::string name;
    friend bool operator==(const Disposition&, const Disposition&) = default;
  };
  struct Hold {
    orvex_json::Value held;
    friend bool operator==(const Hold&, const Hold&) = default;
  };
  std::variant<Disposition, Hold> answer;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// The relay budgets' answer for a send they pass: the hops an answer gets (its parent's minus 1,
// when the parent is known), and the question a send without `replyTo` counts toward (when a
// package instance that owes an answer sends it).
struct Budget {
  std::optional<std::int64_t> hops{};
  std::optional<std::string> thread{};
  friend bool operator==(const Budget&, const Budget&) = default;
};

// What waking the recipient of a posted event came to: it has the event, it is being started for
// it, or it could not be started (with why).
struct WakeOutcome {
  enum class Kind : std::uint8_t { Has, Starting, Failed };
  Kind kind = Kind::Has;
  std::string reason{};  // with Failed
  friend bool operator==(const WakeOutcome&, const WakeOutcome&) = default;
};

// A permission request waiting for the person, as the agents see it.
struct PermissionRequest {
  std::optional<std::string> window_id;  // the window it was raised for
  std::string requester;                 // the address of whoever asks
  friend bool operator==(const PermissionRequest&, const PermissionRequest&) = default;
};

// A workspace of the settings, as the inbox needs it.
struct Workspace {
  std::string id;
  std::string name;
  std::optional<std::string> ticket{};  // the title of its active work item, when it has one
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

namespace env {

using Windows = std::vector<orvex_desktop_model::WindowInfo>;

// One running package instance that serves agent windows.
class RunningAgent {
 public:
  virtual ~RunningAgent() = default;
  // The manifest the instance was started from.
  virtual const orvex_wm_types::manifest::AppManifest& manifest() const = 0;
  // Queues the named notification with its payload for the instance, without waiting for an
  // answer; true when it was queued.
  virtual bool notify(std::string_view kind, orvex_json::Value payload) = 0;
  // The id of the instance's current run: "run-" and its number.
  virtual std::string run() const = 0;
};

class AgentsHost : public virtual orvex_host::host::Host {
 public:
  // ---- the agents' own environment ----
  // The agents' state: the same object for the whole process.
  virtual AgentsState& agent_state() = 0;
  // A shared reference to this host, which tasks that outlive the call may keep (null while the
  // host is being torn down).
  virtual std::shared_ptr<AgentsHost> agents_arc() = 0;
  // Calls `fn` once, at once, with the registry's window records in registry order, under the
  // registry's lock: `fn` copies out what it needs and never calls back into the registry.
  virtual void with_windows(const std::function<void(const Windows&)>& fn) = 0;
  // The same with the records open for change; the changes are kept.
  virtual void with_windows_mut(const std::function<void(Windows&)>& fn) = 0;
  // The changed window records pushed to the UI.
  virtual void push_state() = 0;
  // The package's default running instance, or null.
  virtual std::shared_ptr<RunningAgent> instance_for(std::string_view package_id) = 0;
  // The running instance of the package for that workspace, or for that window; null when none.
  virtual std::shared_ptr<RunningAgent> instance_at(std::string_view package_id, const At& at) = 0;

  // ---- the inbox ----
  // Posts as `sender`: the stored event, or the inbox's error. `thread` is the question a message
  // that answers none counts toward (the thread budget's), when there is one.
  virtual std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> inbox_post(
      std::string_view sender, const orvex_wm_types::post::PostArgs& args,
      const std::optional<std::string>& thread) = 0;
  // The inbox event with that id: "not_found" when there is none, else the inbox's error.
  virtual std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> inbox_get(std::string_view event_id) = 0;
  // Moves the open events of the old address to the new one: how many moved.
  virtual std::expected<std::uint64_t, orvex_wm_types::error::ApiError> inbox_readdress(std::string_view from,
                                                                                        std::string_view to) = 0;
  // The events waiting to be handed to that agent.
  virtual std::expected<std::vector<orvex_json::Value>, orvex_wm_types::error::ApiError> inbox_pending_for_delivery(
      std::string_view agent) = 0;

  // Wakes the recipient of a posted inbox event. The task owns what it needs.
  virtual orvex_engine::Task<WakeOutcome> wake_for(orvex_json::Value event) = 0;
  // The global agent inventory for the inventory arguments (a JSON object; anything else counts as
  // none). The task owns what it needs.
  virtual orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> inventory(
      orvex_json::Value args) = 0;
  // The delivery status of the message, as `caller` may see it; "not_found" once the event is no
  // longer held.
  virtual std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> message_status(
      const orvex_wm_types::caller::Caller& caller, std::string_view event_id) = 0;

  // ---- the delivery ledger's questions of a hand-over ----
  // Whether the event may be handed to the package run `asking_run`, or the hold that keeps it.
  virtual Decision delivery_decide(const orvex_json::Value& event, std::string_view asking_run) = 0;
  // Records a hand-over refused because `held` (the hold's JSON, as `delivery_decide` gave it)
  // keeps the message.
  virtual void delivery_suppressed(const orvex_json::Value& event, std::string_view handler, std::string_view run,
                                   const std::optional<std::string>& window, const orvex_json::Value& held) = 0;
  // Claims the event for `handler` and records the hand-over under the named disposition in one
  // store call: the claim's JSON, JSON null when nothing was claimed, or the store's error.
  virtual std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> delivery_claim(
      const orvex_json::Value& event, std::string_view handler, std::string_view event_id, std::string_view run,
      const std::optional<std::string>& window, std::string_view disposition) = 0;
  // The holder's run now holds the message: later decisions for other runs answer a hold.
  virtual void delivery_hold(const orvex_json::Value& event, std::string_view holder, std::string_view run,
                             const std::optional<std::string>& window) = 0;

  // The hop and thread budgets of a send from `sender` to `recipient`: what it may be posted with,
  // or the refusal (its text parked in the console's mailbox).
  virtual std::expected<Budget, orvex_wm_types::error::ApiError> relay_budget(
      std::string_view sender, std::string_view recipient, const orvex_wm_types::args::agents::SendArgs& args,
      bool package_instance) = 0;

  // ---- terminals, consent and diagnostics ----
  // How long text typed into that terminal session has waited unread; none when nothing waits or
  // the session is unknown.
  virtual std::optional<std::chrono::nanoseconds> pty_input_waiting(std::string_view session_id) = 0;
  // The permission requests waiting for the person.
  virtual std::vector<PermissionRequest> permission_requests() = 0;
  // The question cards waiting for the person, as JSON objects (one raised for a window carries its
  // "windowId").
  virtual std::vector<orvex_json::Value> pending_asks() = 0;
  // Keeps a mail that failed in the message-delivery records.
  virtual void record_mail_failed(std::string_view event_id, std::string_view sender, std::string_view recipient,
                                  std::string_view outcome, std::string_view reason, std::uint64_t attempts) = 0;
  // Keeps an agent window's health change in the health timeline.
  virtual void record_agent_health(std::string_view window_id, std::string_view address,
                                   const std::optional<std::string>& previous, std::string_view state,
                                   std::string_view reason) = 0;

  // ---- what the inbox and the delivery ledger use ----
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
  // Hands the pending inbox backlog of the package and of its agent windows to its running
  // instance: how many events were dealt with.
  virtual std::size_t deliver_pending(std::string_view package_id) = 0;
  // `deliver_pending` for every running agent package: the sum.
  virtual std::size_t deliver_to_running() = 0;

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
  // The settings an agent program needs to reach the workbench's MCP server, for that package's
  // agent of that name (JSON null when the server gives none).
  virtual orvex_json::Value mcp_for_agent(std::string_view package_id, std::string_view agent) = 0;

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
// whose package is `name` (a package and the agent it runs are one party) or whose own name is
// `name` (`other` is another spelling or a former name of it).
inline bool same_party(env::AgentsHost& host, std::string_view name, std::string_view other) {
  if (name == other) return true;
  const std::optional<Instance> resolved = host.resolve(other);
  return resolved && (resolved->package_id == name || resolved->agent == name);
}

}  // namespace orvex_agents
