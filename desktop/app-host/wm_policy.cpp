#include "desktop/app-host/wm_policy.h"

#include <utility>

namespace orvex_app_host::wm_policy {

orvex_policy::TaskPolicy isolate_policy(const orvex_wm_types::manifest::AppManifest& manifest) {
  orvex_policy::TaskPolicy::Names::Values names;
  const auto add = [&names](const auto& list) { names.insert(list.begin(), list.end()); };
  if (manifest.permissions.wm.requested()) add(kWindowCommands);
  if (manifest.agent) add(kAgentCommands);
  if (manifest.permissions.perf.requested()) add(kPerfCommands);

  // Everything but the command set keeps the empty allowances of a default policy.
  orvex_policy::TaskPolicy policy;
  policy.commands = orvex_policy::sets::CommandSet::only(std::move(names));
  policy.flag_1 = true;
  policy.flag_2 = false;
  policy.lane = orvex_policy::PolicyLane::None;
  return policy;
}

}  // namespace orvex_app_host::wm_policy

namespace orvex_app_host::op_app_wm {

orvex_engine::Task<env::Result<orvex_json::Value>> call(std::shared_ptr<env::AppHostEnv> env, std::string package_id,
                                                        std::string command, orvex_json::Value args) {
  co_return co_await env->dispatch(package_id, command, std::move(args));
}

}  // namespace orvex_app_host::op_app_wm
