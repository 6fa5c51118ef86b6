#include "desktop/workspaces/worktree.h"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>
#include <utility>

#include "desktop/settings/store.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/records.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/inside.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/text/lower_case.h"
#include "libs/platform/text/white_space.h"

namespace orvex_workspaces::workspaces {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;
namespace error_code = orvex_wm_types::error::code;

namespace {

// The first bytes of a regular file opened without following a link; nothing for anything else.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const orvex_fs::Fd owned(fd);
  std::string content(4096, '\0');
  const ssize_t n = ::read(owned.get(), content.data(), content.size());
  if (n < 0) return std::nullopt;
  content.resize(static_cast<std::size_t>(n));
  return content;
}

// Whether `inner` lies strictly below `outer`, both canonical, compared by components.
bool strictly_below(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto at = inner.begin();
  for (const std::filesystem::path& part : outer) {
    if (at == inner.end() || *at != part) return false;
    ++at;
  }
  return at != inner.end();
}

// Whether the target holds the remains of a worktree of this repository: its ".git" is a regular
// file (not a link, not a folder) whose "gitdir:" names a folder below the repository's own
// "worktrees" folder.
bool is_worktree_remains(const std::filesystem::path& repo, const std::filesystem::path& target,
                         const GitLimits& limits) {
  const std::filesystem::path dot_git = target / ".git";
  std::error_code error;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(dot_git, error)) || error) return false;
  const std::optional<std::string> content = read_small_file(dot_git);
  if (!content) return false;
  std::string_view line = std::string_view(*content).substr(0, content->find('\n'));
  if (!line.starts_with("gitdir:")) return false;
  line.remove_prefix(std::string_view("gitdir:").size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  if (line.empty()) return false;
  std::filesystem::path gitdir(line);
  if (gitdir.is_relative()) gitdir = target / gitdir;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(gitdir, error);
  if (error) return false;
  const std::optional<std::string> common =
      run_git(repo, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, GitAccess::read_only, limits);
  const std::filesystem::path common_dir =
      std::filesystem::canonical(common ? std::filesystem::path(*common) : repo / ".git", error);
  if (error) return false;
  return strictly_below(resolved, common_dir / "worktrees");
}

// Whether a target this code did not make may be deleted: it is empty, or the remains of a
// worktree of this repository.
bool may_delete(const std::filesystem::path& repo, const std::filesystem::path& target, const GitLimits& limits) {
  return dir_is_empty(target) || is_worktree_remains(repo, target, limits);
}

// Removes the folder with everything in it, the folder itself reached without following a link
// (its parent folder is resolved first) and nothing inside followed. Answers 0 or the errno.
int remove_tree(const std::filesystem::path& target) {
  std::filesystem::path normal = target.lexically_normal();
  if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
  std::error_code error;
  const std::filesystem::path parent = std::filesystem::canonical(normal.parent_path(), error);
  if (error) return error.value();
  auto entry = orvex_fs::open_entry(parent / normal.filename());
  if (!entry) return entry.error();
  return orvex_fs::remove_tree_at(entry->folder.get(), entry->name);
}

std::string bullets(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text.append("\n  \u2022 ").append(line);
  return text;
}

}  // namespace

std::filesystem::path worktree_root(orvex_host::host::Host& host, const std::filesystem::path& repo) {
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  if (settings->worktree_root) return std::filesystem::path(expand(*settings->worktree_root));
  std::filesystem::path folder = repo;
  if (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
  return (folder.has_relative_path() ? folder.parent_path() : folder) / ".worktrees";
}

std::filesystem::path worktree_target(const std::filesystem::path& root, std::string_view branch) {
  std::string name(branch);
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return root / name;
}

bool branch_exists(const std::filesystem::path& repo, std::string_view branch, const GitLimits& limits) {
  std::string ref = "refs/heads/";
  ref.append(branch);
  const GitOutcome outcome =
      run_git_call(GitCall{.folder = repo, .args = {"rev-parse", "--verify", std::move(ref)}, .in_folder = true},
                   limits.facts);
  return outcome && outcome->exit_code == 0;
}

Result<void> add_worktree(const std::filesystem::path& repo, const std::filesystem::path& target,
                          std::string_view branch, bool branch_exists, const std::optional<std::string>& base,
                          const GitLimits& limits) {
  std::vector<std::string> args = {"worktree", "add"};
  if (branch_exists) {
    args.push_back(target.string());
    args.emplace_back(branch);
  } else {
    args.emplace_back("-b");
    args.emplace_back(branch);
    args.push_back(target.string());
    if (base && !base->empty()) args.push_back(*base);
  }
  const GitOutcome outcome =
      run_git_call(GitCall{.folder = repo, .args = std::move(args), .access = GitAccess::persons}, limits.worktree);
  if (!outcome) {
    return std::unexpected(ApiError(error_code::internal, "git worktree add failed to run: " + outcome.error()));
  }
  if (outcome->cut) {
    return std::unexpected(
        ApiError(error_code::internal, "git worktree add: " + git_gateway::no_answer(outcome->limit)));
  }
  if (outcome->exit_code != 0) {
    return std::unexpected(
        ApiError(error_code::internal, "git worktree add: " + std::string(orvex_text::trim(outcome->err))));
  }
  return {};
}

Result<void> remove_worktree(const std::filesystem::path& repo, const std::filesystem::path& target, bool force,
                             const GitLimits& limits) {
  std::vector<std::string> args = {"worktree", "remove"};
  if (force) args.emplace_back("--force");
  args.push_back(target.string());
  const GitOutcome outcome =
      run_git_call(GitCall{.folder = repo, .args = std::move(args), .access = GitAccess::persons}, limits.worktree);
  if (!outcome) {
    return std::unexpected(ApiError(error_code::internal, "git worktree remove failed to run: " + outcome.error()));
  }
  if (outcome->cut) return std::unexpected(ApiError(error_code::internal, git_gateway::no_answer(outcome->limit)));
  if (outcome->exit_code != 0) {
    return std::unexpected(ApiError(error_code::internal, std::string(orvex_text::trim(outcome->err))));
  }
  return {};
}

bool is_already_there(std::string_view message) {
  const std::string lowered = orvex_text::lower(message);
  return lowered.find("already exists") != std::string::npos ||
         lowered.find("already used by worktree") != std::string::npos;
}

bool dir_is_empty(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  return !error && entries == std::filesystem::directory_iterator();
}

Result<void> repair_stale_target(const std::filesystem::path& repo, const std::filesystem::path& target,
                                 const GitLimits& limits) {
  const std::string shown = path_text(target);
  if (const auto facts = git_facts::read(target, std::nullopt, limits)) {
    return std::unexpected(ApiError(error_code::invalid_args, shown + " already holds a worktree on branch " +
                                                                  facts->branch +
                                                                  " \u2014 switch to it, or pick another branch"));
  }
  if (!may_delete(repo, target, limits)) {
    return std::unexpected(
        ApiError(error_code::invalid_args,
                 "a directory already exists at " + shown +
                     " and is not a worktree this app created \u2014 move or remove it, then retry"));
  }
  if (const int failure = remove_tree(target); failure != 0) {
    return std::unexpected(ApiError(error_code::internal, "cannot clear the stale worktree directory " + shown + " (" +
                                                              orvex_fs::os_error_text(failure) +
                                                              ") \u2014 remove it by hand and retry"));
  }
  (void)run_git(repo, {"worktree", "prune"}, GitAccess::persons, limits);
  return {};
}

Rollback rollback_worktree(const std::filesystem::path& repo, const std::filesystem::path& target,
                           std::string_view branch, bool created_branch, const GitLimits& limits) {
  Rollback rollback;
  const std::string shown = path_text(target);
  std::error_code error;
  if (remove_worktree(repo, target, true, limits)) {
    rollback.done.push_back("removed the partial worktree and its git registration at " + shown);
  } else if (std::filesystem::exists(std::filesystem::symlink_status(target, error))) {
    if (!may_delete(repo, target, limits)) {
      rollback.left.push_back("a directory at " + shown +
                              " was left untouched because it holds files this app did not create");
    } else if (const int failure = remove_tree(target); failure == 0) {
      rollback.done.push_back("removed the partial worktree directory at " + shown);
    } else {
      rollback.left.push_back("remove the leftover directory " + shown + " by hand (" +
                              orvex_fs::os_error_text(failure) + ")");
    }
  }
  (void)run_git(repo, {"worktree", "prune"}, GitAccess::persons, limits);
  if (!created_branch || !branch_exists(repo, branch, limits)) return rollback;

  const std::string name(branch);
  const std::string checked_out = "branch refs/heads/" + name;
  if (const auto listing = run_git(repo, {"worktree", "list", "--porcelain"}, GitAccess::read_only, limits)) {
    std::string_view lines = *listing;
    while (!lines.empty()) {
      const std::size_t end = lines.find('\n');
      if (orvex_text::trim(lines.substr(0, end)) == checked_out) {
        rollback.left.push_back("the branch " + name + " is still checked out in another worktree and was kept");
        return rollback;
      }
      if (end == std::string_view::npos) break;
      lines.remove_prefix(end + 1);
    }
  }
  const GitOutcome deleted =
      run_git_call(GitCall{.folder = repo, .args = {"branch", "-D", name}, .access = GitAccess::persons}, limits.facts);
  if (deleted && deleted->exit_code == 0) {
    rollback.done.push_back("deleted the branch " + name + " this attempt created");
  } else {
    rollback.left.push_back("delete the leftover branch " + name + " by hand");
  }
  return rollback;
}

ApiError compose_failure(std::string_view stage, std::string_view cause, const Rollback& rollback) {
  std::string message = "Workspace creation failed while ";
  message.append(stage).append(": ").append(orvex_text::trim(cause)).append(".");
  if (rollback.left.empty()) {
    message.append("\nRolled back cleanly \u2014 nothing was left behind:");
    message.append(bullets(rollback.done));
    message.append("\nFix the cause and try the same request again.");
    return ApiError(code::worktree_create_rolled_back, std::move(message));
  }
  message.append("\nRollback was incomplete \u2014 please do this by hand before retrying:");
  message.append(bullets(rollback.left));
  if (!rollback.done.empty()) message.append("\nAlready cleaned up:").append(bullets(rollback.done));
  return ApiError(code::worktree_rollback_incomplete, std::move(message));
}

}  // namespace orvex_workspaces::workspaces
