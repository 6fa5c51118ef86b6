#include "desktop/canvas/sticky.h"

#include "desktop/canvas/gadget.h"
#include "desktop/canvas/seams.h"
#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/hidden_views.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"

namespace orvex_canvas::windows::sticky {

namespace w = orvex_windows::windows;
using orvex_json::Object;
using orvex_json::Value;

namespace {

bool has_registry(Host& host) {
  const auto* registry = orvex_host::host::state<std::shared_ptr<w::WindowRegistry>>(host);
  return registry != nullptr && *registry != nullptr;
}

std::optional<std::string_view> view_of(const std::optional<std::string>& id) {
  return id ? std::optional<std::string_view>(*id) : std::nullopt;
}

}  // namespace

std::expected<Value, ApiError> command(Host& host, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::window::StickyArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::optional<std::string> id = decoded->window_id ? decoded->window_id : gadget::focused(host);
  if (!id) return Value(Object{{"sticky", false}});
  auto state = set_sticky(host, *id, want_of(decoded->on));
  if (!state) return std::unexpected(std::move(state.error()));
  const std::string acted_on = w::tabs::top_level_id(host, *id);
  const std::optional<std::string> home = w::workspace_of_window(host, acted_on);
  return Value(Object{{"windowId", acted_on}, {"sticky", *state}, {"workspaceId", home ? Value(*home) : Value()}});
}

std::expected<bool, ApiError> set_sticky(Host& host, std::string_view id_in, Want want) {
  const std::string id = w::tabs::top_level_id(host, id_in);
  auto record = w::find_window(host, id);
  if (!record) return std::unexpected(std::move(record.error()));
  if (w::app_browser::is_hidden(view_of(record->workspace_id))) {
    return std::unexpected(ApiError(
        "invalid_args",
        "window " + id + " is a browser view its package keeps out of sight; there is nothing on screen to pin"));
  }
  const bool target = target_of(want, record->sticky);
  if (target == record->sticky) return target;
  if (target) {
    // The window manager's pin rule, asked only about this window's package.
    std::set<std::string, std::less<>> pinnable;
    if (record->kind == w::WindowKind::App && record->app_id && package_allows(host, *record->app_id)) {
      pinnable.insert(*record->app_id);
    }
    if (!w::sticky::can_pin(*record, pinnable)) {
      return std::unexpected(ApiError("invalid_args", "window " + id +
                                                          " cannot be pinned to every workspace: it belongs to its "
                                                          "own workspace (a package opts in with `window.sticky` in "
                                                          "its manifest)"));
    }
  }
  const std::optional<std::string> active = orvex_windows::seams::workspaces::active_id(host);
  const bool shown_before = record->shown_in(view_of(active));
  if (auto set = with_window(host, id, SetSticky{target}); !set) return std::unexpected(std::move(set.error()));
  record->sticky = target;
  if (record->shown_in(view_of(active)) != shown_before) w::apply_workspace_visibility(host);
  w::push_state(host);
  return target;
}

std::set<std::string, std::less<>> pinnable_apps(Host& host) {
  std::set<std::string, std::less<>> apps;
  if (!has_registry(host)) return apps;
  {
    auto state = orvex_windows::api::win_state(host);
    if (!state) return apps;
    for (const w::WindowInfo& record : state->windows) {
      if (record.app_id) apps.insert(*record.app_id);
    }
  }
  std::erase_if(apps, [&](const std::string& app) { return !package_allows(host, app); });
  return apps;
}

bool package_allows(Host& host, std::string_view package_id) {
  const std::optional<seams::AppManifest> manifest = seams::leaves(host)->app_manifest(host, package_id);
  return manifest && manifest->window.sticky;
}

std::optional<std::string> home_of_app(Host& host, std::string_view package_id) {
  if (!has_registry(host)) return std::nullopt;
  const std::optional<std::string> active = orvex_windows::seams::workspaces::active_id(host);
  auto state = orvex_windows::api::win_state(host);
  if (!state) return std::nullopt;
  const w::WindowInfo* best = nullptr;
  for (const w::WindowInfo& record : state->windows) {
    if (!record.sticky || record.app_id != package_id || !record.workspace_id) continue;
    if (active && *record.workspace_id == *active) continue;
    if (best == nullptr || record.z > best->z) best = &record;
  }
  return best != nullptr ? best->workspace_id : std::nullopt;
}

std::vector<std::string> rehome(Host& host, std::string_view workspace_id) {
  std::vector<std::string> moved;
  if (!has_registry(host)) return moved;
  std::vector<w::WindowInfo> homed;
  {
    auto state = orvex_windows::api::win_state(host);
    if (!state) return moved;
    for (const w::WindowInfo& record : state->windows) {
      if (record.sticky && record.workspace_id == workspace_id) homed.push_back(record);
    }
  }
  if (homed.empty()) return moved;

  std::optional<std::string> home = orvex_windows::seams::workspaces::active_id(host);
  if (home && *home == workspace_id) home.reset();
  if (!home) {
    for (const orvex_desktop_model::Workspace& ws : seams::workspaces::list(host)) {
      if (ws.id != workspace_id) {
        home = ws.id;
        break;
      }
    }
  }

  const std::shared_ptr<seams::CanvasLeaves> leaves = seams::leaves(host);
  for (const w::WindowInfo& record : homed) {
    if (record.kind == w::WindowKind::App && record.app_id) {
      // A package running per workspace keeps its window in the workspace it runs for.
      const std::optional<seams::AppManifest> manifest = leaves->app_manifest(host, *record.app_id);
      if (!manifest || !manifest->is_global()) continue;
    }
    if (with_window(host, record.id, SetHome{home})) moved.push_back(record.id);
  }
  if (!moved.empty()) w::push_state(host);
  return moved;
}

}  // namespace orvex_canvas::windows::sticky
