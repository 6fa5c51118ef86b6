// The core as the inbox's and the delivery ledger's environment. Packages are looked up, started
// and called through the package system with the core as its environment; the agents are found in
// the window registry (agents_env.cpp); the voice call is the core's (core.cpp).
#include <utility>

#include "desktop/agents/card.h"
#include "desktop/agents/handoff.h"
#include "desktop/agents/summary.h"
#include "desktop/apps/commands.h"
#include "desktop/apps/lifecycle.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"
#include "desktop/chat-lanes/core.h"
#include "desktop/chat-lanes/live_log.h"
#include "desktop/chat-lanes/registry.h"
#include "desktop/chat/turn.h"
#include "desktop/codemode/reply_wake.h"
#include "desktop/consent/gates.h"
#include "desktop/delivery/breach.h"
#include "desktop/delivery/delivery.h"
#include "desktop/inbox/freshness.h"
#include "desktop/inbox/leases.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/routing.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/state_push.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/quote.h"

namespace orvex_desktop::api {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

}  // namespace

const orvex_clock::Clock& Core::clock() { return *clock_; }

std::optional<std::string> Core::active_workspace() { return settings_->get()->active_workspace; }

std::optional<std::string> Core::workspace_of_window(std::string_view window_id) {
  return orvex_windows::windows::workspace_of_window(*this, window_id);
}

std::uint64_t Core::breach_sweep() { return orvex_delivery::breach::sweep(*this); }

std::vector<std::string> Core::window_ids() {
  std::vector<std::string> ids;
  auto state = windows_->lock();
  ids.reserve(state->windows.size());
  for (const orvex_desktop_model::WindowInfo& window : state->windows) ids.push_back(window.id);
  return ids;
}

void Core::set_attention(std::string_view window_id, bool on) {
  orvex_windows::windows::set_attention(*this, window_id, on);
}

void Core::push_state() { orvex_windows::windows::push_state(*this); }

std::vector<orvex_agents::Workspace> Core::workspace_list() {
  std::vector<orvex_agents::Workspace> out;
  for (const auto& workspace : settings_->get()->workspaces) {
    const orvex_desktop_model::WorkItem* active = workspace.active_work();
    out.push_back({workspace.id, workspace.name, active ? std::optional(active->title) : std::nullopt});
  }
  return out;
}

bool Core::inbox_renew(std::string_view handler, std::string_view event_id) {
  return orvex_inbox::inbox::renew(*this, handler, event_id).value_or(false);
}

std::expected<Value, ApiError> Core::inbox_settle(std::string_view event_id, std::string_view state,
                                                  std::optional<std::string> outcome,
                                                  std::optional<std::string> reason) {
  const auto parsed = rurodi_inbox::inbox::InboxState::parse(state);
  if (!parsed) return std::unexpected(ApiError(code::invalid_args, "unknown inbox state " + orvex_json::quoted(state)));
  return orvex_inbox::inbox::settle(*this, event_id, *parsed, outcome ? std::move(outcome) : std::move(reason));
}

namespace {

// The key under which that instance is registered.
std::optional<std::string> key_of(orvex_apps::AppRegistry& registry, const orvex_apps::Instance& instance) {
  if (!instance) return std::nullopt;
  for (auto& [key, registered] : registry.entries()) {
    if (registered == instance) return key;
  }
  return std::nullopt;
}

}  // namespace

std::vector<Value> Core::installed_apps() {
  std::vector<Value> manifests;
  for (const orvex_wm_types::manifest::AppManifest& manifest : orvex_apps::installed()) {
    manifests.push_back(orvex_json::to_value(manifest));
  }
  return manifests;
}

bool Core::running_anywhere(std::string_view package_id) { return orvex_apps::running_anywhere(apps_env(), package_id); }

std::optional<std::string> Core::instance_at(std::string_view package_id, std::string_view scope) {
  return key_of(apps_, orvex_apps::instance_at(apps_env(), package_id, scope_target(scope)));
}

std::optional<Value> Core::manifest_for(std::string_view package_id) {
  std::optional<orvex_wm_types::manifest::AppManifest> manifest = orvex_apps::manifest_for(apps_env(), package_id);
  if (!manifest) return std::nullopt;
  return orvex_json::to_value(*manifest);
}

std::optional<std::string> Core::instance_for_window(std::string_view package_id, std::string_view window_id) {
  return key_of(apps_, orvex_apps::instance_for_window(apps_env(), package_id, window_id));
}

orvex_apps::Target Core::scope_target(std::string_view scope) {
  if (apps_env().workspace(scope)) return orvex_apps::Target{orvex_apps::Target::Workspace{std::string(scope)}};
  return orvex_apps::Target{orvex_apps::Target::Window{std::string(scope)}};
}

orvex_engine::Task<std::expected<void, ApiError>> Core::start_package(std::string package_id,
                                                                      std::optional<std::string> workspace,
                                                                      bool open_window) {
  orvex_apps::Answer answer = open_window ? co_await orvex_apps::open::open(apps_env(), std::move(package_id))
                                          : co_await orvex_apps::start_in(apps_env(), std::move(package_id),
                                                                          std::move(workspace));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  co_return std::expected<void, ApiError>();
}

orvex_engine::Task<bool> Core::hand_to_package(std::string package_id, std::optional<std::string> window_id,
                                               Value event) {
  std::shared_ptr<orvex_agents::env::AgentsHost> host = agents_arc();
  if (host == nullptr) co_return false;
  // The ledger and the claim block on the task database.
  auto hand = [host = std::move(host), package_id = std::move(package_id), window_id = std::move(window_id),
               event = std::move(event)] { return orvex_agents::hand_to_package(*host, package_id, window_id, event); };
  co_return co_await orvex_engine::blocking(std::move(hand));
}

std::size_t Core::deliver_pending(std::string_view package_id) { return orvex_agents::deliver_pending(*this, package_id); }

std::size_t Core::deliver_to_running() { return orvex_agents::deliver_to_running(*this); }

orvex_engine::Task<std::expected<Value, ApiError>> Core::call_command_at(std::string package_id, std::string command,
                                                                         Value args, std::string scope) {
  // Delivery never starts a package: a message waits for one that runs.
  orvex_apps::Target target = scope_target(scope);
  co_return co_await orvex_apps::call_command_at(apps_env(), std::move(package_id), std::move(command),
                                                 std::move(args), std::move(target), true);
}

std::string Core::inbox_freshness(const Value& event) {
  return orvex_inbox::inbox::freshness::word_now(*this, event);
}

std::optional<orvex_desktop_permissions::provenance::Origin> Core::carried_origin() {
  return orvex_consent::gates::current();
}

void Core::live_posted(std::string_view event_id, std::string_view kind) {
  orvex_chat_lanes::live::log().posted(event_id, kind);
}
void Core::live_claimed(std::string_view event_id) { orvex_chat_lanes::live::log().claimed(event_id); }
void Core::live_settled(std::string_view event_id, std::string_view state) {
  orvex_chat_lanes::live::log().settled(event_id, state);
}
void Core::live_woke(const std::vector<std::string>& ids, bool by_person) {
  orvex_chat_lanes::live::log().woke(ids, by_person);
}

std::optional<rurodi_inbox::inbox::NewDelivery> Core::delivery_posted_entry(const Value& event, bool first) {
  return orvex_delivery::delivery::posted_entry(event, first);
}
void Core::delivery_replied(std::string_view answered_id, const Value& reply) {
  orvex_delivery::delivery::replied(*this, answered_id, reply);
}
void Core::delivery_settled(const Value& event) { orvex_delivery::delivery::after_settled(*this, event); }
std::optional<rurodi_inbox::inbox::NewDelivery> Core::delivery_deferral_entry(const Value& event,
                                                                             std::string_view until) {
  auto record = orvex_json::from_value<rurodi_inbox::inbox::InboxEvent>(Value(event));
  if (!record) return std::nullopt;
  return orvex_delivery::delivery::deferral_entry(*this, *record, until);
}
std::uint64_t Core::delivery_renew_outstanding() { return orvex_delivery::delivery::renew_outstanding(*this); }

std::uint64_t Core::person_turn() { return chat_->person_turn(); }

orvex_engine::Task<std::expected<Value, std::string>> Core::chat_send(std::string text, bool voice) {
  std::shared_ptr<orvex_chat::core::ChatCore> env = chat_env();
  if (!env) co_return std::unexpected(std::string("the core is shutting down"));
  auto turn = orvex_chat::chat::turn::send_as(std::move(env), std::move(text), orvex_chat::chat::stamp::Entry::Wake,
                                              voice);
  orvex_chat::chat::TurnResult result = co_await std::move(turn);
  if (!result) co_return std::unexpected(result.error().message);
  co_return std::move(*result);
}

std::string Core::redact(std::string_view text) { return chat_env_.redact(text); }

bool Core::turn_running() { return interrupt_->is_running(); }

orvex_inbox::env::TaskSpan Core::task_span(std::string_view task_id) {
  const std::shared_ptr<orvex_chat_lanes::core::LanesCore> lanes = lanes_env();
  if (!lanes) return {};
  const auto task = orvex_chat_lanes::core::registry_of(*lanes).get(task_id);
  if (!task) return {};
  if (const std::optional<std::uint64_t> finished = task->finished_ms()) {
    return {orvex_inbox::env::TaskSpan::Kind::Finished, *finished};
  }
  return {orvex_inbox::env::TaskSpan::Kind::Running, 0};
}

Value Core::card_status(std::string_view address, std::string_view window_id, std::string_view steer_state,
                        std::uint64_t at_ms) {
  const orvex_agents::card::Status status =
      orvex_agents::card::status_at(*this, address, window_id, steer_state, static_cast<std::int64_t>(at_ms));
  return orvex_agents::card::status_value(*this, address, status);
}

Value Core::summarize(const std::vector<std::pair<std::string, Value>>& cards) {
  return orvex_agents::summary::summarize_values(cards);
}

void Core::trace_record(std::string_view kind, std::string_view name, const Value& detail) {
  trace_log_.record(wiring::ports::leak(kind), wiring::ports::leak(name), detail);
}

void Core::wake_task(std::string_view task_id) { orvex_codemode_host::codemode::reply_wake::wake_task(task_id); }

}  // namespace orvex_desktop::api
