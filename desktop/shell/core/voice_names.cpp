#include "desktop/shell/core/voice_names.h"

#include "desktop/agents/lib.h"
#include "desktop/apps/lookup.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/wiring.h"
#include "desktop/workspaces/records.h"

namespace orvex_desktop::wiring::voice {

std::vector<std::string> name_sources(orvex_host::host::Host& host) {
  api::Core* core = core_of(host);
  if (core == nullptr) return {};
  std::vector<std::string> names;
  for (const orvex_wm_types::manifest::AppManifest& manifest : orvex_apps::installed()) {
    for (const orvex_agents::Instance& instance : orvex_agents::instances(*core, manifest.id)) {
      names.push_back(instance.agent);
    }
    if (manifest.name) names.push_back(*manifest.name);
    names.push_back(manifest.id);
  }
  for (const orvex_desktop_model::Workspace& workspace : orvex_workspaces::workspaces::list(*core)) {
    names.push_back(workspace.name);
  }
  return names;
}

}  // namespace orvex_desktop::wiring::voice
