// Workspace inspection: what a folder is before a workspace is made from it (whether it exists,
// whether it is a git repository, its branch, the repository's branches and worktrees and where
// new worktrees go), in one read-only answer. Nothing is created or changed.
#pragma once

#include <string_view>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces {

// {"path", "name", "git", "repo", "currentBranch", "branches", "taken", "worktrees": [{"path",
// "head", "branch", "detached", "locked", "lockedReason" (only when given), "prunable"}],
// "worktreeRoot"}. Errors: "not_found" "<path> is not a directory"; "git_failed" "could not check
// whether <path> is a git repository: <why>". Any other git failure leaves values absent.
Result<orvex_json::Value> inspect(Host& host, std::string_view folder);

// "workspace.inspect" {"folder"}; arguments that do not decode are "invalid_args".
Result<orvex_json::Value> inspect_command(Host& host, orvex_json::Value args);

}  // namespace orvex_workspaces::workspaces
