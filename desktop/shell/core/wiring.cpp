#include "desktop/shell/core/wiring.h"

#include <string>
#include <utility>
#include <vector>

#include "desktop/app-host/read_only.h"
#include "desktop/apps/activity.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/permission_decisions.h"
#include "desktop/apps/dev_inspect.h"
#include "desktop/browser/browser_parity/state.h"
#include "desktop/chat/budget.h"
#include "desktop/diagnostics/diagnose.h"
#include "desktop/diagnostics/trace_log.h"
#include "desktop/computer-use/computer/fields.h"
#include "desktop/computer-use/input/light.h"
#include "desktop/inbox/inbox.h"
#include "desktop/inbox/leases.h"
#include "desktop/shell/core/core.h"
#include "desktop/terminal/manager.h"
#include "desktop/windows/drag.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/permission_layer.h"
#include "desktop/windows/quiet_eval.h"
#include "desktop/windows/script_eval.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/windows.h"
#include "libs/execution/rurodi/store.h"
#include "libs/platform/engine/holding.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring {
namespace {

namespace code = orvex_wm_types::error::code;

}  // namespace

orvex_wm_types::error::ApiError NotCore::to_api_error() const {
  return orvex_wm_types::error::ApiError(code::internal, kText);
}

api::Core* core_of(orvex_host::host::Host& host) {
  const orvex_host::host::AnyRef found = host.state_any(typeid(api::Core));
  if (auto* core = found.get<api::Core>()) return core;
  ORVEX_LOG_ERROR("orvex_desktop::wiring", "{}", NotCore::kText);
  return nullptr;
}

void Wired::navigated(std::string_view window_id, std::string_view url) {
  if (const std::shared_ptr<api::Core> core = core_.lock()) {
    orvex_browser::browser_parity::navigated(*core, window_id, url);
  }
}

void Wired::closed(std::string_view window_id) {
  orvex_computer_use::input::light::forget_window(window_id);
  if (const std::shared_ptr<api::Core> core = core_.lock()) orvex_browser::browser_parity::forget(*core, window_id);
}

namespace host {

bool CoreTasks::running() const { return false; }

}  // namespace host

void CoreWorkbench::notify_running_apps(const std::string& topic, const orvex_json::Value& payload) {
  for (const auto& instance : core_.app_registry().running()) (void)instance->notify(topic, payload);
}

std::vector<orvex_consent::workbench::AppPermissions> CoreWorkbench::installed_apps() {
  const auto settings = core_.settings_store().get();
  std::vector<orvex_consent::workbench::AppPermissions> apps;
  for (const orvex_wm_types::manifest::AppManifest& manifest : orvex_apps::installed()) {
    orvex_apps::permission_decisions::Decisions decided = orvex_apps::permission_decisions::of(manifest, *settings);
    orvex_consent::workbench::AppPermissions app{.id = manifest.id,
                                                 .name = manifest.name.value_or(manifest.id),
                                                 .entries = {},
                                                 .approved = {},
                                                 .declined = {},
                                                 .help = {},
                                                 .secrets = {}};
    for (orvex_apps::registry::PermEntry& entry : decided.entries) {
      if (const std::string_view help = orvex_apps::permission_decisions::help(entry.key); !help.empty()) {
        app.help.emplace(entry.key, std::string(help));
      }
      app.entries.push_back({std::move(entry.key), std::move(entry.line)});
    }
    app.approved = std::move(decided.approved);
    app.declined = std::move(decided.declined);
    app.secrets = std::move(decided.secrets);
    apps.push_back(std::move(app));
  }
  return apps;
}

void CoreWorkbench::replay_all_activity() { orvex_apps::replay_all_activity(core_.apps_env()); }

std::optional<orvex_consent::workbench::PackageRead> CoreWorkbench::package_for_read(const std::string& package_id,
                                                                                    const orvex_json::Value& args) {
  auto* env = orvex_host::host::state<std::shared_ptr<orvex_app_host::env::AppHostEnv>>(core_);
  if (env == nullptr || !*env) return std::nullopt;
  orvex_app_host::read_only::ForRead read = orvex_app_host::read_only::approved_for_read(**env, package_id, args);
  if (!read.manifest) return std::nullopt;
  return orvex_consent::workbench::PackageRead{std::move(*read.manifest), read.running};
}

orvex_host::host::Host& CoreWorkbench::host() { return core_; }
orvex_consent::workbench::Consent& CoreWorkbench::consent() { return core_.consent_state(); }
orvex_settings::settings::SettingsStore& CoreWorkbench::settings() { return core_.settings_store(); }
orvex_host::events::EventBus& CoreWorkbench::bus() { return core_.bus(); }

std::vector<std::string> CoreWorkbench::granted_paths() { return core_.settings_store().get()->granted_paths; }

std::optional<std::string> CoreWorkbench::workspace_root() { return core_.workspace_root_folder(); }

void CoreWorkbench::push_state() { orvex_windows::windows::push_state(core_); }

void CoreWorkbench::set_attention(const std::string& window_id, bool on) {
  orvex_windows::windows::set_attention(core_, window_id, on);
}

std::optional<std::string> CoreWorkbench::focused_window_id() {
  return orvex_windows::windows::focused_window_id(core_);
}

std::optional<orvex_desktop_model::WindowKind> CoreWorkbench::window_kind(const std::string& window_id) {
  auto found = orvex_windows::windows::find_window(core_, window_id);
  if (!found) return std::nullopt;
  return found->kind;
}

std::vector<std::string> CoreWorkbench::app_windows() { return orvex_windows::windows::app_windows(core_); }

void CoreWorkbench::eval_in_app_page(const std::string& window_id, const std::string& script) {
  orvex_windows::windows::eval_in_app_page(core_, window_id, script);
}

std::optional<std::string> CoreWorkbench::typing_target(const std::string& caller_address, const std::string& command,
                                                        const orvex_json::Value& args) {
  return orvex_computer_use::computer::typing_target(core_, caller_address, command, args);
}

std::optional<std::string> CoreWorkbench::terminal_identity(const std::string& window_id) {
  return core_.terminals().identity(window_id);
}

std::optional<std::string> CoreWorkbench::terminal_window(const std::string& identity) {
  return core_.terminals().window_of(identity);
}

void CoreWorkbench::place_permission_layer() { orvex_windows::permission_layer::place(core_); }

void CoreWorkbench::focus_permission_layer() { (void)orvex_windows::permission_layer::focus(core_); }

// A review-gate or terminal card raised for a job is marked where code mode marks its own
// questions: in the job table, which "jobs.status" and "jobs.list" show while the job runs, and in
// the job's record, written by the core's code-mode hooks, which "jobs.get" reads.
void CoreWorkbench::job_parked(const std::string& job_id, const std::string& kind, const std::string& detail) {
  core_.code_mode()->set_awaiting(job_id, kind, detail);
  orvex_codemode_host::codemode::hooks::hooks_of(core_)->job_parked(core_, job_id, kind, detail);
}

void CoreWorkbench::job_resumed(const std::string& job_id) {
  core_.code_mode()->clear_awaiting(job_id);
  orvex_codemode_host::codemode::hooks::hooks_of(core_)->job_resumed(core_, job_id);
}

orvex_engine::Task<orvex_consent::workbench::InboxPosted> CoreWorkbench::inbox_post(
    std::string sender, orvex_wm_types::post::PostArgs args) {
  auto posting = [this, sender = std::move(sender), args = std::move(args)] {
    return orvex_inbox::inbox::post(core_, sender, args);
  };
  co_return co_await orvex_engine::blocking(std::move(posting));
}

orvex_engine::Task<orvex_consent::workbench::InboxSettled> CoreWorkbench::inbox_settle(std::string id, bool done,
                                                                                      std::string outcome) {
  auto settling = [this, id = std::move(id), done, outcome = std::move(outcome)]() -> orvex_consent::workbench::InboxSettled {
    using rurodi_inbox::inbox::InboxState;
    auto settled = orvex_inbox::inbox::settle(core_, id, done ? InboxState::Done : InboxState::Failed, outcome);
    if (!settled) return std::unexpected(std::move(settled.error()));
    return {};
  };
  co_return co_await orvex_engine::blocking(std::move(settling));
}

orvex_engine::Task<orvex_consent::workbench::InboxPending> CoreWorkbench::inbox_pending(std::string kind) {
  auto listing = [this, kind = std::move(kind)]() -> orvex_consent::workbench::InboxPending {
    auto store = core_.task_db();
    if (!store) return std::unexpected(store.error().message);
    rurodi_inbox::inbox::InboxQuery query;
    query.kind = kind;
    query.state = rurodi_inbox::inbox::InboxState::Pending;
    auto events = (*store)->list_inbox_events(query);
    if (!events) return std::unexpected(events.error().to_string());
    std::vector<std::string> ids;
    ids.reserve(events->size());
    for (const rurodi_inbox::inbox::InboxEvent& event : *events) ids.push_back(event.id);
    return ids;
  };
  co_return co_await orvex_engine::blocking(std::move(listing));
}

namespace diagnostics {

namespace dsrc = orvex_diagnostics::sources;

Sources::Sources(std::weak_ptr<api::Core> core) : core_(std::move(core)) {}

dsrc::WindowsSnapshot Sources::windows() {
  dsrc::WindowsSnapshot snapshot;
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core || !core->window_registry()) return snapshot;
  const orvex_windows::windows::StateLock state = core->window_registry()->lock();
  snapshot.windows = state->windows;
  snapshot.focused = state->focused;
  snapshot.console_open = state->console_open;
  snapshot.palette_open = state->palette_open;
  snapshot.launcher_open = state->launcher_open;
  snapshot.keyboard_target = state->keyboard_target;
  return snapshot;
}

std::vector<dsrc::ClickTarget> Sources::click_targets() {
  std::vector<dsrc::ClickTarget> out;
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return out;
  for (orvex_windows::windows::ClickTarget& target : orvex_windows::windows::click_targets(*core)) {
    std::string part = target.part == "frame" ? std::string("title") : std::move(target.part);
    out.push_back(dsrc::ClickTarget{std::move(target.window_id), std::move(target.label), std::move(part), target.x,
                                    target.y});
  }
  return out;
}

std::vector<std::string> Sources::surface_labels() {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? orvex_windows::windows::all_surface_labels(*core) : std::vector<std::string>{};
}

std::vector<std::string> Sources::running_apps() {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? core->app_registry().running_ids() : std::vector<std::string>{};
}

orvex_engine::Task<orvex_json::Value> Sources::diagnose_app(std::string key, bool deep) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) co_return orvex_json::Value(orvex_json::Object{{"id", key}, {"running", false}});
  co_return co_await orvex_apps::diagnose_app(core->apps_env(), std::move(key), deep);
}

orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> Sources::browser_eval(std::string window_id,
                                                                                          std::string script) {
  std::shared_ptr<api::Core> core = core_.lock();
  if (!core) {
    return []() -> orvex_engine::Task<orvex_wm_types::error::Result<orvex_json::Value>> {
      co_return std::unexpected(orvex_wm_types::error::ApiError(code::internal, "the core is shutting down"));
    }();
  }
  auto evaluating = orvex_windows::quiet_eval::browser(*core, window_id, std::move(script));
  return orvex_engine::holding(std::move(core), std::move(evaluating));
}

std::vector<dsrc::StalledTerminal> Sources::stalled_terminals() {
  std::vector<dsrc::StalledTerminal> out;
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return out;
  for (auto& [terminal, backlog] : core->terminals().stalled()) {
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        backlog.age.value_or(std::chrono::nanoseconds{0}));
    out.push_back(dsrc::StalledTerminal{std::move(terminal), backlog.bytes,
                                        static_cast<std::uint64_t>(std::max<std::int64_t>(waited.count(), 0))});
  }
  return out;
}

orvex_json::Value Sources::conversation_cost() {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? orvex_chat::chat::budget::cost(core->conversation()) : orvex_json::Value(nullptr);
}

orvex_diagnostics::trace::TraceLog& Sources::trace() {
  static orvex_diagnostics::trace::TraceLog empty;
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? core->trace_log() : empty;
}

std::shared_ptr<orvex_native_views::NativeViews> Sources::views() {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? core->native_views() : nullptr;
}

const orvex_clock::Clock& Sources::clock() {
  static const orvex_clock::SystemClock system;
  const std::shared_ptr<api::Core> core = core_.lock();
  return core ? core->clock() : system;
}

orvex_engine::Task<orvex_json::Value> diagnose(std::shared_ptr<api::Core> core, std::uint64_t trace, bool deep) {
  Sources sources(core);
  co_return co_await orvex_diagnostics::diagnose::diagnose(*core, sources, trace, deep);
}

}  // namespace diagnostics

}  // namespace orvex_desktop::wiring
