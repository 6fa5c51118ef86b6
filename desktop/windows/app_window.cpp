#include "desktop/windows/app_window.h"

#include <cstdint>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/building.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/deferred.h"
#include "desktop/windows/opening.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/windows.h"
#include "libs/platform/text/white_space.h"

namespace orvex_windows::opening::app_window {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_desktop_model::WindowInfo;
using orvex_desktop_model::WindowKind;

struct AgentAndRole {
  std::optional<std::string> agent;
  std::optional<std::string> role;
};

// The agent a package window runs, asked before the registry is locked: the asked name when it is
// free, else the next free one; the role only when the agent takes one, the asked role unless it
// is blank, else the declared default. Without an agent block: neither.
AgentAndRole agent_and_role(Host& host, const AppManifest& manifest, std::optional<std::string> agent,
                            std::optional<std::string> role) {
  AgentAndRole out;
  if (!manifest.agent) return out;
  std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
  if (agent && !leaves->agent_name_taken(host, *agent)) {
    out.agent = std::move(agent);
  } else {
    out.agent = leaves->agent_next_name(host);
  }
  if (manifest.agent->accepts_role) {
    if (role && !orvex_text::trim(*role).empty()) {
      out.role = std::move(role);
    } else {
      out.role = manifest.agent->default_role;
    }
  }
  return out;
}

}  // namespace

ApiError no_ui(std::string_view app_id) {
  return ApiError(code::invalid_args, "app " + std::string(app_id) + " declares no ui, so it has no window");
}

std::string ui_address(std::string_view app_id, std::string_view ui) {
  while (ui.starts_with('/')) ui.remove_prefix(1);
  std::string address = "wmapp://";
  address += app_id;
  address += '/';
  address += ui;
  return address;
}

std::expected<std::string, ApiError> open_app_window(Host& host, const AppManifest& manifest,
                                                     std::optional<std::string> agent,
                                                     std::optional<std::string> role) {
  if (!manifest.ui) return std::unexpected(no_ui(manifest.id));
  std::optional<std::string> workspace;
  if (auto active = seams::leaves_arc(host)->active_or_default_workspace(host)) workspace = std::move(active->id);
  return open_bound(host, manifest, std::move(agent), std::move(role), std::move(workspace), false);
}

std::expected<std::string, ApiError> open_app_window_in(Host& host, const AppManifest& manifest,
                                                        std::optional<std::string> agent,
                                                        std::optional<std::string> role, std::string workspace) {
  struct Found {
    bool listed = false;
    bool active = false;
  };
  const Found found = host.settings().read([&](const orvex_settings::settings::Settings& s) {
    Found f;
    for (const orvex_desktop_model::Workspace& w : s.workspaces) {
      if (w.id == workspace) f.listed = true;
    }
    f.active = s.active_workspace && *s.active_workspace == workspace;
    return f;
  });
  if (!found.listed) return std::unexpected(ApiError(code::not_found, "no workspace " + workspace));
  return open_bound(host, manifest, std::move(agent), std::move(role), std::move(workspace), !found.active);
}

std::expected<std::string, ApiError> open_bound(Host& host, const AppManifest& manifest,
                                                std::optional<std::string> agent, std::optional<std::string> role,
                                                std::optional<std::string> workspace, bool elsewhere) {
  if (!manifest.ui) return std::unexpected(no_ui(manifest.id));
  std::string url = ui_address(manifest.id, *manifest.ui);
  const double width = manifest.window.width.value_or(kDefaultWidth);
  const double height = manifest.window.height.value_or(kDefaultHeight);
  AgentAndRole named = agent_and_role(host, manifest, std::move(agent), std::move(role));
  const std::pair<double, double> canvas = windows::window_inner_size(host);

  WindowInfo record;
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    state->window_counter += 1;
    const std::uint64_t n = state->window_counter;
    record.id = "p" + std::to_string(n);
    record.kind = WindowKind::App;
    if (manifest.window.title) {
      record.title = manifest.window.title;
    } else if (manifest.name) {
      record.title = manifest.name;
    } else {
      record.title = manifest.id;
    }
    record.url = std::move(url);
    record.app_id = manifest.id;
    record.agent = std::move(named.agent);
    record.role = std::move(named.role);
    record.workspace_id = std::move(workspace);
    record.rect = cascade_rect(n, width, height, canvas);
    record.z = ++state->top_z;
    record.comments.annotatable = manifest.annotations;
    state->windows.push_back(record);
    if (!elsewhere) state->focused = record.id;
    if (const auto& smallest = manifest.window.min_widget) {
      state->min_sizes.insert_or_assign(record.id, std::pair{smallest->width, smallest->height});
    }
  }

  if (elsewhere) {
    windows::deferred::build(host, record);
  } else {
    windows::create_window_webviews(host, record);
  }
  // The session is marked changed, the halo synced and the UI pushed unless a restore holds.
  windows::push_state(host);
  return record.id;
}

}  // namespace orvex_windows::opening::app_window
