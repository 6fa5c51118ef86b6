// The package host's environment as the wiring serves it: the secret store, the consent's grants,
// permission broker and question broker, the command dispatcher with the package as caller, the
// terminal manager, the chat and the inbox, the windows, tabs and browser views, the diagrams, the
// canvas annotation store and code mode's isolate set-up.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/agents/card.h"
#include "desktop/canvas/diagram.h"
#include "desktop/chat/stamp.h"
#include "desktop/codemode/app_console.h"
#include "desktop/codemode/run_ctx.h"
#include "desktop/codemode/wm_ext.h"
#include "desktop/consent/asks.h"
#include "desktop/diagnostics/health.h"
#include "desktop/consent/broker.h"
#include "desktop/consent/grants.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/native-views/input_provenance.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/ui_messages.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/tabs/ops.h"
#include "desktop/tabs/strips.h"
#include "desktop/windows/api.h"
#include "desktop/windows/app_delivery.h"
#include "desktop/windows/browser_content.h"
#include "desktop/windows/closing.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/hidden_views.h"
#include "desktop/windows/owned.h"
#include "desktop/windows/quiet_eval.h"
#include "libs/platform/engine/holding.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring {

namespace {

namespace codemode = orvex_codemode_host::codemode;
namespace tab_ops = orvex_tabs::windows::tabs::ops;
namespace wins = orvex_windows::windows;
using orvex_app_host::env::Result;
using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kTarget = "orvex_desktop::wiring";

// Success answers nothing; the JSON of a successful answer is dropped.
Result<void> reduced(std::expected<Value, ApiError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

using orvex_engine::holding;

}  // namespace

orvex_apps::dev::ErrorLog* Wired::app_errors() { return &held_core()->app_errors(); }

orvex_apps::dev::LogLog* Wired::app_logs() { return held_core()->app_logs().get(); }

void Wired::forget_hook_token(std::string_view package_id, std::string_view token) {
  held_core()->hook_tokens().forget(package_id, token);
}

std::shared_ptr<Wired::Host> Wired::host_arc() { return held_core(); }

orvex_app_host::hook_tokens::Registry& Wired::hook_tokens() { return held_core()->hook_tokens(); }

orvex_settings::settings::SettingsStore& Wired::settings() { return held_core()->settings_store(); }

std::optional<std::uint16_t> Wired::ws_port() { return held_core()->command_port(); }

std::optional<std::string> Wired::secret_get(std::string_view ns, std::string_view key) {
  return held_core()->secrets().get(ns, key);
}

Result<void> Wired::secret_set(std::string_view ns, std::string_view key, std::string_view value) {
  return held_core()->secrets().set(ns, key, value);
}

Result<void> Wired::secret_delete(std::string_view ns, std::string_view key) {
  return held_core()->secrets().remove(ns, key);
}

void Wired::open_link(std::string_view url) { held_core()->open_link(std::string(url)); }

orvex_native_views::DeskServices Wired::desk() { return held_core()->desk(); }

orvex_engine::Task<Result<Value>> Wired::dispatch(std::string_view package_id, std::string_view command, Value args) {
  // The package's commands run as the package, not as the person at the console: as the console
  // every command the package host let through would act with the person's authority and pass
  // the person-only gate. As the package the dispatcher applies that gate to it like to any other
  // caller that is not the person.
  return api::Core::dispatch_as(held_core(), Caller::Package{std::string(package_id)}, std::string(command),
                                std::move(args));
}

bool Wired::person_acted(std::string_view window_id, std::chrono::nanoseconds within) {
  const std::shared_ptr<orvex_native_views::InputProvenance> provenance =
      orvex_windows::api::input_provenance(*held_core());
  return provenance != nullptr && provenance->acted().within(window_id, within);
}

orvex_engine::Task<Result<Value>> Wired::dispatch_console(std::string command, std::optional<Value> args) {
  // Only what the person started in the package's own window comes here (the package host's
  // memory and SourceBook gates): the commands that are the person's to do need the console.
  return api::Core::dispatch(held_core(), std::move(command), args ? std::move(*args) : Value(orvex_json::Object{}));
}

bool Wired::allows_host(const orvex_app_host::env::Grantee& grantee, std::string_view host_name) {
  return held_core()->consent_state().grants.allows_host(host_name, grantee.workspace);
}

bool Wired::record_host_grant(const orvex_app_host::env::Grantee& grantee, std::string_view host_name,
                              orvex_desktop_permissions::PermissionScope scope) {
  return held_core()->consent_state().grants.record_host_grant(scope, std::string(host_name), grantee.requester,
                                                              grantee.workspace);
}

bool Wired::allows_literal(const orvex_app_host::env::Grantee& grantee, std::string_view kind,
                           std::string_view text) {
  return held_core()->consent_state().grants.allows_literal(kind, text, grantee.workspace);
}

void Wired::record_literal_grant(const orvex_app_host::env::Grantee& grantee, std::string_view kind,
                                 std::string_view text, orvex_desktop_permissions::PermissionScope scope) {
  held_core()->consent_state().grants.record_literal_grant(scope, std::string(kind), std::string(text),
                                                           grantee.requester, grantee.workspace);
}

void Wired::record_denied(const orvex_app_host::env::Grantee& grantee, std::string_view capability,
                          std::string_view subject) {
  held_core()->consent_state().grants.record_denied(std::string(capability), std::string(subject), grantee.requester,
                                                    grantee.workspace);
}

void Wired::record_refused_unasked(const orvex_app_host::env::Grantee& grantee, std::string_view capability,
                                   std::string_view subject) {
  held_core()->consent_state().grants.record_refused_unasked(std::string(capability), std::string(subject),
                                                             grantee.requester, grantee.workspace);
}

orvex_engine::Task<orvex_consent::security::Outcome> Wired::request_permission(
    orvex_desktop_permissions::PermissionRequest request) {
  std::shared_ptr<orvex_consent::security::PermissionBroker> broker = held_core()->consent_state().security;
  // Only the broker is held while the person decides; it ends the wait itself when the core goes.
  return holding(broker, broker->request(std::move(request)));
}

bool Wired::permission_pending(std::string_view requester, std::string_view subject) {
  const std::vector<orvex_desktop_permissions::PermissionRequest> waiting =
      held_core()->consent_state().security->snapshot();
  return std::ranges::any_of(waiting, [&](const orvex_desktop_permissions::PermissionRequest& request) {
    return request.requester == requester && request.subject == subject;
  });
}

orvex_engine::Task<Result<Value>> Wired::raise_ask(std::string from, std::string title, Value fields,
                                                   std::optional<std::string> window_id,
                                                   std::chrono::nanoseconds limit) {
  std::shared_ptr<orvex_consent::asks::AskBroker> asks = held_core()->consent_state().asks;
  // A package's question counts toward the bound of cards it may have waiting, with its requests.
  namespace security = orvex_consent::security;
  const std::string counted = security::counted_as("app:" + from);
  std::optional<security::PermissionBroker::Place> place = held_core()->consent_state().security->hold(counted);
  if (!place) {
    return [](std::string refusal) -> orvex_engine::Task<Result<Value>> {
      co_return std::unexpected(orvex_wm_types::error::ApiError(orvex_wm_types::error::code::limit, std::move(refusal)));
    }(security::too_many_text(counted));
  }
  // The place is given back when the question ends, however it ends.
  return [](security::PermissionBroker::Place held, orvex_engine::Task<Result<Value>> question)
             -> orvex_engine::Task<Result<Value>> {
    (void)held;
    co_return co_await std::move(question);
  }(std::move(*place), holding(asks, asks->raise_with_timeout(std::move(from), std::move(title), std::move(fields),
                                                                std::move(window_id), limit)));
}

std::expected<void, std::string> Wired::pty_open(std::string pty_id, orvex_app_host::env::PtySink sink,
                                                 std::optional<std::string> cwd, std::optional<std::string> command,
                                                 bool agent, std::vector<std::pair<std::string, std::string>> env) {
  orvex_terminal::pty::SinkRoute route = [sink = std::move(sink)](orvex_terminal::pty::PtyEvent event) {
    if (sink) sink(std::move(event));
  };
  return held_core()->terminals().open_with_env(std::move(pty_id), std::move(route), std::move(cwd),
                                                std::move(command), agent, std::move(env));
}

void Wired::pty_write(std::string_view pty_id, std::string_view data) {
  (void)held_core()->terminals().write(pty_id, data);
}

void Wired::pty_resize(std::string_view pty_id, std::uint16_t cols, std::uint16_t rows) {
  (void)held_core()->terminals().resize(pty_id, cols, rows);
}

bool Wired::pty_close(std::string_view pty_id) {
  orvex_terminal::pty::PtyManager& terminals = held_core()->terminals();
  const bool open = terminals.has(pty_id);
  terminals.close(pty_id);
  return open;
}

void Wired::attach_to_chat(std::string_view package_id, orvex_chat::chat::Attachment attachment,
                           std::string_view note) {
  held_core()->conversation().attach(std::move(attachment), note,
                                     orvex_chat::chat::stamp::Stamp::package(package_id));
}

orvex_engine::Task<Result<Value>> Wired::post_inbox(std::string sender, orvex_wm_types::post::PostArgs args) {
  std::shared_ptr<orvex_consent::workbench::Workbench> wb = held_core()->workbench();
  return holding(wb, wb->inbox_post(std::move(sender), std::move(args)));
}

void Wired::set_window_card(std::string_view package_id, std::string_view window_id,
                            orvex_app_host::env::WindowCard card) {
  std::optional<orvex_agents::card::AgentState> state;
  if (card.state) state = orvex_desktop_model::agent_status::parse_agent_state(*card.state);
  // A start past the cards' signed milliseconds is later than any report: the largest one they hold.
  const std::uint64_t start = std::min<std::uint64_t>(card.started_at.value_or(0), INT64_MAX);
  orvex_agents::card::set_window(*held_core(), package_id, window_id, std::move(card.lines), state,
                                 card.started_at.has_value(), static_cast<std::int64_t>(start));
}

void Wired::post_to_window(std::string_view window_id, std::string message) {
  wins::app_delivery::post(held_core(), std::string(window_id), std::move(message));
}

void Wired::set_attention(std::string_view window_id, bool on) {
  wins::set_attention(*held_core(), window_id, on);
}

Result<tab_ops::Opened> Wired::tabs_open_in(std::string_view window_id, std::optional<Value> params, bool activate,
                                            std::string_view reason) {
  return tab_ops::open_in(*held_core(), window_id, std::move(params), activate, reason);
}

Result<Value> Wired::tabs_set(std::string_view window_id, std::string_view package_id, const Value& fields) {
  Result<tab_ops::SetArgs> decoded = tab_ops::decode_set_args(fields);
  if (!decoded) return std::unexpected(ApiError("invalid_args", std::move(decoded.error().message)));
  return tab_ops::set(*held_core(), package_id, window_id, std::move(*decoded));
}

Result<Value> Wired::tabs_activate(std::string_view window_id) {
  return tab_ops::activate(*held_core(), window_id);
}

Result<Value> Wired::tabs_close(std::string_view window_id, bool force) {
  return tab_ops::close(*held_core(), window_id, force);
}

Value Wired::tabs_list(std::string_view package_id, std::optional<std::string_view> host_id) {
  orvex_tabs::windows::tabs::ListArgs filters;
  filters.app_id = std::string(package_id);
  if (host_id) filters.host_id = std::string(*host_id);
  return orvex_tabs::windows::tabs::list(*held_core(), filters);
}

Result<std::string> Wired::open_browser_for_app(std::string_view package_window, std::string_view url) {
  return orvex_windows::opening::open_browser_for_app(*held_core(), package_window, std::string(url));
}

bool Wired::app_owns_browser(std::string_view package_window, std::string_view browser_window) {
  return orvex_windows::opening::app_owns_browser(*held_core(), package_window, browser_window);
}

Result<void> Wired::browser_navigate(std::string_view view_id, std::string_view url) {
  return reduced(wins::browser_navigate(*held_core(), view_id, url));
}

Result<void> Wired::browser_history(std::string_view view_id, std::string_view direction) {
  return reduced(wins::browser_history(*held_core(), view_id, direction));
}

Result<std::optional<std::string>> Wired::browser_history_entry(std::string_view view_id, std::string_view direction) {
  return wins::browser_history_entry(*held_core(), view_id, direction);
}

Result<void> Wired::browser_reload(std::string_view view_id) {
  return reduced(wins::browser_reload(*held_core(), view_id));
}

Result<void> Wired::browser_set_hidden(std::string_view view_id, bool hidden) {
  return wins::app_browser::set_hidden(*held_core(), view_id, hidden);
}

Result<void> Wired::browser_close(std::string_view view_id) {
  return reduced(wins::close_window(*held_core(), view_id));
}

orvex_engine::Task<Result<Value>> Wired::browser_eval(std::string view_id, std::string script) {
  std::shared_ptr<api::Core> core = held_core();
  auto evaluating = orvex_windows::quiet_eval::browser(*core, view_id, std::move(script));
  return holding(std::move(core), std::move(evaluating));
}

std::optional<Result<Value>> Wired::render_diagram(std::string_view language, std::string_view source) {
  const std::optional<orvex_canvas::diagram::Language> parsed = orvex_canvas::diagram::Language::parse(language);
  if (!parsed) return std::nullopt;
  Result<orvex_canvas::diagram::Rendered> rendered = orvex_canvas::diagram::render(*parsed, source);
  if (!rendered) return Result<Value>(std::unexpected(std::move(rendered.error())));
  // The rendering's JSON form cannot fail to be built: its fields are texts.
  return Result<Value>(orvex_json::to_value(*rendered));
}

void Wired::isolate_started(std::string_view package_id, std::optional<std::string_view> workspace,
                            std::optional<std::string_view> error) {
  const std::string_view in = workspace.value_or("no workspace");
  if (!error) {
    ORVEX_LOG_INFO(kTarget, "app {} ({}) started", package_id, in);
    orvex_diagnostics::health::package(package_id, workspace, "started", "");
  } else {
    ORVEX_LOG_WARN(kTarget, "app {} ({}) startFailed: app_error: {}", package_id, in, *error);
    orvex_diagnostics::health::package(package_id, workspace, "startFailed", *error);
  }
}

void Wired::isolate_ended(std::string_view package_id, std::optional<std::string_view> workspace,
                          std::string_view text) {
  const std::string_view in = workspace.value_or("no workspace");
  if (text.find("execution terminated") != std::string_view::npos) {
    ORVEX_LOG_INFO(kTarget, "app {} ({}) isolate stopped (terminated)", package_id, in);
  } else {
    ORVEX_LOG_WARN(kTarget, "app {} ({}) isolate died: {}", package_id, in, text);
  }
  orvex_diagnostics::health::isolate_ended(package_id, workspace, text);
}

// ---- code mode's isolate set-up ----

Result<std::string> Wired::bootstrap_js() {
  Result<std::string_view> script = codemode::bootstrap_js();
  if (!script) return std::unexpected(std::move(script.error()));
  return std::string(*script);
}

std::vector<orvex_v8::Extension> Wired::extensions() {
  std::vector<orvex_v8::Extension> extensions;
  extensions.push_back(codemode::wm_ext::ext());
  return extensions;
}

void Wired::install(orvex_v8::OpState& state, std::string_view package_id, std::string_view instance_key,
                    std::shared_ptr<orvex_policy::PolicySlot> policy) {
  std::shared_ptr<Host> host = held_core();
  // The isolate's console lines go to the core's ring of package console lines.
  std::shared_ptr<codemode::hooks::AppConsole> console = held_core()->app_logs();
  auto ctx = std::make_shared<codemode::RunCtx>(
      codemode::run_ctx_for_app(package_id, std::string(instance_key), host, std::move(console)));
  state.put(std::move(ctx));
  state.put(std::move(host));
  state.put(std::move(policy));
}

// ---- the annotation store ----

orvex_canvas::annotations::Store Wired::canvas_annotations() {
  return orvex_canvas::annotations::Store::of(*held_core());
}

}  // namespace orvex_desktop::wiring
