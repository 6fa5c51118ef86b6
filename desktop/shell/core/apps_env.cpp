// The package system's environment as the wiring serves it: the coding agents' launch gate and
// running check of the workspaces, and the package developer tools' link notices recorded in the
// active workspace.
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/shell/core/wiring.h"
#include "desktop/workspaces/isolation.h"
#include "desktop/workspaces/packages.h"

namespace orvex_desktop::wiring {

namespace isolation = orvex_workspaces::workspaces::isolation;

Wired::Gate Wired::isolation(const orvex_desktop_model::Workspace& workspace) {
  return isolation::launch_gate(workspace);
}

std::optional<std::string> Wired::confirm_isolated_launch(const Passed& passed, std::string_view) {
  // The terminal's working folder cannot be read without a terminal manager: the check refuses.
  return isolation::confirm_running(passed, std::nullopt);
}

void Wired::package_linked(Host& host, std::string_view package_id, const std::filesystem::path& path, bool flow) {
  if (core_of(host) == nullptr) return;
  (void)orvex_workspaces::packages::record(host, package_id, path, flow);
}

void Wired::package_unlinked(Host& host, std::string_view package_id) {
  if (core_of(host) == nullptr) return;
  (void)orvex_workspaces::packages::forget(host, package_id);
}

}  // namespace orvex_desktop::wiring
