// The canvas's one way out to packages and agents, and its reads of the workspace list.
//
// The canvas never reaches packages, agents or the desktop directly: it calls `CanvasLeaves`, which
// the desktop wiring implements. The core keeps one `CanvasSeams` (a shared handle on that
// implementation) as typed state of the host; `leaves` finds it there for each call and falls back
// to the built-in defaults when there is none (no manifest, no resource, replays and notices
// dropped), silently. Callers release the window registry's lock before calling into the leaves.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shared/model/workspace.h"
#include "desktop/wm-types/manifest.h"

namespace orvex_host::host {
class Host;
}

namespace orvex_canvas::seams {

using orvex_host::host::Host;
using orvex_wm_types::manifest::AppManifest;

// Every operation has a default that does nothing: the two lookups answer none, the others return.
class CanvasLeaves {
 public:
  virtual ~CanvasLeaves() = default;

  // The package's parsed manifest, or none.
  virtual std::optional<AppManifest> app_manifest(Host& host, std::string_view package_id);
  // Re-sends that package window's activity state (status, summary, media, commands in flight).
  virtual void app_replay_activity(Host& host, std::string_view window_id);
  // The annotation resource key a package has bound to that window, or none.
  virtual std::optional<std::string> app_window_resource(Host& host, std::string_view window_id);
  // Tells running packages that annotations of that resource changed.
  virtual void app_annotations_changed(Host& host, std::string_view resource, std::string_view reason);
  // Re-publishes the health record of the agent that owns the window.
  virtual void agent_health_replay(Host& host, std::string_view window_id);
};

// The stateless implementer made only of the defaults.
extern CanvasLeaves& DEFAULT_LEAVES;

// What the core keeps in the host's typed state: the wiring's implementer.
struct CanvasSeams {
  std::shared_ptr<CanvasLeaves> implementer;
};

// The registered implementer kept alive for one call, or the defaults (never freed) when the host
// keeps no `CanvasSeams` or it holds none.
std::shared_ptr<CanvasLeaves> leaves(Host& host);

namespace workspaces {
// The settings' workspaces in stored order (a copy from one settings snapshot).
std::vector<orvex_desktop_model::Workspace> list(Host& host);
// A leading "~/" replaced by $HOME ("." when unset); any other path unchanged.
std::string expand(std::string_view path);
}  // namespace workspaces

}  // namespace orvex_canvas::seams
