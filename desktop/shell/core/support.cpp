#include "desktop/shell/core/support.h"

#include <vector>

#include "desktop/diagnostics/crash.h"
#include "desktop/shell/core/core.h"

namespace orvex_desktop::support {

orvex_json::Value crashable_surfaces(api::Core& core) {
  std::vector<orvex_desktop_model::WindowInfo> windows;
  core.with_windows([&windows](const orvex_agents::env::Windows& registered) { windows = registered; });
  return orvex_diagnostics::crash::crashable_surfaces(windows);
}

}  // namespace orvex_desktop::support
