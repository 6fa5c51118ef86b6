// Deleting an open workspace for good: its sticky windows stay on screen, its packages stop, its
// windows close (unsaved changes do not stop the console's delete), the git worktrees its sources
// are checked out in are removed (their branches stay; a worktree git will not remove is left in
// place and said), and its record is dropped without a closed record. Folders that are not git
// worktrees are never touched.
//
// The entry point (the closing group) applies the person-only guard to a forced delete and
// resolves the workspace's name or id first.
#pragma once

#include <memory>
#include <string>

#include "desktop/workspaces/records.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces {

// The delete of the open workspace `id` (already resolved): {"deleted", "removedWorktrees",
// "leftInPlace": [{"path", "branch", "reason"}], "stickyKept", "branchKept"}. "not_found" "no
// workspace <id>" when it is gone. A caller that is not the person (`by_the_person` false) is
// refused with the close's "unsaved" text while a window of the workspace has unsaved changes, so
// that a script cannot discard the person's unsaved work; the person's delete closes them anyway.
orvex_engine::Task<Result<orvex_json::Value>> delete_workspace(std::shared_ptr<Host> host, std::string id, bool force,
                                                              bool by_the_person);

}  // namespace orvex_workspaces::workspaces
