// The wiring record as the window manager's leaves: each operation forwards to the part of the
// program that owns its answer. The tabs answer the tab hooks and keep the session's changed mark;
// the canvas answers for sticky pinning, the background and PDF documents; the coding agents,
// annotations, packages and terminals answer for their own windows. An operation called once the
// core has gone answers what a missing core answers.
#include "desktop/shell/core/wiring.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/open.h"

#include <string>
#include <utility>

#include "desktop/agents/names.h"
#include "desktop/canvas/annotate.h"
#include "desktop/canvas/background.h"
#include "desktop/canvas/pdf_sources.h"
#include "desktop/canvas/sticky.h"
#include "desktop/consent/consent.h"
#include "desktop/consent/public_mode.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/ports.h"
#include "desktop/shell/core/routing.h"
#include "desktop/shell/core/shortcut.h"
#include "desktop/tabs/session.h"
#include "desktop/tabs/window_leaves.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/queries.h"
#include "libs/platform/log/log.h"

namespace orvex_desktop::wiring {
namespace {

using orvex_json::Value;
using orvex_wm_types::error::ApiError;

constexpr std::string_view kWiringTarget = "orvex_desktop::wiring";
constexpr std::string_view kWindowsTarget = "orvex_desktop::wiring::windows";

// The tab chrome of a window without tabs, keys in this order.
Value no_tab_chrome() {
  orvex_json::Object chrome;
  chrome.push_back("tabs", Value(orvex_json::Array()));
  chrome.push_back("activeTab", Value());
  chrome.push_back("canNewTab", Value(false));
  return Value(std::move(chrome));
}

// The text at `key` of `object`, or the empty text when it is missing or not text.
std::string text_at(const Value* object, std::string_view key) {
  if (object == nullptr) return {};
  const Value* found = object->find(key);
  const std::string* text = found != nullptr ? found->if_string() : nullptr;
  return text != nullptr ? *text : std::string();
}

}  // namespace

// ---- tabs ----
//
// Each tab slot hands its call to a `TabWindowLeaves` over the core's tab sidebars state, made for
// that call. The slots given a host find the core behind it first; the others reach it through
// the weak reference and do nothing once it is gone.

namespace {

// The tab sidebars state the host keeps, or null after one error line.
orvex_tabs::window_leaves::TabsState* tabs_of(orvex_host::host::Host& host) {
  orvex_tabs::window_leaves::TabsState* tabs = orvex_tabs::window_leaves::tabs_state_of(host);
  if (tabs == nullptr) ORVEX_LOG_ERROR(kWiringTarget, "{}", orvex_tabs::windows::tabs::sidebar::kNoTabsStateText);
  return tabs;
}

// The tab hooks over the host's tab sidebars state: none (logged) when the host is not the core or
// keeps no such state.
std::optional<orvex_tabs::window_leaves::TabWindowLeaves> tab_hooks(orvex_host::host::Host& host) {
  if (core_of(host) == nullptr) return std::nullopt;
  orvex_tabs::window_leaves::TabsState* tabs = tabs_of(host);
  if (tabs == nullptr) return std::nullopt;
  return orvex_tabs::window_leaves::TabWindowLeaves(*tabs);
}

}  // namespace

Value Wired::tab_chrome(Host& host, std::string_view window_id) {
  auto hooks = tab_hooks(host);
  if (!hooks) return no_tab_chrome();
  return hooks->tab_chrome(host, window_id);
}

// With the registry locked: the core's own sidebars state is read without the host, silently once
// the core is gone.
void Wired::tab_shown(const orvex_windows::windows::WindowState& state, orvex_desktop_model::WindowInfo& record) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return;
  if (orvex_tabs::window_leaves::TabsState* tabs = orvex_tabs::window_leaves::tabs_state_of(*core)) {
    orvex_tabs::window_leaves::TabWindowLeaves(*tabs).tab_shown(state, record);
  }
}

void Wired::tab_after_close(Host& host, std::string_view host_id, std::string_view closed_id, bool was_shown) {
  if (auto hooks = tab_hooks(host)) hooks->tab_after_close(host, host_id, closed_id, was_shown);
}

std::expected<Value, ApiError> Wired::tab_activate(Host& host, std::string_view tab_id) {
  if (core_of(host) == nullptr) return std::unexpected(NotCore{}.to_api_error());
  orvex_tabs::window_leaves::TabsState* tabs = tabs_of(host);
  if (tabs == nullptr) return std::unexpected(orvex_tabs::windows::tabs::sidebar::NoTabsState{}.to_error());
  return orvex_tabs::window_leaves::TabWindowLeaves(*tabs).tab_activate(host, tab_id);
}

void Wired::tab_ensure_built(Host& host, std::string_view tab_id) {
  if (auto hooks = tab_hooks(host)) hooks->tab_ensure_built(host, tab_id);
}

std::optional<orvex_windows::seams::PagePlan> Wired::tab_page_plan(Host& host, std::string_view window_id,
                                                                   const orvex_desktop_chrome::WindowRect& frame) {
  auto hooks = tab_hooks(host);
  if (!hooks) return std::nullopt;
  return hooks->tab_page_plan(host, window_id, frame);
}

bool Wired::tab_sidebar_docked(const orvex_desktop_model::WindowInfo& record) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return false;
  orvex_tabs::window_leaves::TabsState* tabs = orvex_tabs::window_leaves::tabs_state_of(*core);
  return tabs != nullptr && orvex_tabs::window_leaves::TabWindowLeaves(*tabs).tab_sidebar_docked(record);
}

void Wired::tab_forget(std::string_view window_id) {
  const std::shared_ptr<api::Core> core = core_.lock();
  if (!core) return;
  if (orvex_tabs::window_leaves::TabsState* tabs = orvex_tabs::window_leaves::tabs_state_of(*core)) {
    orvex_tabs::window_leaves::TabWindowLeaves(*tabs).tab_forget(window_id);
  }
}

bool Wired::browser_on_new_window(Host& host, std::string_view opener_id, std::string_view url, bool sized) {
  auto hooks = tab_hooks(host);
  return hooks && hooks->browser_on_new_window(host, opener_id, url, sized);
}

void Wired::browser_set_page_title(Host& host, std::string_view window_id, std::string_view title) {
  if (auto hooks = tab_hooks(host)) hooks->browser_set_page_title(host, window_id, title);
}

bool Wired::browser_claims_before_keymap(Host& host, const orvex_windows::seams::KeyEvent& key) {
  auto hooks = tab_hooks(host);
  return hooks && hooks->browser_claims_before_keymap(host, key);
}

bool Wired::browser_on_key(Host& host, const orvex_windows::seams::KeyEvent& key) {
  auto hooks = tab_hooks(host);
  return hooks && hooks->browser_on_key(host, key);
}

// ---- packages, annotations, canvas, PDF ----

bool Wired::package_allows_pin(std::string_view package_id) {
  const std::shared_ptr<api::Core> core = core_.lock();
  return core != nullptr && orvex_canvas::windows::sticky::package_allows(*core, package_id);
}

void Wired::annotate_url_changed(Host& host, std::string_view window_id, std::string_view url) {
  if (core_of(host) == nullptr) return;
  orvex_canvas::windows::annotate::url_changed(host, window_id, url);
}

std::optional<orvex_desktop_model::CanvasBackground> Wired::background(Host& host) {
  if (core_of(host) == nullptr) return std::nullopt;
  return orvex_canvas::background::active(host);
}

// The PDF layer reads the source against the workspace root, which the opening code passes as
// the details; the window stores the URL it answers and takes its name as the title.
std::expected<orvex_windows::seams::PdfOpening, ApiError> Wired::pdf_prepare_open(std::optional<std::string> source,
                                                                                  const Value& details) {
  const std::string root = details.is_string() ? details.as_string() : std::string();
  std::optional<orvex_canvas::pdf::Opening> opening =
      orvex_canvas::pdf::prepare_open(source ? std::optional<std::string_view>(*source) : std::nullopt, root);
  if (!opening) return orvex_windows::seams::PdfOpening{std::nullopt, Value(nullptr)};
  return orvex_windows::seams::PdfOpening{std::move(opening->url),
                                          Value(orvex_json::Object{{"title", Value(std::move(opening->name))}})};
}

// The description as JSON; should that fail, the URL alone.
Value Wired::pdf_describe(std::string_view window_id, std::string_view url, std::string_view root) {
  try {
    return orvex_json::to_value(orvex_canvas::pdf::describe(window_id, url, root));
  } catch (const std::exception&) {
    return Value(orvex_json::Object{{"url", Value(std::string(url))}});
  }
}

void Wired::pdf_report(std::string_view window_id, const Value& report) {
  const Value* error = report.find("error");
  if (error == nullptr || error->is_null()) return;
  ORVEX_LOG_WARN(kWindowsTarget, "pdf window {} cannot show {}: {} ({})", window_id, text_at(&report, "url"),
                 text_at(error, "message"), text_at(error, "kind"));
}

// ---- workspaces ----

// The workspaces with their sources' cached git facts; called with the registry locked, and both
// only read the settings and the cache.
std::vector<orvex_desktop_model::Workspace> Wired::workspaces(Host& host) {
  return orvex_workspaces::workspaces::enriched(host);
}

// The active workspace, the first one made active, or a first one made in the default folder.
std::expected<orvex_desktop_model::Workspace, ApiError> Wired::active_or_default_workspace(Host& host) {
  return orvex_workspaces::workspaces::active_or_default(host);
}

// ---- coding agents ----

std::optional<std::string> Wired::agent_window(Host& host, std::string_view) {
  (void)core_of(host);
  return std::nullopt;
}

bool Wired::agent_name_taken(Host& host, std::string_view agent) {
  api::Core* core = core_of(host);
  return core != nullptr && orvex_agents::names::name_taken(*core, agent);
}

std::string Wired::agent_next_name(Host& host) {
  api::Core* core = core_of(host);
  return core == nullptr ? std::string() : orvex_agents::names::next_name(*core);
}

void Wired::agent_forget(Host& host, std::string_view) { (void)core_of(host); }

// ---- packages ----

std::vector<std::string> Wired::installed_app_ids() {
  std::vector<std::string> ids;
  for (const orvex_wm_types::manifest::AppManifest& manifest : orvex_apps::installed()) ids.push_back(manifest.id);
  return ids;
}

void Wired::app_notify_closed(Host& host, std::string_view package_id, std::string_view window_id,
                              std::optional<std::string> workspace_id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  orvex_apps::notify_closed(core->apps_env(), package_id, window_id, std::move(workspace_id));
}

void Wired::app_forget_instance_state(std::string_view package_id, std::string_view agent) {
  orvex_apps::state::forget_instance_state(package_id, agent);
}

// ---- session, privacy, terminal, inbox, cards, calls, tracing, shortcuts ----

void Wired::session_mark_dirty() { orvex_tabs::session::mark_dirty(); }

orvex_desktop_model::UiState Wired::privacy_for_display(Host& host, orvex_desktop_model::UiState state) {
  api::Core* core = core_of(host);
  if (core == nullptr) return {};
  const std::shared_ptr<orvex_consent::workbench::Workbench> workbench = core->workbench();
  if (!workbench) return {};  // the core is going away
  return orvex_consent::privacy::state_for_display(*workbench, std::move(state));
}

std::string Wired::privacy_initial_json(Host& host) {
  api::Core* core = core_of(host);
  if (core == nullptr) return {};
  const std::shared_ptr<orvex_consent::workbench::Workbench> workbench = core->workbench();
  if (!workbench) return {};
  return orvex_consent::privacy::initial_json(*workbench);
}

std::expected<Value, ApiError> Wired::pty_open(Host& host, std::string_view window_id, const Value& start) {
  api::Core* core = core_of(host);
  if (core == nullptr) return std::unexpected(NotCore{}.to_api_error());
  std::shared_ptr<api::Core> owned = api::Core::arc(*core);
  if (!owned) return std::unexpected(NotCore{}.to_api_error());
  std::optional<std::string> folder;
  if (const std::string* root = start.if_string(); root != nullptr && !root->empty()) folder = *root;
  std::shared_ptr<Host> bus_host = std::move(owned);
  auto opened = core->terminals().open_in(std::string(window_id), orvex_terminal::pty::BusRoute{bus_host},
                                          std::move(folder), std::nullopt);
  if (!opened) return std::unexpected(ApiError::from(std::move(opened).error()));
  return Value();
}

void Wired::pty_close(Host& host, std::string_view window_id) {
  if (api::Core* core = core_of(host); core != nullptr) core->terminals().close(window_id);
}

std::uint32_t Wired::inbox_pending(Host& host) {
  api::Core* core = core_of(host);
  return core != nullptr ? core->wake_state().pending() : 0;
}

std::vector<orvex_desktop_permissions::waiting::Waiting> Wired::pending_cards(Host& host) {
  api::Core* core = core_of(host);
  if (core == nullptr) return {};
  return core->consent_state().waiting_cards();
}

bool Wired::call_live(Host& host) {
  api::Core* core = core_of(host);
  return core != nullptr && core->activity_is_live();
}

void Wired::trace(Host& host, std::string_view kind, std::string_view event, const Value& details) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  core->trace_log().record(ports::leak(kind), ports::leak(event), details);
}

bool Wired::dispatch_shortcut(std::shared_ptr<Host> host, std::string shortcut, std::string_view source) {
  if (!host) return false;
  api::Core* core = core_of(*host);
  if (core == nullptr) return false;
  std::shared_ptr<api::Core> owned = api::Core::arc(*core);
  if (!owned) return false;
  orvex_desktop::dispatch_shortcut(std::move(owned), std::move(shortcut), source);
  host.reset();
  return true;
}

}  // namespace orvex_desktop::wiring
