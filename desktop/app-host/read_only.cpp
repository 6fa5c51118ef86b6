#include "desktop/app-host/read_only.h"

#include <memory>
#include <string>

#include "desktop/apps/registry.h"
#include "desktop/settings/store.h"

namespace orvex_app_host::read_only {

namespace {

const std::string* text_member(const orvex_json::Value& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  const orvex_json::Value* found = args.as_object().find(key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

// The workspace of the call's target.
std::optional<std::string> target_workspace(env::AppHostEnv& env, const orvex_json::Value& args) {
  for (std::string_view key : {"tabId", "windowId"}) {
    if (const std::string* window = text_member(args, key)) return env.workspace_of_window(*window);
  }
  if (const std::string* workspace = text_member(args, "workspaceId")) return *workspace;
  return env.active_workspace_id();
}

}  // namespace

ForRead approved_for_read(env::AppHostEnv& env, std::string_view package_id, const orvex_json::Value& args) {
  const std::optional<std::string> workspace = target_workspace(env, args);
  for (const std::shared_ptr<orvex_apps::running::RunningApp>& app : env.apps().running()) {
    const orvex_wm_types::manifest::AppManifest& manifest = app->manifest();
    if (manifest.id != package_id) continue;
    const bool serves = manifest.is_global() || (app->workspace() && workspace && app->workspace()->id == *workspace);
    if (!serves) continue;
    return ForRead{orvex_apps::registry::approved(manifest, *env.settings().get()), true};
  }
  return {};
}

}  // namespace orvex_app_host::read_only
