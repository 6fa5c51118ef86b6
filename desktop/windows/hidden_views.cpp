#include "desktop/windows/hidden_views.h"

#include <string>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/visibility.h"
#include "desktop/windows/windows.h"

namespace orvex_windows::windows::app_browser {

bool is_hidden(std::optional<std::string_view> workspace_id) {
  return workspace_id && *workspace_id == kHiddenWorkspace;
}

std::expected<void, ApiError> set_hidden(orvex_host::host::Host& host, std::string_view window_id, bool hidden) {
  std::optional<std::string> workspace;
  if (hidden) {
    workspace = std::string(kHiddenWorkspace);
  } else if (auto active = seams::leaves_arc(host)->active_or_default_workspace(host)) {
    // Without any workspace the view shows with none, which every workspace shows.
    workspace = std::move(active->id);
  }
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    WindowInfo* record = state->find(window_id);
    if (record == nullptr) {
      return std::unexpected(ApiError(orvex_wm_types::error::code::not_found, "no window " + std::string(window_id)));
    }
    record->workspace_id = std::move(workspace);
    if (hidden) {
      record->sticky = false;
      if (state->focused == window_id) state->focused.reset();
    }
  }
  apply_workspace_visibility(host);
  restack(host);
  push_state(host);
  return {};
}

}  // namespace orvex_windows::windows::app_browser
