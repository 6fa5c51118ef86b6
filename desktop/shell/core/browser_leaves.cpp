// The wiring record as the browser tools' leaves and as the canvas's environment. Tabs go to the
// tab operations, pointer input to the input operations, grants to code mode's grant hooks (the
// same store answers both), the person's cards to the core's permission broker through computer
// use's request, and package names to the tabs' manifest lookup. The canvas's package rows go to
// the package system and the package annotations, its agent row to the agents' health. Each
// first finds the core behind the host (`core_of`: one error line when the host is not the core).
#include <chrono>
#include <utility>

#include "desktop/agents/health.h"
#include "desktop/app-host/annotations.h"
#include "desktop/computer-use/input/actions.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/apps/activity.h"
#include "desktop/tabs/calls.h"
#include "desktop/tabs/live.h"
#include "desktop/tabs/ops.h"
#include "desktop/windows/api.h"

namespace orvex_desktop::wiring {
namespace {

namespace bs = orvex_browser::seams;
namespace input = orvex_computer_use::input;
namespace tab_ops = orvex_tabs::windows::tabs::ops;
using orvex_desktop_permissions::PermissionRequest;
using orvex_desktop_permissions::PermissionScope;
using orvex_json::Value;

// How long a browser tool's card waits for the person.
constexpr std::chrono::seconds kCardLimit{120};

// Computer use's outcome as the browser tools read it (the two records say the same).
orvex_engine::Task<bs::PermissionAnswer> answered(orvex_engine::Task<orvex_computer_use::seams::Outcome> asking) {
  const orvex_computer_use::seams::Outcome outcome = co_await std::move(asking);
  co_return bs::PermissionAnswer{.granted = outcome.granted, .unanswered = outcome.unanswered, .scope = outcome.scope};
}

}  // namespace

// ---- the canvas's environment ----

std::optional<orvex_wm_types::manifest::AppManifest> Wired::app_manifest(Host& host, std::string_view package_id) {
  return manifest_for(host, package_id);
}

void Wired::app_replay_activity(Host& host, std::string_view window_id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  orvex_apps::replay_activity(core->apps_env(), window_id);
}

std::optional<std::string> Wired::app_window_resource(Host& host, std::string_view window_id) {
  if (core_of(host) == nullptr) return std::nullopt;
  return orvex_app_host::annotations::window_resource(*this, window_id);
}

void Wired::app_annotations_changed(Host& host, std::string_view resource, std::string_view reason) {
  if (core_of(host) == nullptr) return;
  orvex_app_host::annotations::changed(*this, resource, reason);
}

void Wired::forget_annotations(std::string_view window_id) {
  orvex_app_host::annotations::forget_window(*this, window_id);
}

void Wired::agent_health_replay(Host& host, std::string_view window_id) {
  api::Core* core = core_of(host);
  if (core == nullptr) return;
  orvex_agents::health::replay(*core, window_id);
}

// ---- tabs ----

orvex_engine::Task<bs::Result<Value>> Wired::tab_open_browser(Host& host) {
  return orvex_tabs::windows::tabs::calls::open_browser_window(host);
}

bs::Result<bs::OpenedTab> Wired::tab_open_in(Host& host, std::string_view host_id, std::optional<Value> spec,
                                             bool activate, std::string_view label) {
  tab_ops::Result<tab_ops::Opened> opened = tab_ops::open_in(host, host_id, std::move(spec), activate, label);
  if (!opened) return std::unexpected(std::move(opened).error());
  return bs::OpenedTab{.tab_id = std::move(opened->tab_id), .host_id = std::move(opened->host_id)};
}

bs::Result<Value> Wired::tab_close(Host& host, std::string_view tab_id, bool force) {
  return tab_ops::close(host, tab_id, force);
}

void Wired::tab_touch(Host& host, std::string_view tab_id) {
  if (core_of(host) == nullptr) return;
  auto state = orvex_windows::api::win_state(host);
  if (!state) return;
  orvex_tabs::windows::tabs::live::touch(*state, tab_id);
}

// ---- pointer input ----

orvex_engine::Task<bs::Result<Value>> Wired::input_click(Host& host, std::string tab_id, bs::ClickInput click) {
  return input::click_in(host, std::move(tab_id), click.at.x, click.at.y, std::move(click.button), click.count,
                         click.focus_first, click.require_trusted, std::move(click.mode));
}

orvex_engine::Task<bs::Result<Value>> Wired::input_move(Host& host, std::string tab_id, bs::PagePoint to,
                                                        std::optional<std::string> mode) {
  return input::move_in(host, std::move(tab_id), to.x, to.y, std::move(mode));
}

orvex_engine::Task<bs::Result<Value>> Wired::input_drag(Host& host, std::string tab_id, bs::DragInput drag) {
  return input::drag_in(host, std::move(tab_id), input::light::Point{drag.from.x, drag.from.y},
                        input::light::Point{drag.to.x, drag.to.y}, std::move(drag.button), drag.steps,
                        std::move(drag.mode));
}

// The input operation takes the vertical amount first.
orvex_engine::Task<bs::Result<Value>> Wired::input_scroll(Host& host, std::string tab_id, bs::PagePoint at, double dx,
                                                          double dy, std::optional<std::string> mode) {
  return input::scroll_in(host, std::move(tab_id), at.x, at.y, dy, dx, std::move(mode));
}

// ---- grants: the store code mode's hooks read and write ----

bool Wired::grants_allow_host(std::string_view host_name, const std::optional<std::string>& workspace) {
  return allows_host(host_name, workspace);
}

bool Wired::grants_allow_command(std::string_view command, std::string_view subject, std::string_view requester,
                                 const std::optional<std::string>& workspace) {
  return allows_command(command, subject, requester, workspace);
}

void Wired::grants_record_denied(std::string_view command, std::string_view subject, std::string_view requester,
                                 const std::optional<std::string>& workspace) {
  record_denied(command, subject, requester, workspace);
}

// Whether the store took the grant is not the browser tools' to know.
void Wired::grants_record_command_grant(PermissionScope scope, std::string_view command, std::string_view subject,
                                        std::string_view requester, const std::optional<std::string>& workspace) {
  (void)record_command_grant(scope, command, subject, requester, workspace);
}

// ---- the person and package names ----

// Computer use's request with a limit: the broker is taken now (a missing core logged now), never
// auto-approved.
orvex_engine::Task<bs::PermissionAnswer> Wired::request_permission(Host& host, PermissionRequest request) {
  return answered(security_request(host, std::move(request), kCardLimit));
}

std::optional<std::string> Wired::app_display_name(Host& host, std::string_view package_id) {
  std::optional<orvex_wm_types::manifest::AppManifest> manifest = manifest_for(host, package_id);
  if (!manifest) return std::nullopt;
  if (manifest->name) return std::move(*manifest->name);
  return std::move(manifest->id);
}

}  // namespace orvex_desktop::wiring
