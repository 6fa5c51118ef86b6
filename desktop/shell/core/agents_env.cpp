// The core as the coding agents' environment: the window registry, the running package instances
// (each handed out as a `RunningAgent`), the inbox, the terminals and the consent brokers.
#include <memory>
#include <utility>

#include "desktop/diagnostics/health.h"
#include "desktop/diagnostics/mail.h"
#include "desktop/agents/awaiting.h"
#include "desktop/agents/continuity.h"
#include "desktop/agents/health.h"
#include "desktop/agents/lib.h"
#include "desktop/agents/owed.h"
#include "desktop/agents/routing.h"
#include "desktop/apps/lookup.h"
#include "desktop/delivery/delivery.h"
#include "desktop/delivery/global.h"
#include "desktop/delivery/lifecycle.h"
#include "desktop/delivery/port.h"
#include "desktop/delivery/relay.h"
#include "desktop/inbox/wake_agent.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/leases.h"
#include "desktop/inbox/list.h"
#include "desktop/shell/core/core.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring::agents {

// A running package instance as the agents reach it.
class Agent final : public orvex_agents::env::RunningAgent {
 public:
  explicit Agent(std::shared_ptr<orvex_apps::running::RunningApp> app) : app_(std::move(app)) {}
  const orvex_wm_types::manifest::AppManifest& manifest() const override { return app_->manifest(); }
  bool notify(std::string_view kind, orvex_json::Value payload) override {
    return app_->notify(kind, std::move(payload));
  }
  std::string run() const override { return orvex_delivery::delivery::run_of(app_->instance()); }

 private:
  std::shared_ptr<orvex_apps::running::RunningApp> app_;
};

}  // namespace orvex_desktop::wiring::agents

namespace orvex_desktop::api {
namespace {

constexpr std::string_view kTarget = "orvex_desktop::wiring::agents";

using orvex_json::Value;
using orvex_wm_types::error::ApiError;

std::shared_ptr<orvex_agents::env::RunningAgent> wrapped(orvex_apps::Instance instance) {
  if (!instance) return nullptr;
  return std::make_shared<wiring::agents::Agent>(std::move(instance));
}

orvex_apps::Target target_of(const orvex_agents::At& at) {
  if (const auto* workspace = std::get_if<orvex_agents::At::Workspace>(&at.place)) {
    return orvex_apps::Target{orvex_apps::Target::Workspace{workspace->id}};
  }
  return orvex_apps::Target{orvex_apps::Target::Window{std::get<orvex_agents::At::Window>(at.place).id}};
}

}  // namespace

void Core::with_windows(const std::function<void(const orvex_agents::env::Windows&)>& fn) {
  auto state = windows_->lock();
  fn(state->windows);
}

void Core::with_windows_mut(const std::function<void(orvex_agents::env::Windows&)>& fn) {
  auto state = windows_->lock();
  fn(state->windows);
}

std::shared_ptr<orvex_agents::env::RunningAgent> Core::instance_for(std::string_view package_id) {
  return wrapped(orvex_apps::instance_for(apps_env(), package_id));
}

std::shared_ptr<orvex_agents::env::RunningAgent> Core::instance_at(std::string_view package_id,
                                                                   const orvex_agents::At& at) {
  return wrapped(orvex_apps::instance_at(apps_env(), package_id, target_of(at)));
}

std::expected<Value, ApiError> Core::inbox_post(std::string_view sender, const orvex_wm_types::post::PostArgs& args,
                                               const std::optional<std::string>& thread) {
  return orvex_inbox::inbox::post(*this, sender, args, thread);
}

std::expected<Value, ApiError> Core::inbox_get(std::string_view event_id) {
  auto got = orvex_inbox::inbox::get(*this, event_id);
  if (!got) return std::unexpected(std::move(got.error()));
  if (got->is_null()) {
    return std::unexpected(ApiError(orvex_wm_types::error::code::not_found, "no inbox event " + std::string(event_id)));
  }
  return std::move(*got);
}

std::expected<std::uint64_t, ApiError> Core::inbox_readdress(std::string_view from, std::string_view to) {
  return orvex_inbox::inbox::readdress(*this, from, to);
}

std::expected<std::vector<Value>, ApiError> Core::inbox_pending_for_delivery(std::string_view agent) {
  return orvex_inbox::inbox::pending_events_for_delivery(*this, agent);
}

orvex_engine::Task<orvex_agents::WakeOutcome> Core::wake_for(Value event) {
  return orvex_inbox::wake::agent::wake_outcome(inbox_arc(), std::move(event), "the core is shutting down");
}

orvex_engine::Task<std::expected<Value, ApiError>> Core::inventory(Value args) {
  std::shared_ptr<Core> owned = arc(*this);
  if (owned == nullptr) co_return std::unexpected(ApiError(orvex_wm_types::error::code::unavailable, "the core is shutting down"));
  co_return co_await orvex_delivery::global::inventory(*owned, std::move(args));
}

std::expected<Value, ApiError> Core::message_status(const orvex_wm_types::caller::Caller& caller,
                                                 std::string_view event_id) {
  return orvex_delivery::lifecycle::status(*this, caller, event_id);
}

std::optional<std::chrono::nanoseconds> Core::pty_input_waiting(std::string_view session_id) {
  const std::optional<orvex_terminal::pty::input::Backlog> backlog = terminals_->backlog(session_id);
  if (!backlog) return std::nullopt;
  return backlog->age;
}

std::vector<orvex_agents::PermissionRequest> Core::permission_requests() {
  std::vector<orvex_agents::PermissionRequest> out;
  for (orvex_desktop_permissions::PermissionRequest& request : consent_->security->snapshot()) {
    out.push_back({.window_id = std::move(request.window_id), .requester = std::move(request.requester)});
  }
  return out;
}

std::vector<Value> Core::pending_asks() { return consent_->asks->pending(); }

void Core::record_mail_failed(std::string_view event_id, std::string_view sender, std::string_view recipient,
                              std::string_view outcome, std::string_view reason, std::uint64_t attempts) {
  ORVEX_LOG_WARN(kTarget, "mail {} from {} to {} failed ({}) after {} attempts: {}", event_id, sender, recipient,
                 outcome, attempts, reason);
  orvex_diagnostics::mail::failed(event_id, sender, recipient, outcome, reason, attempts);
}

void Core::mail_settled_unsuccessfully(const orvex_json::Value& event, std::string_view state) {
  orvex_diagnostics::mail::settled_unsuccessfully(event, state);
}

void Core::record_agent_health(std::string_view window_id, std::string_view address,
                               const std::optional<std::string>& previous, std::string_view state,
                               std::string_view reason) {
  if (!previous && state == "healthy") return;
  ORVEX_LOG_INFO(kTarget, "agent {} ({}) health {} -> {}: {}", address, window_id, previous.value_or("none"), state,
                 reason);
  orvex_diagnostics::health::agent(window_id, address,
                                   previous ? std::optional<std::string_view>(*previous) : std::nullopt, state, reason);
}

std::optional<orvex_agents::Instance> Core::resolve(std::string_view address) {
  return orvex_agents::resolve(*this, address);
}

std::optional<std::string> Core::sender_workspace(std::string_view sender) {
  return orvex_agents::sender_workspace(*this, sender);
}

std::vector<orvex_agents::Instance> Core::all_instances() { return orvex_agents::all_instances(*this); }

// ---- health, owed replies and routing checks ----

std::optional<std::string> Core::agent_health(std::string_view window_id) {
  std::optional<orvex_agents::health::Health> health = agent_state().health.get().get(window_id);
  if (!health) return std::nullopt;
  return std::move(health->state);
}

orvex_json::Value Core::health_of(std::string_view window_id) { return orvex_agents::health::of(*this, window_id); }

std::optional<orvex_json::Value> Core::owed(std::string_view address) {
  orvex_json::Value owed = orvex_agents::owed::owed(*this, address);
  if (owed.is_null()) return std::nullopt;
  return owed;
}

std::expected<std::optional<orvex_json::Value>, orvex_wm_types::error::ApiError> Core::routing_justify(
    std::string_view name, const std::optional<orvex_json::Value>& expect) {
  return orvex_agents::routing::justify_value(*this, name, expect);
}

std::optional<std::string> Core::awaiting_is_owed(std::string_view event_id) {
  return orvex_agents::awaiting::is_owed(*this, event_id);
}

void Core::awaiting_forget_event(std::string_view event_id) { orvex_agents::awaiting::forget_event(*this, event_id); }

void Core::continuity_settled(std::string_view agent, const orvex_json::Value& event) {
  orvex_agents::continuity::settled(*this, agent, event);
}

Value Core::mcp_for_agent(std::string_view package_id, std::string_view agent) {
  return apps_env().mcp_for_agent(package_id, std::string(agent));
}

// ---- the delivery ledger's questions of a hand-over ----

orvex_agents::Decision Core::delivery_decide(const orvex_json::Value& event, std::string_view asking_run) {
  return orvex_delivery::port::decide(*this, event, asking_run);
}

void Core::delivery_suppressed(const orvex_json::Value& event, std::string_view handler, std::string_view run,
                                const std::optional<std::string>& window, const orvex_json::Value& held) {
  orvex_delivery::port::suppressed(*this, event, handler, run, window, held);
}

std::expected<orvex_json::Value, orvex_wm_types::error::ApiError> Core::delivery_claim(
    const orvex_json::Value& event, std::string_view handler, std::string_view event_id, std::string_view run,
    const std::optional<std::string>& window, std::string_view disposition) {
  return orvex_inbox::inbox::claim_recorded(
      *this, handler, event_id, orvex_delivery::port::claim_entry(*this, event, handler, run, window, disposition));
}

void Core::delivery_hold(const orvex_json::Value& event, std::string_view holder, std::string_view run,
                          const std::optional<std::string>& window) {
  orvex_delivery::delivery::hold(*this, event, holder, run, window);
}

std::expected<orvex_agents::Budget, orvex_wm_types::error::ApiError> Core::relay_budget(
    std::string_view sender, std::string_view recipient, const orvex_wm_types::args::agents::SendArgs& args,
    bool package_instance) {
  return orvex_delivery::relay::budget(*this, sender, recipient, args, package_instance);
}

}  // namespace orvex_desktop::api
