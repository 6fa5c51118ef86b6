// What removing one folder would lose: for a folder in a git work tree the changes that exist
// nowhere else (modified, untracked and ignored files, commits on branches no remote has, stashes,
// worktrees elsewhere that depend on the repository inside the folder); for a plain folder every
// file below it. Shown to the person before a workspace's folders go to the Trash. Reads only:
// git runs are read-only runs of the one runner, and the file system is walked without following
// links.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces::losses {

// The most entries an account lists (the six lists and the stashes together).
inline constexpr std::size_t kMaxEntries = 10000;

// A local branch with commits no remote-tracking branch contains.
struct Branch {
  std::string name;  // short name
  std::uint64_t commits = 0;
  friend bool operator==(const Branch&, const Branch&) = default;
};

// The loss account of one folder.
struct FolderLoss {
  std::string path;  // canonical, lossy UTF-8
  bool git = false;
  std::vector<std::string> modified;   // tracked changes; relative to the folder when inside it
  std::vector<std::string> untracked;  // every untracked file, also inside untracked folders
  std::vector<std::string> ignored;    // as git prints them, a wholly ignored folder once with "/"
  std::vector<Branch> unpushed_branches;
  std::uint64_t stashes = 0;
  std::vector<std::string> other_worktrees;  // absolute, as git reports them
  std::vector<std::string> files;            // plain folders only: relative to the folder, sorted
  friend bool operator==(const FolderLoss&, const FolderLoss&) = default;
};

// {"name", "commits"}.
orvex_json::Value to_json(const Branch& branch);
// {"path", "git", "modified", "untracked", "ignored", "unpushedBranches", "stashes",
//  "otherWorktrees", "files"}, in that order.
orvex_json::Value to_json(const FolderLoss& loss);

// "<path> holds more than 10000 files that would be lost, too many to list; move it to the Trash
// in your file manager yourself if you mean to".
std::string too_many(std::string_view path);

// The account of one folder, or why it cannot be given. Synchronous and blocking (git runs one
// after another, then the walk): call it from the blocking pool. Any output of git that reached
// the runner's collecting limit fails the account with `too_many`: a list cut short would hide
// losses.
std::expected<FolderLoss, std::string> list(const std::filesystem::path& folder);

// The changed and untracked paths of "status --porcelain=v1 -z" output, in output order; the
// former name of a renamed or copied file is consumed and not listed.
struct Status {
  std::vector<std::string> changed;
  std::vector<std::string> untracked;
};
Status parse_status(std::string_view output);

// `relative` joined to the top level: the part below `folder` when it lies inside it, else the
// joined path; lossy UTF-8.
std::string under(const std::filesystem::path& folder, const std::filesystem::path& top, std::string_view relative);

// The canonical form of the path, or the text unchanged when it cannot be resolved.
std::string canonical(std::string_view path);

// The paths of the repository's worktrees ("worktree list --porcelain"), or git's error text.
std::expected<std::vector<std::string>, std::string> worktrees(const std::filesystem::path& folder);

}  // namespace orvex_workspaces::workspaces::losses
