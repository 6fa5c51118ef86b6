// Git worktrees of worktree workspaces: where they are placed, checking one out, clearing a stale
// leftover before a checkout, removing one, and taking back what a failed creation made with a
// report of what is left.
//
// Checking out and removing keep the person's git configuration and hooks and may take up to the
// worktree limit; the other runs are short. Nothing here deletes a folder unless it is empty or
// is the remains of a worktree of this very repository (its ".git" a file whose "gitdir:" leads
// into the repository's "worktrees" folder): a folder of anyone else's files, a clone of another
// repository or one that git cannot read is left as it is and reported.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/workspaces/git.h"
#include "desktop/wm-types/error.h"

namespace orvex_workspaces::workspaces {

namespace code {
inline constexpr std::string_view worktree_create_rolled_back = "worktree_create_rolled_back";
inline constexpr std::string_view worktree_rollback_incomplete = "worktree_rollback_incomplete";
}  // namespace code

// The stages of a worktree creation that fail.
inline constexpr std::string_view kStageCheckout = "checking out the worktree";
inline constexpr std::string_view kStageSave = "saving the workspace";

// What taking back a failed creation did (`done`) and what the person must still do (`left`).
struct Rollback {
  std::vector<std::string> done;
  std::vector<std::string> left;
  friend bool operator==(const Rollback&, const Rollback&) = default;
};

// The settings' `worktreeRoot` with "~/" expanded when it is set, else ".worktrees" in the
// repository's parent folder.
std::filesystem::path worktree_root(orvex_host::host::Host& host, const std::filesystem::path& repo);

// The folder of a branch's worktree inside the worktree root: the branch with every "/" replaced
// by "-" (feature/login gets feature-login).
std::filesystem::path worktree_target(const std::filesystem::path& root, std::string_view branch);

// Whether refs/heads/<branch> exists in the repository (git run in it as its working folder).
bool branch_exists(const std::filesystem::path& repo, std::string_view branch, const GitLimits& limits = {});

// "worktree add <target> <branch>" for a branch that exists, else "worktree add -b <branch>
// <target> [<base>]". Errors are "internal": "git worktree add failed to run: <system error>" or
// "git worktree add: <git's standard error>".
orvex_wm_types::error::Result<void> add_worktree(const std::filesystem::path& repo, const std::filesystem::path& target,
                                                 std::string_view branch, bool branch_exists,
                                                 const std::optional<std::string>& base, const GitLimits& limits = {});

// "worktree remove [--force] <target>". Errors are "internal": "git worktree remove failed to run:
// <system error>", or git's standard error alone.
orvex_wm_types::error::Result<void> remove_worktree(const std::filesystem::path& repo,
                                                    const std::filesystem::path& target, bool force,
                                                    const GitLimits& limits = {});

// Whether a git message says the branch or the folder is already there.
bool is_already_there(std::string_view message);

// Whether the folder can be listed and holds nothing; a missing or unreadable folder is not.
bool dir_is_empty(const std::filesystem::path& folder);

// Clears an existing target before a checkout: refused when it is a work tree ("invalid_args" "<target>
// already holds a worktree on branch <branch> — switch to it, or pick another branch") or when it
// is neither empty nor the remains of a worktree of this repository ("invalid_args" "a directory
// already exists at <target> and is not a worktree this app created — move or remove it, then
// retry"); otherwise deleted ("internal" "cannot clear the stale worktree directory <target>
// (<system error>) — remove it by hand and retry" when that fails) and the repository's worktrees
// pruned.
orvex_wm_types::error::Result<void> repair_stale_target(const std::filesystem::path& repo,
                                                        const std::filesystem::path& target,
                                                        const GitLimits& limits = {});

// Takes back a failed creation: removes the worktree (or, failing that, its folder when it may be
// deleted), prunes, and deletes the branch when this attempt made it and no other worktree has it
// checked out. Never fails: what could not be done is in `left`.
Rollback rollback_worktree(const std::filesystem::path& repo, const std::filesystem::path& target,
                           std::string_view branch, bool created_branch, const GitLimits& limits = {});

// The error a failed creation ends with: "Workspace creation failed while <stage>: <cause>.", then
// what was rolled back or what is left to do, as bullet lines.
orvex_wm_types::error::ApiError compose_failure(std::string_view stage, std::string_view cause,
                                                const Rollback& rollback);

}  // namespace orvex_workspaces::workspaces
