// Isolation checks for coding agents: a coding agent started for a workspace must work in a
// linked git worktree on a branch of its own, never in the repository's original checkout or a
// plain folder. `launch_gate` checks that with git before an agent starts, `confirm_running`
// checks afterwards that the running agent really works inside that worktree on that branch, and
// `isolation_report` answers "workspace.isolation".
//
// The checks never fail as operations: every problem, a failed git run included, is a refusal
// message saying what is wrong. Every git run is a read-only run of the one runner (git.h); the
// checks run synchronously on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/workspaces/records.h"
#include "libs/platform/json/value.h"

namespace orvex_workspaces::workspaces::isolation {

// The proof that a folder is an isolated worktree.
struct Isolated {
  std::string worktree;    // the folder's canonical path
  std::string common_dir;  // the canonical path of the repository's shared git folder
  std::string branch;      // the short name of the branch checked out there
  friend bool operator==(const Isolated&, const Isolated&) = default;
};

// What the folder must satisfy besides being an isolated worktree.
struct Expectation {
  std::optional<std::string> branch;    // the branch it must be on
  std::optional<std::string> original;  // the original checkout: not this folder, nor its branch
};

// A launch the gate let through: the worktree and the branch the agent must work on.
struct Passed {
  std::string worktree;
  std::string branch;
  friend bool operator==(const Passed&, const Passed&) = default;
};

// The launch gate's outcome: not applicable, passed, or refused with a message.
struct Gate {
  enum class Kind { not_applicable, passed, refused };
  Kind kind = Kind::not_applicable;
  Passed passed{};      // for `passed`
  std::string message;  // for `refused`
};

// The canonical form of a path (links resolved), or "<path> cannot be resolved: <system error>".
std::expected<std::filesystem::path, std::string> canonical(const std::filesystem::path& path);

// The trimmed output of a read-only git run in the folder, or "could not verify <folder>: <the
// gateway's error>".
std::expected<std::string, std::string> git(const std::filesystem::path& folder, const std::vector<std::string>& args);

// Whether the folder (as the caller gives it) is an isolated worktree meeting the expectation.
std::expected<Isolated, std::string> verify(std::string_view folder, const Expectation& expectation);

// Applies when the primary source has git facts saying it is a linked worktree: `verify` of its
// path expecting the recorded branch and the recorded repository as the original checkout.
Gate launch_gate(const Workspace& workspace);

// The launch gate's `verify` when it applies; otherwise `verify` of the primary folder with no
// expectation; "workspace <id> has no folder" without one.
std::expected<Isolated, std::string> check_workspace(const Workspace& workspace);

// Whether an agent whose working folder is `folder` (none when it cannot be read) works inside
// the gate's worktree on its branch: nothing when it does, else the message.
std::optional<std::string> confirm_running(const Passed& passed, const std::optional<std::filesystem::path>& folder);

// The same, given the branch git reports in the agent's folder: the folder must lie inside the
// worktree (compared by whole components) and the branch must be the expected one.
std::optional<std::string> confirm_launch(const std::filesystem::path& worktree, std::string_view expected_branch,
                                          const std::filesystem::path& folder, std::string_view branch);

}  // namespace orvex_workspaces::workspaces::isolation

namespace orvex_workspaces::workspaces {

// "workspace.isolation" {"id": optional reference; a value that is not text counts as absent}:
// {"workspaceId", "ok": true, "claimed", "worktree", "branch", "commonDir"} or {"workspaceId",
// "ok": false, "claimed", "reason"}. Errors: `naming::resolve_ref`'s; "not_found" "no workspace
// yet" with no active workspace; "not_found" "no workspace <id>".
Result<orvex_json::Value> isolation_report(Host& host, const orvex_json::Value& args);

}  // namespace orvex_workspaces::workspaces
