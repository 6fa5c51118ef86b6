#include "desktop/tabs/seams.h"

#include <algorithm>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
#include "desktop/workspaces/records.h"

namespace orvex_tabs::seams {
namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;

// The registry, or null; the defaults that need it do nothing without one, silently.
orvex_windows::windows::WindowRegistry* registry_of(Host& host) {
  auto* held = orvex_host::host::state<std::shared_ptr<orvex_windows::windows::WindowRegistry>>(host);
  return held != nullptr ? held->get() : nullptr;
}

orvex_engine::Task<PersonAnswer> refused(std::string text) {
  co_return PersonAnswer{.text = std::move(text), .approved = false, .scope = std::nullopt};
}

Pending finished(Result<Value> answer) { co_return answer; }

// Stateless; a static that lives as long as the process, so handing it out unowned is safe.
TabLeaves DEFAULTS;

}  // namespace

TabLeaves& DEFAULT_LEAVES = DEFAULTS;

ApiError unsupported_error(std::string_view what) {
  std::string message(what);
  message.append(" is not wired in this workbench");
  return ApiError(code::unsupported, std::move(message));
}

Pending unsupported(std::string what) { return finished(std::unexpected(unsupported_error(what))); }

// ---- the defaults ----

std::optional<AppManifest> TabLeaves::manifest_for(Host&, std::string_view) { return std::nullopt; }

bool TabLeaves::app_instance(Host&, std::string_view, std::string_view) { return false; }

void TabLeaves::app_notify(Host&, const AppInstance&, std::string_view, Value) {}

Value TabLeaves::open_payload(Host&, std::string_view, std::string_view window_id, std::string_view reason,
                              std::optional<Value> payload) {
  Object answer;
  answer.push_back("windowId", Value(std::string(window_id)));
  answer.push_back("reason", Value(std::string(reason)));
  answer.push_back("params", payload ? std::move(*payload) : Value());
  return Value(std::move(answer));
}

Pending TabLeaves::open_app(Host&, OpenRequest) { return unsupported("apps.open"); }

Pending TabLeaves::start_app(Host&, std::string, std::optional<std::string>) { return finished(Value()); }

std::optional<std::string> TabLeaves::agent_window(Host&, std::string_view) { return std::nullopt; }

std::vector<std::string> TabLeaves::former_names(Host&, std::string_view) { return {}; }

void TabLeaves::adopt_former_names(Host&, std::string_view, std::vector<std::string>) {}

std::optional<std::string> TabLeaves::terminal_identity(Host&, std::string_view) { return std::nullopt; }

void TabLeaves::adopt_terminal_identity(Host&, std::string_view, std::string_view) {}

void TabLeaves::adopt_gadget(Host& host, std::string_view window_id, const WindowRect& normal) {
  auto* registry = registry_of(host);
  if (registry == nullptr) return;
  auto state = registry->lock();
  state->gadget_normals.insert_or_assign(std::string(window_id), normal);
}

void TabLeaves::set_sticky(Host&, std::string_view) {}

// An id naming no workspace is refused: stored, it would leave the active workspace naming nothing,
// and every window would drop out of view.
Result<Value> TabLeaves::switch_workspace(Host& host, std::string_view workspace_id) {
  if (!workspaces::get(host, workspace_id)) {
    return std::unexpected(ApiError(code::not_found, "no workspace " + std::string(workspace_id)));
  }
  auto saved = host.settings().update(
      [workspace_id](orvex_settings::settings::Settings& s) { s.active_workspace = std::string(workspace_id); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // After the store's lock is released: the windows read the new active workspace.
  orvex_windows::windows::apply_workspace_visibility(host);
  orvex_windows::windows::insets_changed(host);
  orvex_windows::windows::push_state(host);
  return Value(Object{{"active", Value(std::string(workspace_id))}});
}

bool TabLeaves::input_is_hard(Host&, const Value&) { return false; }

Point TabLeaves::frame_to_content(Host&, std::string_view, double x, double y) { return Point{x, y}; }

Pending TabLeaves::page_click(Host&, std::string, double, double) { return unsupported("input.click"); }

Pending TabLeaves::pointer_in_frame(Host&, PointerInFrame) { return unsupported("input.pointer"); }

std::optional<Point> TabLeaves::cursor(Host&) { return std::nullopt; }

bool TabLeaves::stands_for_the_person(Host&, const Caller& caller) { return caller.holds<Caller::Console>(); }

bool TabLeaves::grant_allows(Host&, std::string_view, std::string_view, std::string_view,
                             const std::optional<std::string>&) {
  return false;
}

void TabLeaves::grant_denied(Host&, std::string_view, std::string_view, std::string_view,
                             const std::optional<std::string>&) {}

void TabLeaves::grant_record(Host&, PermissionScope, std::string_view, std::string_view, std::string_view,
                             const std::optional<std::string>&) {}

orvex_engine::Task<PersonAnswer> TabLeaves::ask_person(Host&, PermissionRequest) {
  return refused(std::string(kNoOneToAsk));
}

bool TabLeaves::build_frame(Host&, const WindowInfo&) { return false; }

void TabLeaves::build_content(std::shared_ptr<Host>, const WindowInfo&) {}

void TabLeaves::focus_webview_of(Host&, std::string_view) {}

void TabLeaves::forget_layer(Host&, std::string_view) {}

std::vector<ShownWindow> TabLeaves::windows_front_to_back(Host& host) {
  auto* registry = registry_of(host);
  if (registry == nullptr) return {};
  const std::optional<std::string> active = orvex_windows::seams::workspaces::active_id(host);
  std::vector<const WindowInfo*> shown;
  std::vector<ShownWindow> answer;
  {
    auto state = registry->lock();
    for (const WindowInfo& record : state->windows) {
      if (!record.host_id && record.shown_in(active)) shown.push_back(&record);
    }
    std::ranges::stable_sort(shown, [](const WindowInfo* a, const WindowInfo* b) { return a->z > b->z; });
    answer.reserve(shown.size());
    for (const WindowInfo* record : shown) answer.push_back(ShownWindow{record->id, record->rect});
  }
  return answer;
}

// ---- the lookup ----

std::shared_ptr<TabLeaves> leaves(Host& host) {
  if (const TabSeams* held = orvex_host::host::state<TabSeams>(host); held != nullptr && held->implementer) {
    return held->implementer;
  }
  return std::shared_ptr<TabLeaves>(std::shared_ptr<TabLeaves>{}, &DEFAULTS);
}

// ---- the wrappers ----

namespace apps {

Pending open_as(Host& host, OpenRequest request) {
  const std::shared_ptr<TabLeaves> env = leaves(host);
  // The implementer stays alive until the opening ends.
  Pending opening = env->open_app(host, std::move(request));
  Result<Value> opened = co_await std::move(opening);
  co_return opened;
}

std::optional<AppInstance> instance_for_window(Host& host, std::string_view package_id, std::string_view window_id) {
  if (!leaves(host)->app_instance(host, package_id, window_id)) return std::nullopt;
  return AppInstance{std::string(package_id), std::string(window_id), &host};
}

}  // namespace apps

namespace agents {

Result<std::optional<std::string>> resolve(Host& host, std::string_view agent) {
  return leaves(host)->agent_window(host, agent);
}

namespace former_names {
void adopt(Host& host, std::string_view window_id, std::vector<std::string> names) {
  leaves(host)->adopt_former_names(host, window_id, std::move(names));
}
}  // namespace former_names

}  // namespace agents

namespace canvas {

void adopt_gadget(Host& host, std::string_view window_id, const WindowRect& normal) {
  leaves(host)->adopt_gadget(host, window_id, normal);
}

void set_sticky(Host& host, std::string_view window_id) { leaves(host)->set_sticky(host, window_id); }

void adopt_browser_id(Host& host, std::string_view window_id, std::string_view browser_id) {
  auto* registry = registry_of(host);
  if (registry == nullptr) return;
  auto state = registry->lock();
  WindowInfo* record = state->find(window_id);
  if (record == nullptr || record->kind != orvex_desktop_model::WindowKind::Browser) return;
  record->browser_id = std::string(browser_id);
}

}  // namespace canvas

namespace workspaces {

Result<Value> switch_to(Host& host, std::string_view workspace_id) {
  return leaves(host)->switch_workspace(host, workspace_id);
}

std::optional<orvex_desktop_model::Workspace> get(Host& host, std::string_view workspace_id) {
  return orvex_workspaces::workspaces::get(host, workspace_id);
}

}  // namespace workspaces

namespace grants {

bool allows_command(Host& host, std::string_view capability, std::string_view subject, std::string_view requester,
                    const std::optional<std::string>& workspace) {
  return leaves(host)->grant_allows(host, capability, subject, requester, workspace);
}

void record_denied(Host& host, std::string_view capability, std::string_view subject, std::string_view requester,
                   const std::optional<std::string>& workspace) {
  leaves(host)->grant_denied(host, capability, subject, requester, workspace);
}

void record_command_grant(Host& host, PermissionScope scope, std::string_view capability, std::string_view subject,
                          std::string_view requester, const std::optional<std::string>& workspace) {
  leaves(host)->grant_record(host, scope, capability, subject, requester, workspace);
}

}  // namespace grants

namespace input {

Mode effective_mode(Host& host, const Value& args) {
  return leaves(host)->input_is_hard(host, args) ? Mode::Hard : Mode::Light;
}

namespace light {
Point frame_to_content(Host& host, std::string_view window_id, double x, double y) {
  return leaves(host)->frame_to_content(host, window_id, x, y);
}
}  // namespace light

}  // namespace input

namespace pty {

void adopt_identity(Host& host, std::string_view window_id, std::string_view identity) {
  leaves(host)->adopt_terminal_identity(host, window_id, identity);
}

}  // namespace pty

}  // namespace orvex_tabs::seams
