// A host for the inbox's and the delivery ledger's tests: the fake host's body plus every
// operation of `InboxHost` and `DeliveryHost`, answering what the test set and recording what the
// inbox asked of it.
//
//   orvex_testing::TempDir dir;
//   auto host = orvex_testing::FakeInboxHost::make();
//   host->open_store(dir.path() / "tasks.db");          // a real task database
//   host->add_instance({.name = "claude/fox", .agent = "fox", .package_id = "claude", .window_id = "w1"},
//                      "ws1");
//   auto posted = orvex_inbox::inbox::post(*host, "console", args);
//
// The clock is a manual clock starting at 2026-01-01T00:00:00Z (the store stamps with it too, for
// the host's life). The ledger operations of `InboxHost` go to the real `orvex_delivery::delivery`
// functions over this same host, and `inbox_renew` / `inbox_settle` to the task store directly,
// unless the test sets its own. Every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "desktop/agents/env.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/env.h"
#include "desktop/inbox/deferrals.h"
#include "desktop/inbox/env.h"
#include "desktop/inbox/wake.h"
#include "libs/execution/rurodi-db/store.h"
#include "libs/platform/clock/clock.h"
#include "desktop/host/testing/fake_host.h"

namespace orvex_testing {

// A running package instance as the agents see it: its manifest, the notifications it was sent and
// its run id.
class FakeRunningAgent final : public orvex_agents::env::RunningAgent {
 public:
  explicit FakeRunningAgent(orvex_wm_types::manifest::AppManifest manifest, std::string run = "run-1");
  const orvex_wm_types::manifest::AppManifest& manifest() const override { return manifest_; }
  bool notify(std::string_view kind, orvex_json::Value payload) override;
  std::string run() const override { return run_; }
  // Whether later notifications are queued (by default they are).
  void set_accepts(bool accepts);
  std::vector<std::pair<std::string, orvex_json::Value>> notifications() const;

 private:
  orvex_wm_types::manifest::AppManifest manifest_;
  std::string run_;
  mutable std::mutex mu_;
  bool accepts_ = true;
  std::vector<std::pair<std::string, orvex_json::Value>> notifications_;
};

// The two environments the fake implements, as one base.
class InboxAndDeliveryHost : public orvex_inbox::env::InboxHost, public orvex_delivery::env::DeliveryHost {};

class FakeInboxHost final : public BasicFakeHost<InboxAndDeliveryHost> {
 public:
  using ApiError = orvex_wm_types::error::ApiError;
  using Value = orvex_json::Value;

  static std::shared_ptr<FakeInboxHost> make();
  FakeInboxHost();
  ~FakeInboxHost() override;

  // ---- set-up ----
  orvex_clock::ManualClock& manual_clock() noexcept { return clock_; }
  // Opens (creating) a task database at `path`; answers the store.
  std::shared_ptr<rurodi::store::Store> open_store(const std::filesystem::path& path);
  void set_store(std::shared_ptr<rurodi::store::Store> store);
  std::shared_ptr<rurodi::store::Store> store() const;
  // A running agent instance, its window in `workspace` (none: a window outside every workspace);
  // its package instance counts as running there unless `live` is false.
  void add_instance(orvex_agents::Instance instance, std::optional<std::string> workspace, bool live = true);
  void remove_instances();
  // A window record of the registry that `with_windows` shows. Each added instance shows there
  // too, as a record with its window id, package, agent name, role and workspace.
  void add_window(orvex_desktop_model::WindowInfo window);
  // A running package instance: the package's default (`at` none), or the one for that place.
  void add_running_agent(std::string package_id, std::optional<orvex_agents::At> at,
                         std::shared_ptr<orvex_agents::env::RunningAgent> agent);
  // How long input has waited in that terminal session.
  void set_pty_waiting(std::string session_id, std::chrono::nanoseconds waited);
  void set_permission_requests(std::vector<orvex_agents::PermissionRequest> requests);
  void set_pending_asks(std::vector<Value> asks);
  // A former name that resolves to the running agent named `current`.
  void add_former_name(std::string former, std::string current);
  void set_workspaces(std::vector<orvex_agents::Workspace> workspaces);
  void set_active_workspace(std::optional<std::string> id);
  void set_installed(std::vector<Value> manifests);
  // Running package keys ("pkg@ws"); answered sorted.
  void set_running(std::vector<std::string> keys);
  void set_health(std::string window_id, std::string status);
  void set_owed(std::string event_id, std::string agent);
  void set_live_runs(std::set<std::string> runs);
  void set_carried_origin(std::optional<orvex_desktop_permissions::provenance::Origin> origin);
  void set_person_turn(std::uint64_t turn);
  void set_turn_running(bool running);
  void set_task_span(std::string task_id, orvex_inbox::env::TaskSpan span);
  void set_call(orvex_inbox::env::CallState state, bool muted);
  // How `call_state` answers for the quiet time asked, in place of `set_call`'s state (its mute
  // stays); an empty function restores that state.
  void set_call_quiet(std::function<orvex_inbox::env::CallState(std::chrono::nanoseconds)> answer);
  void set_redact(std::function<std::string(std::string_view)> redact);
  void set_chat_send(
      std::function<orvex_engine::Task<std::expected<Value, std::string>>(std::string, bool)> send);
  void set_start_package(std::function<orvex_engine::Task<std::expected<void, ApiError>>(
                             std::string, std::optional<std::string>, bool)> start);
  void set_inbox_renew(std::function<bool(std::string_view, std::string_view)> renew);
  void set_inbox_settle(std::function<std::expected<Value, ApiError>(
                            std::string_view, std::string_view, std::optional<std::string>, std::optional<std::string>)>
                            settle);
  // What `breach_sweep` answers.
  void set_breach_count(std::uint64_t count);
  // The window registry's ids; by default the windows of the added instances.
  void set_window_ids(std::vector<std::string> ids);
  // How a message is handed to a package; by default it is handed (true).
  void set_hand_to_package(
      std::function<orvex_engine::Task<bool>(std::string, std::optional<std::string>, Value)> hand);
  // How a package command is answered; by default with {}.
  using CommandCall = std::function<orvex_engine::Task<std::expected<Value, ApiError>>(
      std::string package_id, std::string command, Value args, std::string scope)>;
  void set_call_command(CommandCall call);
  // What the agents know of an agent. By default the assessment is {"state": turn, "safeToSteer":
  // turn != "working", "next": "", "advice": ""}, the card {"address", "windowId", "state", "at"},
  // the summary {"total": n}, the health {"windowId", "status": the `set_health` text or "ok"},
  // nothing owed and no routing check (an expectation with one of its keys answers {"address"}).
  void set_steering_assess(std::function<Value(std::string_view, std::string_view, const std::optional<Value>&,
                                               std::optional<std::chrono::milliseconds>)>
                               assess);
  void set_owed_value(std::string address, Value owed);
  void set_routing_justify(std::function<std::expected<std::optional<Value>, ApiError>(
                               std::string_view, const std::optional<Value>&)>
                               justify);
  // Whether a direct input can be recorded (by default it is: "input-1", "input-2", …).
  void set_records_direct_input(bool records);
  // How `card_status` answers (address, window id, steering state, time in ms); by default with the
  // card described at `set_steering_assess`.
  void set_card_status(std::function<Value(std::string_view, std::string_view, std::string_view, std::uint64_t)> card);
  // How `inventory` answers; by default the real global inventory over this host.
  using InventoryCall = std::function<orvex_engine::Task<std::expected<Value, ApiError>>(Value args)>;
  void set_inventory(InventoryCall inventory);
  // What `mcp_for_agent` answers for (package id, agent name); by default JSON null.
  void set_mcp_for_agent(std::function<Value(std::string_view, std::string_view)> mcp);

  // ---- what the inbox asked ----
  struct Live {
    std::string what;  // "posted", "claimed", "settled", "woke"
    std::string id;    // the event id (for "woke": the ids joined by ",")
    std::string detail;
    friend bool operator==(const Live&, const Live&) = default;
  };
  std::vector<Live> live_calls() const;
  std::vector<orvex_inbox::env::Route> routes() const;
  std::vector<std::pair<std::string, bool>> attention() const;
  std::vector<std::string> delivered_pending() const;
  std::size_t delivered_to_running() const;
  std::vector<std::string> woken_tasks() const;
  struct MailFailed {
    std::string event_id, sender, recipient, outcome, reason;
    std::uint64_t attempts = 0;
    friend bool operator==(const MailFailed&, const MailFailed&) = default;
  };
  std::vector<MailFailed> mail_failures() const;
  struct HealthChange {
    std::string window_id, address;
    std::optional<std::string> previous;
    std::string state, reason;
    friend bool operator==(const HealthChange&, const HealthChange&) = default;
  };
  std::vector<HealthChange> health_changes() const;
  std::vector<std::pair<std::string, Value>> traces() const;  // kind + "/" + name, detail
  std::size_t pushes() const;
  std::vector<std::string> forgotten_awaiting() const;
  std::vector<std::pair<std::string, std::string>> continuity() const;  // agent, event id
  std::vector<std::pair<std::string, std::string>> unsuccessful_mail() const;  // event id, state
  std::vector<std::pair<std::string, bool>> chat_sent() const;
  struct Handed {
    std::string package_id;
    std::optional<std::string> window_id;
    std::string event_id;
    friend bool operator==(const Handed&, const Handed&) = default;
  };
  std::vector<Handed> handed() const;
  struct Command {
    std::string package_id;
    std::string command;
    Value args;
    std::string scope;
  };
  std::vector<Command> commands() const;
  // The windows `close_window` was asked to close, in order.
  std::vector<std::string> closed_windows() const;
  // What `close_window` answers from now on: the error, or (none) that it closed the window.
  void set_close_window_error(std::optional<ApiError> error);
  struct DirectInput {
    std::string from, address, window_id, text, source;
    friend bool operator==(const DirectInput&, const DirectInput&) = default;
  };
  std::vector<DirectInput> direct_inputs() const;
  // The packages asked to start: (package id, workspace or window, whether a window opens).
  std::vector<std::tuple<std::string, std::optional<std::string>, bool>> starts() const;

  // ---- AgentsHost ----
  orvex_agents::AgentsState& agent_state() override { return agents_state_; }
  std::shared_ptr<orvex_agents::env::AgentsHost> agents_arc() override;
  void with_windows(const std::function<void(const orvex_agents::env::Windows&)>& fn) override;
  void with_windows_mut(const std::function<void(orvex_agents::env::Windows&)>& fn) override;
  std::shared_ptr<orvex_agents::env::RunningAgent> instance_for(std::string_view package_id) override;
  std::shared_ptr<orvex_agents::env::RunningAgent> instance_at(std::string_view package_id,
                                                               const orvex_agents::At& at) override;
  std::expected<Value, ApiError> inbox_post(std::string_view sender, const orvex_wm_types::post::PostArgs& args,
                                            const std::optional<std::string>& thread) override;
  std::expected<Value, ApiError> inbox_get(std::string_view event_id) override;
  std::expected<std::uint64_t, ApiError> inbox_readdress(std::string_view from, std::string_view to) override;
  std::expected<std::vector<Value>, ApiError> inbox_pending_for_delivery(std::string_view agent) override;
  orvex_engine::Task<orvex_agents::WakeOutcome> wake_for(orvex_json::Value event) override;
  orvex_engine::Task<std::expected<orvex_json::Value, orvex_wm_types::error::ApiError>> inventory(
      orvex_json::Value args) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> message_status(
      const orvex_wm_types::caller::Caller& caller, std::string_view event_id) override;
  std::optional<std::chrono::nanoseconds> pty_input_waiting(std::string_view session_id) override;
  std::vector<orvex_agents::PermissionRequest> permission_requests() override;
  std::vector<Value> pending_asks() override;
  void record_mail_failed(std::string_view event_id, std::string_view sender, std::string_view recipient,
                          std::string_view outcome, std::string_view reason, std::uint64_t attempts) override;
  void record_agent_health(std::string_view window_id, std::string_view address,
                           const std::optional<std::string>& previous, std::string_view state,
                           std::string_view reason) override;
  const orvex_clock::Clock& clock() override { return clock_; }
  std::vector<Value> installed_apps() override;
  bool running_anywhere(std::string_view package_id) override;
  std::optional<std::string> workspace_of_window(std::string_view window_id) override;
  std::optional<std::string> instance_at(std::string_view package_id, std::string_view scope) override;
  std::optional<std::string> agent_health(std::string_view window_id) override;
  std::optional<Value> manifest_for(std::string_view package_id) override;
  std::optional<std::string> instance_for_window(std::string_view package_id, std::string_view window_id) override;
  std::vector<std::string> window_ids() override;
  orvex_engine::Task<bool> hand_to_package(std::string package_id, std::optional<std::string> window_id,
                                           Value event) override;
  std::optional<std::chrono::milliseconds> steering_silent_for(const std::optional<std::string>& at,
                                                               orvex_clock::WallTime now) override;
  Value steering_assess(std::string_view process, std::string_view turn, const std::optional<Value>& session,
                        std::optional<std::chrono::milliseconds> silence) override;
  std::optional<std::string> steering_record_direct_input(std::string_view from, std::string_view address,
                                                          std::string_view window_id, std::string_view text,
                                                          std::string_view source) override;
  Value card_status(std::string_view address, std::string_view window_id, std::string_view steer_state,
                    std::uint64_t at_ms) override;
  Value summarize(const std::vector<std::pair<std::string, Value>>& cards) override;
  Value health_of(std::string_view window_id) override;
  std::optional<Value> owed(std::string_view address) override;
  std::expected<std::optional<Value>, ApiError> routing_justify(std::string_view address,
                                                                const std::optional<Value>& expect) override;
  Value mcp_for_agent(std::string_view package_id, std::string_view agent) override;
  std::optional<orvex_agents::Instance> resolve(std::string_view address) override;
  std::optional<std::string> sender_workspace(std::string_view sender) override;
  std::optional<std::string> active_workspace() override;
  std::vector<orvex_agents::Workspace> workspace_list() override;
  std::vector<orvex_agents::Instance> all_instances() override;
  // Recorded; nothing is handed (0).
  std::size_t deliver_pending(std::string_view package_id) override;
  std::size_t deliver_to_running() override;
  // The delivery ledger's questions of a hand-over, through the delivery port.
  orvex_agents::Decision delivery_decide(const orvex_json::Value& event, std::string_view asking_run) override;
  void delivery_suppressed(const orvex_json::Value& event, std::string_view handler, std::string_view run,
                           const std::optional<std::string>& window, const orvex_json::Value& held) override;
  std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> delivery_claim(
      const orvex_json::Value& event, std::string_view handler, std::string_view event_id, std::string_view run,
      const std::optional<std::string>& window, std::string_view disposition) override;
  void delivery_hold(const orvex_json::Value& event, std::string_view holder, std::string_view run,
                     const std::optional<std::string>& window) override;
  std::expected<orvex_agents::Budget, orvex_wm_types::error::ApiError> relay_budget(
      std::string_view sender, std::string_view recipient, const orvex_wm_types::args::agents::SendArgs& args,
      bool package_instance) override;
  std::optional<std::string> awaiting_is_owed(std::string_view event_id) override;
  void awaiting_forget_event(std::string_view event_id) override;
  void continuity_settled(std::string_view agent, const Value& event) override;
  bool inbox_renew(std::string_view handler, std::string_view event_id) override;
  std::expected<Value, ApiError> inbox_settle(std::string_view event_id, std::string_view state,
                                              std::optional<std::string> outcome,
                                              std::optional<std::string> reason) override;

  // ---- InboxHost and DeliveryHost ----
  std::expected<std::shared_ptr<rurodi::store::Store>, ApiError> task_db() override;
  orvex_inbox::wake::WakeState& wake_state() override { return wake_; }
  std::shared_ptr<orvex_inbox::env::InboxHost> inbox_arc() override;
  std::weak_ptr<orvex_inbox::env::InboxHost> inbox_weak() override;
  std::vector<std::string> running_app_ids() override;
  orvex_engine::Task<std::expected<void, ApiError>> start_package(std::string package_id,
                                                                  std::optional<std::string> workspace,
                                                                  bool open_window) override;
  std::optional<orvex_desktop_permissions::provenance::Origin> carried_origin() override;
  void live_posted(std::string_view event_id, std::string_view kind) override;
  void live_claimed(std::string_view event_id) override;
  void live_settled(std::string_view event_id, std::string_view state) override;
  void live_woke(const std::vector<std::string>& ids, bool by_person) override;
  std::optional<rurodi_inbox::inbox::NewDelivery> delivery_posted_entry(const Value& event, bool first) override;
  void delivery_replied(std::string_view answered_id, const Value& reply) override;
  std::vector<rurodi_inbox::inbox::NewDelivery> delivery_settlement_entries(
      const Value& event, const std::vector<rurodi_inbox::inbox::Delivery>& history) override;
  void delivery_settled(const Value& event) override;
  std::optional<rurodi_inbox::inbox::NewDelivery> delivery_deferral_entry(const Value& event,
                                                                         std::string_view until) override;
  void delivery_release(std::string_view event_id) override;
  std::uint64_t delivery_renew_outstanding() override;
  std::uint64_t breach_sweep() override;
  void indicator_routed(const orvex_inbox::env::Route& route) override;
  void set_attention(std::string_view window_id, bool on) override;
  std::uint64_t person_turn() override;
  orvex_engine::Task<std::expected<Value, std::string>> chat_send(std::string text, bool voice) override;
  std::string redact(std::string_view text) override;
  void trace_record(std::string_view kind, std::string_view name, const Value& detail) override;
  bool turn_running() override;
  orvex_inbox::env::TaskSpan task_span(std::string_view task_id) override;
  void wake_task(std::string_view task_id) override;
  bool call_muted() override;
  orvex_inbox::env::CallState call_state(std::chrono::nanoseconds quiet) override;
  void push_state() override;
  orvex_inbox::inbox::Deferrals& deferrals() override { return deferrals_; }
  orvex_delivery::DeliveryState& delivery_state() override { return delivery_; }
  bool run_is_live(std::string_view run) override;
  void mail_settled_unsuccessfully(const Value& event, std::string_view state) override;
  std::string inbox_freshness(const Value& event) override;
  orvex_engine::Task<std::expected<Value, ApiError>> call_command_at(std::string package_id, std::string command,
                                                                     Value args, std::string scope) override;
  std::expected<void, ApiError> close_window(std::string_view window_id) override;

 private:
  template <class T>
  T locked(const T& member) const {
    std::lock_guard lock(mu_);
    return member;
  }
  static orvex_engine::Task<std::expected<void, ApiError>> not_started(std::string package_id);
  static orvex_engine::Task<std::expected<Value, std::string>> answered_empty();
  static orvex_engine::Task<bool> handed_true();
  static orvex_engine::Task<std::expected<Value, ApiError>> command_answered_empty();

  struct Agent {
    orvex_agents::Instance instance;
    std::optional<std::string> workspace;
    bool live = true;
  };

  orvex_clock::ManualClock clock_;
  rurodi_db::ScopedClock store_clock_{clock_};
  orvex_inbox::wake::WakeState wake_;
  orvex_delivery::DeliveryState delivery_;
  orvex_inbox::inbox::Deferrals deferrals_;

  orvex_agents::AgentsState agents_state_;
  // The window registry's lock: `with_windows` holds it alone, never with `mu_`.
  mutable std::mutex windows_mu_;
  orvex_agents::env::Windows windows_;    // in the order they were added
  std::set<std::string> instance_windows_;  // the ids of those that stand for added instances

  mutable std::mutex mu_;
  std::shared_ptr<rurodi::store::Store> store_;
  struct Running {
    std::string package_id;
    std::optional<orvex_agents::At> at;
    std::shared_ptr<orvex_agents::env::RunningAgent> agent;
  };
  std::vector<Running> running_agents_;
  std::map<std::string, std::chrono::nanoseconds, std::less<>> pty_waiting_;
  std::vector<orvex_agents::PermissionRequest> permission_requests_;
  std::vector<Value> pending_asks_;
  std::vector<MailFailed> mail_failures_;
  std::vector<HealthChange> health_changes_;
  std::vector<Agent> agents_;
  std::map<std::string, std::string, std::less<>> former_;
  std::vector<orvex_agents::Workspace> workspaces_;
  std::optional<std::string> active_;
  std::vector<Value> installed_;
  std::vector<std::string> running_;
  std::map<std::string, std::string, std::less<>> health_;
  std::map<std::string, std::string, std::less<>> owed_;
  std::set<std::string, std::less<>> live_runs_;
  std::optional<orvex_desktop_permissions::provenance::Origin> carried_;
  std::uint64_t person_turn_ = 0;
  bool turn_running_ = false;
  std::map<std::string, orvex_inbox::env::TaskSpan, std::less<>> spans_;
  orvex_inbox::env::CallState call_ = orvex_inbox::env::CallState::None;
  bool muted_ = false;
  std::function<orvex_inbox::env::CallState(std::chrono::nanoseconds)> call_quiet_;
  std::uint64_t breaches_ = 0;
  std::function<std::string(std::string_view)> redact_;
  std::function<orvex_engine::Task<std::expected<Value, std::string>>(std::string, bool)> chat_send_;
  std::function<orvex_engine::Task<std::expected<void, ApiError>>(std::string, std::optional<std::string>, bool)>
      start_package_;
  std::function<bool(std::string_view, std::string_view)> renew_;
  std::function<std::expected<Value, ApiError>(std::string_view, std::string_view, std::optional<std::string>,
                                               std::optional<std::string>)>
      settle_;

  std::vector<Live> live_;
  std::vector<orvex_inbox::env::Route> routes_;
  std::vector<std::pair<std::string, bool>> attention_;
  std::vector<std::string> delivered_pending_;
  std::size_t delivered_to_running_ = 0;
  std::vector<std::string> woken_;
  std::vector<std::pair<std::string, Value>> traces_;
  std::size_t pushes_ = 0;
  std::vector<std::string> forgotten_;
  std::vector<std::pair<std::string, std::string>> continuity_;
  std::vector<std::pair<std::string, std::string>> unsuccessful_;
  std::vector<std::pair<std::string, bool>> sent_;
  std::optional<std::vector<std::string>> window_ids_;
  std::function<orvex_engine::Task<bool>(std::string, std::optional<std::string>, Value)> hand_;
  CommandCall call_command_;
  std::function<Value(std::string_view, std::string_view, const std::optional<Value>&,
                      std::optional<std::chrono::milliseconds>)>
      assess_;
  std::map<std::string, Value, std::less<>> owed_values_;
  std::function<std::expected<std::optional<Value>, ApiError>(std::string_view, const std::optional<Value>&)>
      justify_;
  std::function<Value(std::string_view, std::string_view)> mcp_;
  std::function<Value(std::string_view, std::string_view, std::string_view, std::uint64_t)> card_status_;
  InventoryCall inventory_;
  bool records_inputs_ = true;
  std::vector<Handed> handed_;
  std::vector<Command> commands_;
  std::vector<std::string> closed_windows_;
  std::optional<ApiError> close_error_;
  std::vector<DirectInput> inputs_;
  std::vector<std::tuple<std::string, std::optional<std::string>, bool>> starts_;
};

}  // namespace orvex_testing
