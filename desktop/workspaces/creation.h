// Creating workspaces: a folder (made on the spot when missing) or a new git worktree of a
// repository becomes a workspace with a fresh id and a unique name, and the active one. A
// workspace whose primary folder is that path already is made active instead of a second one.
// Whatever a failed creation made (folders, a worktree, a branch, the settings record) is taken
// back before the failure is answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/caller.h"
#include "desktop/workspaces/git.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces {

// Makes the workspace (see above) and answers its record as saved.
//   name      the wanted display name; blank counts as none (then one is derived)
//   folder    "~/" at its start is expanded
//   worktree  when given: a worktree workspace on this branch, checked out under the worktree root
//   base      the start of a branch that does not exist yet; ignored when blank or the branch exists
// Creations run one at a time from the reuse test to the save, so that two of them never both
// miss the same folder or choose the same id. Runs on the caller's thread and waits for git.
Result<Workspace> create(Host& host, const std::optional<std::string>& name, std::string_view folder,
                         const std::optional<std::string>& worktree, const std::optional<std::string>& base,
                         const GitLimits& limits = {});

// `active_or_default` with the live git facts of each source laid over the stored ones (a source
// whose facts cannot be read keeps its stored facts); nothing is saved. The workspace a package
// runs in.
Result<Workspace> active_or_default_for_app(Host& host);

// The first workspace, made in the default folder when there is none yet (the last step of
// `active_or_default`); when another caller made one meanwhile, `active_or_default` of the list
// as it is then.
Result<Workspace> create_first(Host& host);

// "workspace.create" {"name", "folder", "worktree", "base"}: `create`, then the new workspace's
// folder is trusted when the person asked from the console (the trust makes coding agents trust
// the folder, so an agent cannot grant it to a folder it names), the windows apply the workspace
// visibility and push their state, the git facts are refreshed, and the reply is the workspace
// with its facts. A failed trust grant is the answer, though the workspace stays. With a `from`
// source the workspace is started from it (`packages::start_from::create`) and the answer carries
// its report under "from".
Result<orvex_json::Value> create_command(Host& host, const orvex_wm_types::caller::Caller& caller,
                                         orvex_json::Value args);

}  // namespace orvex_workspaces::workspaces
