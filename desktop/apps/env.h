// What the package system asks of the program around it. The core implements it; the package
// developer tools and the coding-agent launches reach the workspaces through here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/workspaces/isolation.h"

namespace orvex_apps::env {

class AppsEnv {
 public:
  using Host = orvex_host::host::Host;
  using Gate = orvex_workspaces::workspaces::isolation::Gate;
  using Passed = orvex_workspaces::workspaces::isolation::Passed;

  virtual ~AppsEnv() = default;

  // Before a coding agent starts for the workspace (its git facts as read now): whether the
  // workspace is a linked worktree the agent may work in, and on which branch. Runs git.
  virtual Gate isolation(const orvex_desktop_model::Workspace& workspace) = 0;

  // Once the agent runs in the terminal `terminal_id`: nothing when its working folder lies inside
  // the gate's worktree on the gate's branch, else what is wrong. Runs git.
  virtual std::optional<std::string> confirm_isolated_launch(const Passed& passed, std::string_view terminal_id) = 0;

  // A package folder was linked for development (`flow`: by the package flow, which may link from
  // outside the workspace's sources) or unlinked: the active workspace records it, or every
  // workspace forgets it.
  virtual void package_linked(Host& host, std::string_view package_id, const std::filesystem::path& path,
                              bool flow) = 0;
  virtual void package_unlinked(Host& host, std::string_view package_id) = 0;
};

}  // namespace orvex_apps::env
