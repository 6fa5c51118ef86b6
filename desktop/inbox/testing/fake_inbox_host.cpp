#include "desktop/inbox/testing/fake_inbox_host.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "libs/execution/rurodi/store.h"
#include "desktop/inbox/freshness.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/global.h"
#include "desktop/delivery/lifecycle.h"
#include "desktop/delivery/port.h"
#include "desktop/delivery/relay.h"
#include "desktop/inbox/wake_agent.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/list.h"
#include "libs/platform/json/codec.h"

namespace orvex_testing {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

orvex_clock::WallTime start_of_2026() {
  return orvex_clock::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1));
}

}  // namespace

std::shared_ptr<FakeInboxHost> FakeInboxHost::make() { return std::make_shared<FakeInboxHost>(); }

FakeInboxHost::FakeInboxHost() : clock_(start_of_2026()) {}
FakeInboxHost::~FakeInboxHost() = default;

std::shared_ptr<rurodi::store::Store> FakeInboxHost::open_store(const std::filesystem::path& path) {
  auto opened = rurodi::store::Store::open(path);
  if (!opened) throw std::runtime_error("FakeInboxHost: cannot open the task store: " + opened.error().to_string());
  auto store = std::make_shared<rurodi::store::Store>(std::move(*opened));
  set_store(store);
  return store;
}

void FakeInboxHost::set_store(std::shared_ptr<rurodi::store::Store> store) {
  std::lock_guard lock(mu_);
  store_ = std::move(store);
}

std::shared_ptr<rurodi::store::Store> FakeInboxHost::store() const {
  std::lock_guard lock(mu_);
  return store_;
}

void FakeInboxHost::add_instance(orvex_agents::Instance instance, std::optional<std::string> workspace, bool live) {
  orvex_desktop_model::WindowInfo window;
  window.id = instance.window_id;
  window.app_id = instance.package_id;
  window.agent = instance.agent;
  window.role = instance.role;
  window.workspace_id = workspace;
  window.host_id = instance.host_id;
  {
    std::lock_guard lock(windows_mu_);
    instance_windows_.insert(window.id);
    windows_.push_back(std::move(window));
  }
  std::lock_guard lock(mu_);
  agents_.push_back(Agent{std::move(instance), std::move(workspace), live});
}

void FakeInboxHost::remove_instances() {
  {
    std::lock_guard lock(windows_mu_);
    std::erase_if(windows_, [&](const orvex_desktop_model::WindowInfo& w) { return instance_windows_.contains(w.id); });
    instance_windows_.clear();
  }
  std::lock_guard lock(mu_);
  agents_.clear();
}

void FakeInboxHost::add_window(orvex_desktop_model::WindowInfo window) {
  std::lock_guard lock(windows_mu_);
  windows_.push_back(std::move(window));
}

void FakeInboxHost::add_running_agent(std::string package_id, std::optional<orvex_agents::At> at,
                                      std::shared_ptr<orvex_agents::env::RunningAgent> agent) {
  std::lock_guard lock(mu_);
  running_agents_.push_back(Running{std::move(package_id), std::move(at), std::move(agent)});
}

void FakeInboxHost::set_pty_waiting(std::string session_id, std::chrono::nanoseconds waited) {
  std::lock_guard lock(mu_);
  pty_waiting_.insert_or_assign(std::move(session_id), waited);
}

void FakeInboxHost::set_permission_requests(std::vector<orvex_agents::PermissionRequest> requests) {
  std::lock_guard lock(mu_);
  permission_requests_ = std::move(requests);
}

void FakeInboxHost::set_pending_asks(std::vector<Value> asks) {
  std::lock_guard lock(mu_);
  pending_asks_ = std::move(asks);
}

std::vector<FakeInboxHost::MailFailed> FakeInboxHost::mail_failures() const { return locked(mail_failures_); }
std::vector<FakeInboxHost::HealthChange> FakeInboxHost::health_changes() const { return locked(health_changes_); }

std::shared_ptr<orvex_agents::env::AgentsHost> FakeInboxHost::agents_arc() {
  if (auto owned = weak_from_this().lock()) return std::static_pointer_cast<FakeInboxHost>(owned);
  return nullptr;
}

void FakeInboxHost::with_windows(const std::function<void(const orvex_agents::env::Windows&)>& fn) {
  std::lock_guard lock(windows_mu_);
  fn(windows_);
}

void FakeInboxHost::with_windows_mut(const std::function<void(orvex_agents::env::Windows&)>& fn) {
  std::lock_guard lock(windows_mu_);
  fn(windows_);
}

std::shared_ptr<orvex_agents::env::RunningAgent> FakeInboxHost::instance_for(std::string_view package_id) {
  std::lock_guard lock(mu_);
  for (const Running& r : running_agents_) {
    if (r.package_id == package_id && !r.at) return r.agent;
  }
  return nullptr;
}

std::shared_ptr<orvex_agents::env::RunningAgent> FakeInboxHost::instance_at(std::string_view package_id,
                                                                            const orvex_agents::At& at) {
  std::lock_guard lock(mu_);
  for (const Running& r : running_agents_) {
    if (r.package_id == package_id && r.at == at) return r.agent;
  }
  return nullptr;
}

std::expected<Value, ApiError> FakeInboxHost::inbox_post(std::string_view sender,
                                                         const orvex_wm_types::post::PostArgs& args,
                                                         const std::optional<std::string>& thread) {
  return orvex_inbox::inbox::post(*this, sender, args, thread);
}

std::expected<Value, ApiError> FakeInboxHost::inbox_get(std::string_view event_id) {
  auto got = orvex_inbox::inbox::get(*this, event_id);
  if (!got) return std::unexpected(std::move(got.error()));
  if (got->is_null()) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::not_found, "no inbox event " + std::string(event_id)));
  }
  return std::move(*got);
}

std::expected<std::uint64_t, ApiError> FakeInboxHost::inbox_readdress(std::string_view from, std::string_view to) {
  return orvex_inbox::inbox::readdress(*this, from, to);
}

std::expected<std::vector<Value>, ApiError> FakeInboxHost::inbox_pending_for_delivery(std::string_view agent) {
  return orvex_inbox::inbox::pending_events_for_delivery(*this, agent);
}

orvex_engine::Task<orvex_agents::WakeOutcome> FakeInboxHost::wake_for(Value event) {
  return orvex_inbox::wake::agent::wake_outcome(inbox_arc(), std::move(event), "the host is gone");
}

orvex_engine::Task<std::expected<Value, ApiError>> FakeInboxHost::inventory(Value args) {
  std::shared_ptr<FakeInboxHost> owned = std::static_pointer_cast<FakeInboxHost>(weak_from_this().lock());
  if (owned == nullptr) co_return std::unexpected(ApiError(orvex_wm_types::error::code::unavailable, "the host is gone"));
  InventoryCall scripted;
  {
    std::lock_guard lock(mu_);
    scripted = inventory_;
  }
  if (scripted) co_return co_await scripted(std::move(args));
  co_return co_await orvex_delivery::global::inventory(*owned, std::move(args));
}

std::expected<Value, ApiError> FakeInboxHost::message_status(const orvex_wm_types::caller::Caller& caller,
                                                 std::string_view event_id) {
  return orvex_delivery::lifecycle::status(*this, caller, event_id);
}

std::optional<std::chrono::nanoseconds> FakeInboxHost::pty_input_waiting(std::string_view session_id) {
  std::lock_guard lock(mu_);
  auto found = pty_waiting_.find(session_id);
  if (found == pty_waiting_.end()) return std::nullopt;
  return found->second;
}

std::vector<orvex_agents::PermissionRequest> FakeInboxHost::permission_requests() {
  return locked(permission_requests_);
}

std::vector<Value> FakeInboxHost::pending_asks() { return locked(pending_asks_); }

void FakeInboxHost::record_mail_failed(std::string_view event_id, std::string_view sender, std::string_view recipient,
                                       std::string_view outcome, std::string_view reason, std::uint64_t attempts) {
  std::lock_guard lock(mu_);
  mail_failures_.push_back(MailFailed{.event_id = std::string(event_id),
                                      .sender = std::string(sender),
                                      .recipient = std::string(recipient),
                                      .outcome = std::string(outcome),
                                      .reason = std::string(reason),
                                      .attempts = attempts});
}

void FakeInboxHost::record_agent_health(std::string_view window_id, std::string_view address,
                                        const std::optional<std::string>& previous, std::string_view state,
                                        std::string_view reason) {
  std::lock_guard lock(mu_);
  health_changes_.push_back(HealthChange{.window_id = std::string(window_id),
                                         .address = std::string(address),
                                         .previous = previous,
                                         .state = std::string(state),
                                         .reason = std::string(reason)});
}

FakeRunningAgent::FakeRunningAgent(orvex_wm_types::manifest::AppManifest manifest, std::string run)
    : manifest_(std::move(manifest)), run_(std::move(run)) {}

bool FakeRunningAgent::notify(std::string_view kind, orvex_json::Value payload) {
  std::lock_guard lock(mu_);
  if (!accepts_) return false;
  notifications_.emplace_back(std::string(kind), std::move(payload));
  return true;
}

void FakeRunningAgent::set_accepts(bool accepts) {
  std::lock_guard lock(mu_);
  accepts_ = accepts;
}

std::vector<std::pair<std::string, orvex_json::Value>> FakeRunningAgent::notifications() const {
  std::lock_guard lock(mu_);
  return notifications_;
}

void FakeInboxHost::add_former_name(std::string former, std::string current) {
  std::lock_guard lock(mu_);
  former_.insert_or_assign(std::move(former), std::move(current));
}

void FakeInboxHost::set_workspaces(std::vector<orvex_agents::Workspace> workspaces) {
  std::lock_guard lock(mu_);
  workspaces_ = std::move(workspaces);
}

void FakeInboxHost::set_active_workspace(std::optional<std::string> id) {
  std::lock_guard lock(mu_);
  active_ = std::move(id);
}

void FakeInboxHost::set_installed(std::vector<Value> manifests) {
  std::lock_guard lock(mu_);
  installed_ = std::move(manifests);
}

void FakeInboxHost::set_running(std::vector<std::string> keys) {
  std::sort(keys.begin(), keys.end());
  std::lock_guard lock(mu_);
  running_ = std::move(keys);
}

void FakeInboxHost::set_health(std::string window_id, std::string status) {
  std::lock_guard lock(mu_);
  health_.insert_or_assign(std::move(window_id), std::move(status));
}

void FakeInboxHost::set_owed(std::string event_id, std::string agent) {
  std::lock_guard lock(mu_);
  owed_.insert_or_assign(std::move(event_id), std::move(agent));
}

void FakeInboxHost::set_live_runs(std::set<std::string> runs) {
  std::lock_guard lock(mu_);
  live_runs_ = {runs.begin(), runs.end()};
}

void FakeInboxHost::set_carried_origin(std::optional<orvex_desktop_permissions::provenance::Origin> origin) {
  std::lock_guard lock(mu_);
  carried_ = std::move(origin);
}

void FakeInboxHost::set_person_turn(std::uint64_t turn) {
  std::lock_guard lock(mu_);
  person_turn_ = turn;
}

void FakeInboxHost::set_turn_running(bool running) {
  std::lock_guard lock(mu_);
  turn_running_ = running;
}

void FakeInboxHost::set_task_span(std::string task_id, orvex_inbox::env::TaskSpan span) {
  std::lock_guard lock(mu_);
  spans_.insert_or_assign(std::move(task_id), span);
}

void FakeInboxHost::set_call(orvex_inbox::env::CallState state, bool muted) {
  std::lock_guard lock(mu_);
  call_ = state;
  muted_ = muted;
}

void FakeInboxHost::set_call_quiet(std::function<orvex_inbox::env::CallState(std::chrono::nanoseconds)> answer) {
  std::lock_guard lock(mu_);
  call_quiet_ = std::move(answer);
}

void FakeInboxHost::set_redact(std::function<std::string(std::string_view)> redact) {
  std::lock_guard lock(mu_);
  redact_ = std::move(redact);
}

void FakeInboxHost::set_chat_send(
    std::function<orvex_engine::Task<std::expected<Value, std::string>>(std::string, bool)> send) {
  std::lock_guard lock(mu_);
  chat_send_ = std::move(send);
}

void FakeInboxHost::set_start_package(
    std::function<orvex_engine::Task<std::expected<void, ApiError>>(std::string, std::optional<std::string>, bool)>
        start) {
  std::lock_guard lock(mu_);
  start_package_ = std::move(start);
}

void FakeInboxHost::set_inbox_renew(std::function<bool(std::string_view, std::string_view)> renew) {
  std::lock_guard lock(mu_);
  renew_ = std::move(renew);
}

void FakeInboxHost::set_inbox_settle(
    std::function<std::expected<Value, ApiError>(std::string_view, std::string_view, std::optional<std::string>,
                                                 std::optional<std::string>)>
        settle) {
  std::lock_guard lock(mu_);
  settle_ = std::move(settle);
}

void FakeInboxHost::set_breach_count(std::uint64_t count) {
  std::lock_guard lock(mu_);
  breaches_ = count;
}

auto FakeInboxHost::live_calls() const -> std::vector<Live> { return locked(live_); }
std::vector<orvex_inbox::env::Route> FakeInboxHost::routes() const { return locked(routes_); }
std::vector<std::pair<std::string, bool>> FakeInboxHost::attention() const { return locked(attention_); }
std::vector<std::string> FakeInboxHost::delivered_pending() const { return locked(delivered_pending_); }
std::size_t FakeInboxHost::delivered_to_running() const { return locked(delivered_to_running_); }
std::vector<std::string> FakeInboxHost::woken_tasks() const { return locked(woken_); }
std::vector<std::pair<std::string, Value>> FakeInboxHost::traces() const { return locked(traces_); }
std::size_t FakeInboxHost::pushes() const { return locked(pushes_); }
std::vector<std::string> FakeInboxHost::forgotten_awaiting() const { return locked(forgotten_); }
std::vector<std::pair<std::string, std::string>> FakeInboxHost::continuity() const { return locked(continuity_); }
std::vector<std::pair<std::string, std::string>> FakeInboxHost::unsuccessful_mail() const {
  return locked(unsuccessful_);
}
std::vector<std::pair<std::string, bool>> FakeInboxHost::chat_sent() const { return locked(sent_); }

// ---- AgentsHost ----

std::vector<Value> FakeInboxHost::installed_apps() { return locked(installed_); }

bool FakeInboxHost::running_anywhere(std::string_view package_id) {
  std::lock_guard lock(mu_);
  return std::any_of(running_.begin(), running_.end(), [&](const std::string& key) {
    return key.size() > package_id.size() && key.starts_with(package_id) && key[package_id.size()] == '@';
  });
}

std::optional<std::string> FakeInboxHost::workspace_of_window(std::string_view window_id) {
  std::lock_guard lock(mu_);
  for (const Agent& a : agents_) {
    if (a.instance.window_id == window_id) return a.workspace;
  }
  return std::nullopt;
}

std::optional<std::string> FakeInboxHost::instance_at(std::string_view package_id, std::string_view scope) {
  std::lock_guard lock(mu_);
  std::string key = std::string(package_id) + "@" + std::string(scope);
  for (const Agent& a : agents_) {
    if (!a.live || (a.instance.agent != package_id && a.instance.package_id != package_id)) continue;
    const std::string& place = a.workspace ? *a.workspace : a.instance.window_id;
    if (place == scope) return key;
  }
  if (std::find(running_.begin(), running_.end(), key) != running_.end()) return key;
  return std::nullopt;
}

std::optional<Value> FakeInboxHost::manifest_for(std::string_view package_id) {
  std::lock_guard lock(mu_);
  for (const Value& manifest : installed_) {
    if (const Value* id = manifest.find("id"); id != nullptr && id->is_string() && id->as_string() == package_id) {
      return manifest;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FakeInboxHost::instance_for_window(std::string_view package_id,
                                                              std::string_view window_id) {
  std::lock_guard lock(mu_);
  for (const Agent& a : agents_) {
    if (a.live && a.instance.package_id == package_id && a.instance.window_id == window_id) {
      return std::string(package_id) + "@" + (a.workspace ? *a.workspace : std::string("global"));
    }
  }
  return std::nullopt;
}

std::vector<std::string> FakeInboxHost::window_ids() {
  std::lock_guard lock(mu_);
  if (window_ids_) return *window_ids_;
  std::vector<std::string> ids;
  for (const Agent& a : agents_) ids.push_back(a.instance.window_id);
  return ids;
}

orvex_engine::Task<bool> FakeInboxHost::hand_to_package(std::string package_id, std::optional<std::string> window_id,
                                                        Value event) {
  std::function<orvex_engine::Task<bool>(std::string, std::optional<std::string>, Value)> hand;
  {
    std::lock_guard lock(mu_);
    handed_.push_back(Handed{package_id, window_id, event.string_at("id") ? *event.string_at("id") : std::string()});
    hand = hand_;
  }
  if (!hand) return handed_true();
  return hand(std::move(package_id), std::move(window_id), std::move(event));
}

orvex_engine::Task<bool> FakeInboxHost::handed_true() { co_return true; }

std::optional<std::chrono::milliseconds> FakeInboxHost::steering_silent_for(const std::optional<std::string>& at,
                                                                            orvex_clock::WallTime now) {
  if (!at) return std::nullopt;
  const std::optional<orvex_clock::WallTime> then = orvex_clock::read_rfc3339(*at);
  if (!then) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - *then);
}

Value FakeInboxHost::steering_assess(std::string_view process, std::string_view turn,
                                     const std::optional<Value>& session,
                                     std::optional<std::chrono::milliseconds> silence) {
  auto assess = locked(assess_);
  if (assess) return assess(process, turn, session, silence);
  orvex_json::Object steer;
  steer.set("state", Value(std::string(turn)));
  steer.set("safeToSteer", Value(turn != "working"));
  steer.set("next", Value(std::string()));
  steer.set("advice", Value(std::string()));
  return Value(std::move(steer));
}

std::optional<std::string> FakeInboxHost::steering_record_direct_input(std::string_view from,
                                                                       std::string_view address,
                                                                       std::string_view window_id,
                                                                       std::string_view text,
                                                                       std::string_view source) {
  std::lock_guard lock(mu_);
  if (!records_inputs_) return std::nullopt;
  inputs_.push_back(DirectInput{std::string(from), std::string(address), std::string(window_id), std::string(text),
                                std::string(source)});
  return "input-" + std::to_string(inputs_.size());
}

Value FakeInboxHost::card_status(std::string_view address, std::string_view window_id, std::string_view steer_state,
                                 std::uint64_t at_ms) {
  if (auto answer = locked(card_status_)) return answer(address, window_id, steer_state, at_ms);
  orvex_json::Object card;
  card.set("address", Value(std::string(address)));
  card.set("windowId", Value(std::string(window_id)));
  card.set("state", Value(std::string(steer_state)));
  card.set("at", Value(at_ms));
  return Value(std::move(card));
}

Value FakeInboxHost::summarize(const std::vector<std::pair<std::string, Value>>& cards) {
  orvex_json::Object summary;
  summary.set("total", Value(static_cast<std::uint64_t>(cards.size())));
  return Value(std::move(summary));
}

Value FakeInboxHost::health_of(std::string_view window_id) {
  const std::optional<std::string> status = agent_health(window_id);
  orvex_json::Object health;
  health.set("windowId", Value(std::string(window_id)));
  health.set("status", Value(status.value_or("ok")));
  return Value(std::move(health));
}

std::optional<Value> FakeInboxHost::owed(std::string_view address) {
  std::lock_guard lock(mu_);
  auto found = owed_values_.find(address);
  if (found == owed_values_.end()) return std::nullopt;
  return found->second;
}

std::expected<std::optional<Value>, ApiError> FakeInboxHost::routing_justify(std::string_view address,
                                                                             const std::optional<Value>& expect) {
  auto justify = locked(justify_);
  if (justify) return justify(address, expect);
  if (!expect || !expect->is_object()) return std::optional<Value>();
  for (const char* key : {"ticket", "workspaceId", "windowId", "role"}) {
    if (expect->find(key) != nullptr) {
      orvex_json::Object routing;
      routing.set("address", Value(std::string(address)));
      return std::optional<Value>(Value(std::move(routing)));
    }
  }
  return std::optional<Value>();
}

std::optional<std::string> FakeInboxHost::agent_health(std::string_view window_id) {
  std::lock_guard lock(mu_);
  auto found = health_.find(window_id);
  if (found == health_.end()) return std::nullopt;
  return found->second;
}

std::optional<orvex_agents::Instance> FakeInboxHost::resolve(std::string_view address) {
  std::lock_guard lock(mu_);
  std::string name(address);
  if (auto former = former_.find(address); former != former_.end()) name = former->second;
  for (const Agent& a : agents_) {
    if (a.instance.name == name) return a.instance;
  }
  return std::nullopt;
}

std::optional<std::string> FakeInboxHost::sender_workspace(std::string_view sender) {
  const std::optional<orvex_agents::Instance> agent = resolve(sender);
  if (!agent) return std::nullopt;
  return workspace_of_window(agent->window_id);
}

std::optional<std::string> FakeInboxHost::active_workspace() { return locked(active_); }
std::vector<orvex_agents::Workspace> FakeInboxHost::workspace_list() { return locked(workspaces_); }

std::vector<orvex_agents::Instance> FakeInboxHost::all_instances() {
  std::lock_guard lock(mu_);
  std::vector<orvex_agents::Instance> out;
  for (const Agent& a : agents_) out.push_back(a.instance);
  return out;
}

std::size_t FakeInboxHost::deliver_pending(std::string_view package_id) {
  std::lock_guard lock(mu_);
  delivered_pending_.emplace_back(package_id);
  return 0;
}

std::size_t FakeInboxHost::deliver_to_running() {
  std::lock_guard lock(mu_);
  ++delivered_to_running_;
  return 0;
}

orvex_agents::Decision FakeInboxHost::delivery_decide(const orvex_json::Value& event, std::string_view asking_run) {
  return orvex_delivery::port::decide(*this, event, asking_run);
}

void FakeInboxHost::delivery_suppressed(const orvex_json::Value& event, std::string_view handler, std::string_view run,
                                const std::optional<std::string>& window, const orvex_json::Value& held) {
  orvex_delivery::port::suppressed(*this, event, handler, run, window, held);
}

std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> FakeInboxHost::delivery_claim(
    const orvex_json::Value& event, std::string_view handler, std::string_view event_id, std::string_view run,
    const std::optional<std::string>& window, std::string_view disposition) {
  return orvex_inbox::inbox::claim_recorded(
      *this, handler, event_id, orvex_delivery::port::claim_entry(*this, event, handler, run, window, disposition));
}

void FakeInboxHost::delivery_hold(const orvex_json::Value& event, std::string_view holder, std::string_view run,
                          const std::optional<std::string>& window) {
  orvex_delivery::delivery::hold(*this, event, holder, run, window);
}

std::expected<orvex_agents::Budget, orvex_wm_types::error::ApiError> FakeInboxHost::relay_budget(
    std::string_view sender, std::string_view recipient, const orvex_wm_types::args::agents::SendArgs& args,
    bool package_instance) {
  return orvex_delivery::relay::budget(*this, sender, recipient, args, package_instance);
}

std::optional<std::string> FakeInboxHost::awaiting_is_owed(std::string_view event_id) {
  std::lock_guard lock(mu_);
  auto found = owed_.find(event_id);
  if (found == owed_.end()) return std::nullopt;
  return found->second;
}

void FakeInboxHost::awaiting_forget_event(std::string_view event_id) {
  std::lock_guard lock(mu_);
  forgotten_.emplace_back(event_id);
  if (auto found = owed_.find(event_id); found != owed_.end()) owed_.erase(found);
}

void FakeInboxHost::continuity_settled(std::string_view agent, const Value& event) {
  std::lock_guard lock(mu_);
  const Value* id = event.find("id");
  continuity_.emplace_back(std::string(agent), id != nullptr && id->is_string() ? id->as_string() : std::string());
}

bool FakeInboxHost::inbox_renew(std::string_view handler, std::string_view event_id) {
  std::function<bool(std::string_view, std::string_view)> renew;
  std::shared_ptr<rurodi::store::Store> store;
  {
    std::lock_guard lock(mu_);
    renew = renew_;
    store = store_;
  }
  if (renew) return renew(handler, event_id);
  if (!store) return false;
  auto renewed = store->renew_inbox_lease(event_id, handler, 60);
  return renewed && renewed->has_value();
}

std::expected<Value, ApiError> FakeInboxHost::inbox_settle(std::string_view event_id, std::string_view state,
                                                           std::optional<std::string> outcome,
                                                           std::optional<std::string> reason) {
  std::function<std::expected<Value, ApiError>(std::string_view, std::string_view, std::optional<std::string>,
                                               std::optional<std::string>)>
      settle;
  std::shared_ptr<rurodi::store::Store> store;
  {
    std::lock_guard lock(mu_);
    settle = settle_;
    store = store_;
  }
  if (settle) return settle(event_id, state, std::move(outcome), std::move(reason));
  if (!store) return std::unexpected(ApiError(code::unavailable, "FakeInboxHost: no task store"));
  const auto parsed = rurodi_inbox::inbox::InboxState::parse(state);
  if (!parsed) return std::unexpected(ApiError(code::invalid_args, "FakeInboxHost: no state " + std::string(state)));
  std::optional<std::string> text = outcome ? outcome : reason;
  auto settled = store->settle_inbox_event(event_id, *parsed, text ? std::optional<std::string_view>(*text) : std::nullopt,
                                           std::nullopt);
  if (!settled) return std::unexpected(ApiError(code::forbidden, "inbox: " + settled.error().to_string()));
  if (!settled->has_value()) return std::unexpected(ApiError(code::not_found, "no inbox event " + std::string(event_id)));
  return orvex_json::to_value(**settled);
}

// ---- InboxHost and DeliveryHost ----

std::expected<std::shared_ptr<rurodi::store::Store>, ApiError> FakeInboxHost::task_db() {
  std::shared_ptr<rurodi::store::Store> store = this->store();
  if (!store) return std::unexpected(ApiError(code::internal, "the task store went away as it opened"));
  return store;
}

std::shared_ptr<orvex_inbox::env::InboxHost> FakeInboxHost::inbox_arc() {
  return std::static_pointer_cast<FakeInboxHost>(shared_from_this());
}

std::weak_ptr<orvex_inbox::env::InboxHost> FakeInboxHost::inbox_weak() {
  // Empty for a host no shared_ptr owns.
  std::weak_ptr<orvex_inbox::env::InboxHost> weak;
  if (auto owned = weak_from_this().lock()) weak = std::static_pointer_cast<FakeInboxHost>(owned);
  return weak;
}

std::vector<std::string> FakeInboxHost::running_app_ids() { return locked(running_); }

orvex_engine::Task<std::expected<void, ApiError>> FakeInboxHost::start_package(std::string package_id,
                                                                               std::optional<std::string> workspace,
                                                                               bool open_window) {
  {
    std::lock_guard lock(mu_);
    starts_.emplace_back(package_id, workspace, open_window);
  }
  auto start = locked(start_package_);
  if (!start) return not_started(std::move(package_id));
  return start(std::move(package_id), std::move(workspace), open_window);
}

orvex_engine::Task<std::expected<void, ApiError>> FakeInboxHost::not_started(std::string package_id) {
  co_return std::unexpected(ApiError(code::unavailable, "FakeInboxHost: cannot start " + package_id));
}

std::optional<orvex_desktop_permissions::provenance::Origin> FakeInboxHost::carried_origin() {
  return locked(carried_);
}

void FakeInboxHost::live_posted(std::string_view event_id, std::string_view kind) {
  std::lock_guard lock(mu_);
  live_.push_back(Live{"posted", std::string(event_id), std::string(kind)});
}

void FakeInboxHost::live_claimed(std::string_view event_id) {
  std::lock_guard lock(mu_);
  live_.push_back(Live{"claimed", std::string(event_id), {}});
}

void FakeInboxHost::live_settled(std::string_view event_id, std::string_view state) {
  std::lock_guard lock(mu_);
  live_.push_back(Live{"settled", std::string(event_id), std::string(state)});
}

void FakeInboxHost::live_woke(const std::vector<std::string>& ids, bool by_person) {
  std::string joined;
  for (const std::string& id : ids) joined.append(joined.empty() ? "" : ",").append(id);
  std::lock_guard lock(mu_);
  live_.push_back(Live{"woke", std::move(joined), by_person ? "person" : ""});
}

std::optional<rurodi_inbox::inbox::NewDelivery> FakeInboxHost::delivery_posted_entry(const Value& event, bool first) {
  return orvex_delivery::delivery::posted_entry(event, first);
}

void FakeInboxHost::delivery_replied(std::string_view answered_id, const Value& reply) {
  orvex_delivery::delivery::replied(*this, answered_id, reply);
}

std::vector<rurodi_inbox::inbox::NewDelivery> FakeInboxHost::delivery_settlement_entries(
    const Value& event, const std::vector<rurodi_inbox::inbox::Delivery>& history) {
  return orvex_delivery::delivery::settlement_entries(*this, event, history);
}
void FakeInboxHost::delivery_settled(const Value& event) { orvex_delivery::delivery::after_settled(*this, event); }

std::optional<rurodi_inbox::inbox::NewDelivery> FakeInboxHost::delivery_deferral_entry(const Value& event,
                                                                                      std::string_view until) {
  auto record = orvex_json::from_value<rurodi_inbox::inbox::InboxEvent>(Value(event));
  if (!record) return std::nullopt;
  return orvex_delivery::delivery::deferral_entry(*this, *record, until);
}

void FakeInboxHost::delivery_release(std::string_view event_id) { delivery_.deliveries.release(event_id); }

std::uint64_t FakeInboxHost::delivery_renew_outstanding() { return orvex_delivery::delivery::renew_outstanding(*this); }

std::uint64_t FakeInboxHost::breach_sweep() { return locked(breaches_); }

void FakeInboxHost::indicator_routed(const orvex_inbox::env::Route& route) {
  std::lock_guard lock(mu_);
  routes_.push_back(route);
}

void FakeInboxHost::set_attention(std::string_view window_id, bool on) {
  std::lock_guard lock(mu_);
  attention_.emplace_back(std::string(window_id), on);
}

std::uint64_t FakeInboxHost::person_turn() { return locked(person_turn_); }

orvex_engine::Task<std::expected<Value, std::string>> FakeInboxHost::chat_send(std::string text, bool voice) {
  std::function<orvex_engine::Task<std::expected<Value, std::string>>(std::string, bool)> send;
  {
    std::lock_guard lock(mu_);
    sent_.emplace_back(text, voice);
    send = chat_send_;
  }
  if (!send) return answered_empty();
  return send(std::move(text), voice);
}

orvex_engine::Task<std::expected<Value, std::string>> FakeInboxHost::answered_empty() {
  co_return Value(orvex_json::Object{});
}

std::string FakeInboxHost::redact(std::string_view text) {
  auto redact = locked(redact_);
  return redact ? redact(text) : std::string(text);
}

void FakeInboxHost::trace_record(std::string_view kind, std::string_view name, const Value& detail) {
  std::lock_guard lock(mu_);
  traces_.emplace_back(std::string(kind) + "/" + std::string(name), detail);
}

bool FakeInboxHost::turn_running() { return locked(turn_running_); }

orvex_inbox::env::TaskSpan FakeInboxHost::task_span(std::string_view task_id) {
  std::lock_guard lock(mu_);
  auto found = spans_.find(task_id);
  return found == spans_.end() ? orvex_inbox::env::TaskSpan{} : found->second;
}

void FakeInboxHost::wake_task(std::string_view task_id) {
  std::lock_guard lock(mu_);
  woken_.emplace_back(task_id);
}

bool FakeInboxHost::call_muted() { return locked(muted_); }

orvex_inbox::env::CallState FakeInboxHost::call_state(std::chrono::nanoseconds quiet) {
  auto answer = locked(call_quiet_);
  return answer ? answer(quiet) : locked(call_);
}

void FakeInboxHost::push_state() {
  std::lock_guard lock(mu_);
  ++pushes_;
}

bool FakeInboxHost::run_is_live(std::string_view run) {
  std::lock_guard lock(mu_);
  return live_runs_.contains(run);
}

void FakeInboxHost::mail_settled_unsuccessfully(const Value& event, std::string_view state) {
  std::lock_guard lock(mu_);
  const Value* id = event.find("id");
  unsuccessful_.emplace_back(id != nullptr && id->is_string() ? id->as_string() : std::string(), std::string(state));
}

std::string FakeInboxHost::inbox_freshness(const Value& event) {
  return orvex_inbox::inbox::freshness::word_now(*this, event);
}

orvex_engine::Task<std::expected<Value, ApiError>> FakeInboxHost::call_command_at(std::string package_id,
                                                                                  std::string command, Value args,
                                                                                  std::string scope) {
  CommandCall call;
  {
    std::lock_guard lock(mu_);
    commands_.push_back(Command{package_id, command, args, scope});
    call = call_command_;
  }
  if (!call) return command_answered_empty();
  return call(std::move(package_id), std::move(command), std::move(args), std::move(scope));
}

std::expected<void, ApiError> FakeInboxHost::close_window(std::string_view window_id) {
  std::lock_guard lock(mu_);
  if (close_error_) return std::unexpected(*close_error_);
  closed_windows_.emplace_back(window_id);
  return {};
}

std::vector<std::string> FakeInboxHost::closed_windows() const { return locked(closed_windows_); }

void FakeInboxHost::set_close_window_error(std::optional<ApiError> error) {
  std::lock_guard lock(mu_);
  close_error_ = std::move(error);
}

orvex_engine::Task<std::expected<Value, ApiError>> FakeInboxHost::command_answered_empty() {
  co_return Value(orvex_json::Object{});
}

void FakeInboxHost::set_window_ids(std::vector<std::string> ids) {
  std::lock_guard lock(mu_);
  window_ids_ = std::move(ids);
}
void FakeInboxHost::set_hand_to_package(
    std::function<orvex_engine::Task<bool>(std::string, std::optional<std::string>, Value)> hand) {
  std::lock_guard lock(mu_);
  hand_ = std::move(hand);
}
void FakeInboxHost::set_call_command(CommandCall call) {
  std::lock_guard lock(mu_);
  call_command_ = std::move(call);
}
void FakeInboxHost::set_steering_assess(
    std::function<Value(std::string_view, std::string_view, const std::optional<Value>&,
                        std::optional<std::chrono::milliseconds>)>
        assess) {
  std::lock_guard lock(mu_);
  assess_ = std::move(assess);
}
void FakeInboxHost::set_owed_value(std::string address, Value owed) {
  std::lock_guard lock(mu_);
  owed_values_.insert_or_assign(std::move(address), std::move(owed));
}
void FakeInboxHost::set_routing_justify(
    std::function<std::expected<std::optional<Value>, ApiError>(std::string_view, const std::optional<Value>&)>
        justify) {
  std::lock_guard lock(mu_);
  justify_ = std::move(justify);
}
void FakeInboxHost::set_mcp_for_agent(std::function<Value(std::string_view, std::string_view)> mcp) {
  std::lock_guard lock(mu_);
  mcp_ = std::move(mcp);
}

Value FakeInboxHost::mcp_for_agent(std::string_view package_id, std::string_view agent) {
  auto mcp = locked(mcp_);
  return mcp ? mcp(package_id, agent) : Value();
}

void FakeInboxHost::set_inventory(InventoryCall inventory) {
  std::lock_guard lock(mu_);
  inventory_ = std::move(inventory);
}

void FakeInboxHost::set_card_status(
    std::function<Value(std::string_view, std::string_view, std::string_view, std::uint64_t)> card) {
  std::lock_guard lock(mu_);
  card_status_ = std::move(card);
}

void FakeInboxHost::set_records_direct_input(bool records) {
  std::lock_guard lock(mu_);
  records_inputs_ = records;
}

std::vector<FakeInboxHost::Handed> FakeInboxHost::handed() const { return locked(handed_); }
std::vector<FakeInboxHost::Command> FakeInboxHost::commands() const { return locked(commands_); }
std::vector<FakeInboxHost::DirectInput> FakeInboxHost::direct_inputs() const { return locked(inputs_); }
std::vector<std::tuple<std::string, std::optional<std::string>, bool>> FakeInboxHost::starts() const {
  return locked(starts_);
}

}  // namespace orvex_testing
