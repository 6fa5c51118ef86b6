// Running git: the one runner every git run of the workspace code goes through, and the gateway
// that turns its outcome into answers and readable errors.
//
// Every run starts the `git` found on PATH as "git -C <folder> <args>" (or in the folder as its
// working folder, where a caller asks for that), with standard input from the null device, both
// output streams captured and decoded as UTF-8 with invalid bytes replaced, and `git_environment`
// plus GIT_TERMINAL_PROMPT=0: a prompt for credentials on a terminal would stop the run for ever. A run that has not ended within its limit is killed with its process group.
//
// Runs the workbench starts on its own to read facts (the git facts, their refresh every 6 s,
// inspections and checks) are read-only runs: they add "-c core.fsmonitor=false", so that a
// repository's configuration cannot name a program that such a run would start without the
// person asking, and GIT_OPTIONAL_LOCKS=0, so that a background "status" never takes the index
// lock the person's own git needs. Runs that change the repository on the person's request
// (worktree add and remove, branch deletion, prune) keep the person's configuration and hooks.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_workspaces::workspaces {

// How long a git run may take before it and its process group are killed.
struct GitLimits {
  // Facts, listings and the other short runs.
  std::chrono::milliseconds facts{std::chrono::seconds(30)};
  // Checking out and removing worktrees.
  std::chrono::milliseconds worktree{std::chrono::seconds(300)};
};

// Whether a run is one the workbench starts on its own to read (see above) or one that acts on
// the person's repository with the person's configuration.
enum class GitAccess { read_only, persons };

// One git run.
struct GitCall {
  std::filesystem::path folder;
  std::vector<std::string> args;
  GitAccess access = GitAccess::read_only;
  // The folder as the working folder instead of "-C <folder>".
  bool in_folder = false;
  // Further variables for the child's environment (a clean configuration, say).
  std::vector<std::pair<std::string, std::string>> env{};
  // Variables of this process left out of the child's environment.
  std::vector<std::string> env_removed{};
};

// What a run that started gave.
struct GitOutput {
  std::optional<int> exit_code{};  // none when it ended by a signal or was cut at its limit
  bool cut = false;              // killed at its limit
  std::chrono::milliseconds limit{0};
  std::string out{};  // lossy UTF-8, untrimmed
  std::string err{};
};

// The outcome of one run: its output, or the system's error text when git could not be started.
using GitOutcome = std::expected<GitOutput, std::string>;

// The environment of every git child: of this process's variables only PATH, HOME, USER, LOGNAME,
// TMPDIR, XDG_CONFIG_HOME, the locale, git's own (GIT_*), SSH_AUTH_SOCK and the proxy variables,
// without the `removed` names; then `set`, a later pair replacing an earlier one of its name.
// The command port's token and the provider keys never reach git or what it starts.
std::vector<std::pair<std::string, std::string>> git_environment(
    const std::vector<std::pair<std::string, std::string>>& set, const std::vector<std::string>& removed);

// Runs one call with the limit.
GitOutcome run_git_call(const GitCall& call, std::chrono::milliseconds limit);

// Runs every call at once, all within the one limit; one outcome per call, in order. Blocks the
// calling thread, which alone waits for all of them.
std::vector<GitOutcome> run_git_calls(const std::vector<GitCall>& calls, std::chrono::milliseconds limit);

// The trimmed standard output of a run that exited with status 0; nothing for any other outcome.
std::optional<std::string> trimmed_success(const GitOutcome& outcome);

// git `args` in `repo`: the trimmed standard output when it exits with status 0; nothing when it
// cannot start, fails or is cut at the limit. Logs nothing.
std::optional<std::string> run_git(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                   GitAccess access = GitAccess::read_only, const GitLimits& limits = {});

namespace git_gateway {

// Whether a folder lies inside a work tree.
struct RepoProbe {
  enum class Kind { repo, not_repo, failed };
  Kind kind = Kind::not_repo;
  std::string message;  // why, for `failed`

  static RepoProbe repo() { return RepoProbe{Kind::repo, {}}; }
  static RepoProbe not_repo() { return RepoProbe{Kind::not_repo, {}}; }
  static RepoProbe failed(std::string message) { return RepoProbe{Kind::failed, std::move(message)}; }
  friend bool operator==(const RepoProbe&, const RepoProbe&) = default;
};

// "could not run git: <system error>", for a git that could not be started.
std::string start_failure(std::string_view system_error);

// "git did not answer within <N> s", for a run cut at its limit.
std::string no_answer(std::chrono::milliseconds limit);
// The same with the run named: "<command> did not answer within <N> s".
std::string no_answer(std::string_view command, std::chrono::milliseconds limit);

// Why a run failed: "git exited with status <code>" or "git exited with a signal", then ": " and
// git's trimmed standard error when it said something; for a run cut at its limit, `no_answer`.
std::string exit_reason(const GitOutput& output);

// "rev-parse --is-inside-work-tree" in the folder, read-only, classified.
RepoProbe probe_repo(const std::filesystem::path& folder, const GitLimits& limits = {});

// Repo when git said "true"; NotRepo when it said anything else, or failed saying the folder is
// not a git repository; Failed with the reason otherwise.
RepoProbe classify(const GitOutcome& outcome);

// Standard output of git `args` in the folder, untrimmed, or a readable error: the start failure,
// `exit_reason` of a failed run, or `no_answer`.
std::expected<std::string, std::string> output_raw(const std::filesystem::path& folder,
                                                   const std::vector<std::string>& args,
                                                   GitAccess access = GitAccess::read_only,
                                                   const GitLimits& limits = {});

// The same, trimmed of white space at both ends.
std::expected<std::string, std::string> output(const std::filesystem::path& folder,
                                               const std::vector<std::string>& args,
                                               GitAccess access = GitAccess::read_only, const GitLimits& limits = {});

}  // namespace git_gateway

}  // namespace orvex_workspaces::workspaces
