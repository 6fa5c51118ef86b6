#include "desktop/app-host/read_only.h"

#include <memory>

#include "desktop/apps/lookup.h"
#include "desktop/apps/registry.h"
#include "desktop/settings/store.h"

namespace orvex_app_host::read_only {

ForRead approved_for_read(env::AppHostEnv& env, std::string_view package_id, const orvex_json::Value& args) {
  const orvex_apps::Instance serving = orvex_apps::instance_at(env, package_id, orvex_apps::Target::of(args));
  std::optional<orvex_wm_types::manifest::AppManifest> manifest =
      serving ? std::optional(serving->manifest()) : orvex_apps::manifest_for(env, package_id);
  if (!manifest) return {};
  return ForRead{orvex_apps::registry::approved(*manifest, *env.settings().get()), serving != nullptr};
}

}  // namespace orvex_app_host::read_only
