#include "desktop/canvas/seams.h"

#include "desktop/host/host.h"
#include "desktop/workspaces/records.h"

namespace orvex_canvas::seams {

std::optional<AppManifest> CanvasLeaves::app_manifest(Host&, std::string_view) { return std::nullopt; }
void CanvasLeaves::app_replay_activity(Host&, std::string_view) {}
std::optional<std::string> CanvasLeaves::app_window_resource(Host&, std::string_view) { return std::nullopt; }
void CanvasLeaves::app_annotations_changed(Host&, std::string_view, std::string_view) {}
void CanvasLeaves::agent_health_replay(Host&, std::string_view) {}

namespace {
// Stateless; a static that lives as long as the process, so handing it out unowned is safe.
CanvasLeaves DEFAULTS;
}  // namespace

CanvasLeaves& DEFAULT_LEAVES = DEFAULTS;

std::shared_ptr<CanvasLeaves> leaves(Host& host) {
  if (const CanvasSeams* seams = orvex_host::host::state<CanvasSeams>(host);
      seams != nullptr && seams->implementer != nullptr) {
    return seams->implementer;
  }
  return std::shared_ptr<CanvasLeaves>(std::shared_ptr<CanvasLeaves>{}, &DEFAULTS);
}

namespace workspaces {

std::vector<orvex_desktop_model::Workspace> list(Host& host) { return orvex_workspaces::workspaces::list(host); }

std::string expand(std::string_view path) { return orvex_workspaces::workspaces::expand(path); }

}  // namespace workspaces

}  // namespace orvex_canvas::seams
