#include "desktop/windows/seams.h"

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/windows/windows.h"

namespace orvex_windows::seams {

using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::Workspace;

orvex_json::Value WindowLeaves::tab_chrome(Host&, std::string_view) { return {}; }
void WindowLeaves::tab_shown(const windows::WindowState&, WindowInfo&) {}
void WindowLeaves::tab_after_close(Host&, std::string_view, std::string_view, bool) {}
std::expected<orvex_json::Value, ApiError> WindowLeaves::tab_activate(Host&, std::string_view tab_id) {
  orvex_json::Object answer;
  answer.push_back("tabId", orvex_json::Value(std::string(tab_id)));
  return orvex_json::Value(std::move(answer));
}
void WindowLeaves::tab_ensure_built(Host&, std::string_view) {}
std::optional<PagePlan> WindowLeaves::tab_page_plan(Host&, std::string_view, const orvex_desktop_chrome::WindowRect&) {
  return std::nullopt;
}
bool WindowLeaves::tab_sidebar_docked(const WindowInfo&) { return false; }
void WindowLeaves::tab_forget(std::string_view) {}
bool WindowLeaves::browser_on_new_window(Host&, std::string_view, std::string_view, bool) { return false; }
void WindowLeaves::browser_set_page_title(Host&, std::string_view, std::string_view) {}
bool WindowLeaves::browser_claims_before_keymap(Host&, const KeyEvent&) { return false; }
bool WindowLeaves::browser_on_key(Host&, const KeyEvent&) { return false; }
bool WindowLeaves::package_allows_pin(std::string_view) { return false; }
void WindowLeaves::annotate_url_changed(Host&, std::string_view, std::string_view) {}
std::optional<orvex_desktop_model::CanvasBackground> WindowLeaves::background(Host&) { return std::nullopt; }
std::expected<PdfOpening, ApiError> WindowLeaves::pdf_prepare_open(std::optional<std::string> source,
                                                                    const orvex_json::Value&) {
  return PdfOpening{std::move(source), {}};
}
orvex_json::Value WindowLeaves::pdf_describe(std::string_view, std::string_view url, std::string_view) {
  orvex_json::Object answer;
  answer.push_back("url", orvex_json::Value(std::string(url)));
  return orvex_json::Value(std::move(answer));
}
void WindowLeaves::pdf_report(std::string_view, const orvex_json::Value&) {}
std::vector<Workspace> WindowLeaves::workspaces(Host& host) { return workspaces::listed(host); }
std::expected<Workspace, ApiError> WindowLeaves::active_or_default_workspace(Host& host) {
  return workspaces::active_or_default(host);
}
std::optional<std::string> WindowLeaves::agent_window(Host&, std::string_view) { return std::nullopt; }
bool WindowLeaves::agent_name_taken(Host&, std::string_view) { return false; }
std::string WindowLeaves::agent_next_name(Host&) { return "agent"; }
void WindowLeaves::agent_forget(Host&, std::string_view) {}
std::vector<std::string> WindowLeaves::installed_app_ids() { return {}; }
void WindowLeaves::app_notify_closed(Host&, std::string_view, std::string_view, std::optional<std::string>) {}
void WindowLeaves::app_forget_instance_state(std::string_view, std::string_view) {}
void WindowLeaves::session_mark_dirty() {}
orvex_desktop_model::UiState WindowLeaves::privacy_for_display(Host&, orvex_desktop_model::UiState state) {
  return state;
}
std::string WindowLeaves::privacy_initial_json(Host&) { return "null"; }
std::expected<orvex_json::Value, ApiError> WindowLeaves::pty_open(Host&, std::string_view, const orvex_json::Value&) {
  return orvex_json::Value();
}
void WindowLeaves::pty_close(Host&, std::string_view) {}
std::uint32_t WindowLeaves::inbox_pending(Host&) { return 0; }
std::vector<orvex_desktop_permissions::waiting::Waiting> WindowLeaves::pending_cards(Host&) { return {}; }
bool WindowLeaves::call_live(Host&) { return false; }
void WindowLeaves::trace(Host&, std::string_view, std::string_view, const orvex_json::Value&) {}
bool WindowLeaves::dispatch_shortcut(std::shared_ptr<Host>, std::string, std::string_view) { return false; }

namespace {
WindowLeaves no_leaves;
// Shares nothing: the default implementer lives as long as the process.
const std::shared_ptr<WindowLeaves> no_leaves_arc(std::shared_ptr<WindowLeaves>(), &no_leaves);
}  // namespace

WindowLeaves& NO_LEAVES = no_leaves;

std::shared_ptr<WindowLeaves> leaves_arc(Host& host) {
  const Leaves* held = orvex_host::host::state<Leaves>(host);
  if (held == nullptr || !held->implementer) return no_leaves_arc;
  return held->implementer;
}

WindowLeaves& leaves(Host& host) {
  const Leaves* held = orvex_host::host::state<Leaves>(host);
  if (held == nullptr || !held->implementer) return NO_LEAVES;
  return *held->implementer;
}

bool dispatch_shortcut(std::shared_ptr<Host> host, std::string shortcut, std::string_view source) {
  if (!host) return false;
  const Leaves* held = orvex_host::host::state<Leaves>(*host);
  if (held == nullptr || !held->implementer) return false;
  std::shared_ptr<WindowLeaves> implementer = held->implementer;
  return implementer->dispatch_shortcut(std::move(host), std::move(shortcut), source);
}

namespace workspaces {
std::optional<std::string> active_id(Host& host) {
  return host.settings().read([](const orvex_settings::settings::Settings& s) { return s.active_workspace; });
}

std::vector<Workspace> listed(Host& host) { return host.settings().get()->workspaces; }

std::expected<Workspace, ApiError> active_or_default(Host& host) {
  const auto settings = host.settings().get();
  if (settings->workspaces.empty()) return std::unexpected(ApiError("not_found", "no workspace"));
  if (settings->active_workspace) {
    for (const Workspace& w : settings->workspaces) {
      if (w.id == *settings->active_workspace) return w;
    }
  }
  return settings->workspaces.front();
}
}  // namespace workspaces

}  // namespace orvex_windows::seams
