#include "desktop/workspaces/switching.h"

#include "desktop/settings/store.h"
#include "desktop/wm-types/args.h"
#include "desktop/workspaces/bridge.h"
#include "desktop/workspaces/naming.h"

namespace orvex_workspaces::workspaces {

namespace {
namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;
}  // namespace

Result<Value> switch_to(Host& host, std::string_view id) {
  if (!get(host, id)) return std::unexpected(ApiError(code::not_found, "no workspace " + std::string(id)));
  auto saved =
      host.settings().update([id](orvex_settings::settings::Settings& s) { s.active_workspace = std::string(id); });
  if (!saved) return std::unexpected(std::move(saved.error()));
  // After the store's lock is released: the windows read the new active workspace.
  bridge::windows::apply_workspace_visibility(host);
  bridge::windows::insets_changed(host);
  bridge::windows::push_state(host);
  bridge::windows::indicators_arrived(host, id);
  return Value(Object{{"active", Value(id)}});
}

}  // namespace orvex_workspaces::workspaces
