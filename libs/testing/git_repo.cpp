#include "libs/testing/git_repo.h"

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <utility>

#include "libs/platform/process/spawn.h"

namespace orvex_testing {

namespace {

std::string describe(const std::filesystem::path& folder, const std::vector<std::string>& args, const GitRan& ran) {
  std::string text = "git";
  for (const std::string& arg : args) text.append(" ").append(arg);
  text.append(" in ").append(folder.string()).append(" failed (exit ").append(std::to_string(ran.exit_code));
  text.append("): ").append(ran.err).append(ran.out);
  return text;
}

std::string without_line_end(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

GitRan run_git_in(const std::filesystem::path& folder, const std::vector<std::string>& args) {
  orvex_process::Spawn spawn{.program = "git", .search_path = true, .args = args};
  spawn.working_dir = folder.string();
  // A prompt for a password would stop the test.
  spawn.env = {{"GIT_TERMINAL_PROMPT", "0"}};
  GitRan ran;
  const auto collected = orvex_process::run_collecting(std::move(spawn), std::chrono::minutes(2));
  if (!collected) {
    ran.err = "could not run git: " + collected.error().message();
    return ran;
  }
  ran.out = collected->out;
  ran.err = collected->err;
  if (collected->status && WIFEXITED(*collected->status)) ran.exit_code = WEXITSTATUS(*collected->status);
  return ran;
}

GitRan GitRepo::try_git(const std::vector<std::string>& args) const { return run_git_in(folder_, args); }

std::string GitRepo::git(const std::vector<std::string>& args) const {
  GitRan ran = try_git(args);
  if (!ran.ok()) throw GitFailed(describe(folder_, args, ran));
  return std::move(ran.out);
}

void GitRepo::write(std::string_view relative, std::string_view content) const {
  write_file(folder_ / std::filesystem::path(relative), content);
}

std::string GitRepo::commit(std::string_view relative, std::string_view content, std::string_view message) const {
  write(relative, content);
  git({"add", "--", std::string(relative)});
  git({"commit", "-q", "-m", std::string(message)});
  return head();
}

std::string GitRepo::head() const { return without_line_end(git({"rev-parse", "HEAD"})); }

std::string GitRepo::branch() const { return without_line_end(git({"rev-parse", "--abbrev-ref", "HEAD"})); }

void GitRepo::branch_off(std::string_view branch) const { git({"checkout", "-q", "-b", std::string(branch)}); }

void GitRepo::detach() const { git({"checkout", "-q", "--detach", "HEAD"}); }

std::string GitRepo::stash(std::string_view relative, std::string_view content) const {
  write(relative, content);
  git({"stash", "push", "-q", "--", std::string(relative)});
  return without_line_end(git({"rev-parse", "stash@{0}"}));
}

GitRepo GitRepo::worktree_add(const std::filesystem::path& target, std::string_view branch) const {
  git({"worktree", "add", "-q", "-b", std::string(branch), target.string()});
  return GitRepo(target);
}

void GitRepo::push() const { git({"push", "-q", "origin", "HEAD"}); }

GitSandbox::GitSandbox()
    : temp_("orvex-git"),
      env_({"HOME", "XDG_CONFIG_HOME", "GIT_CONFIG_NOSYSTEM", "GIT_CONFIG_GLOBAL", "GIT_CEILING_DIRECTORIES", "GIT_DIR",
            "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR", "GIT_OBJECT_DIRECTORY"}) {
  const std::filesystem::path home_folder = home();
  write_file(home_folder / ".gitconfig",
             "[user]\n\tname = Orvex Test\n\temail = test@orvex.invalid\n"
             "[init]\n\tdefaultBranch = main\n"
             "[advice]\n\tdetachedHead = false\n");
  ::setenv("HOME", home_folder.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home_folder / ".config").c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  // Git looks no higher than the sandbox for a repository, whatever folder holds the temp folder.
  ::setenv("GIT_CEILING_DIRECTORIES", temp_.path().c_str(), 1);
  for (const char* name : {"GIT_CONFIG_GLOBAL", "GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_COMMON_DIR",
                           "GIT_OBJECT_DIRECTORY"}) {
    ::unsetenv(name);
  }
}

GitRepo GitSandbox::init(std::string_view relative) const {
  const std::filesystem::path folder = path() / std::filesystem::path(relative);
  std::filesystem::create_directories(folder);
  GitRepo repo(folder);
  repo.git({"init", "-q", "-b", "main"});
  repo.commit("README", "readme\n", "first");
  return repo;
}

GitRepo GitSandbox::origin_of(const GitRepo& repo) const {
  std::filesystem::path bare = repo.path();
  bare += ".git";
  const GitRan made = run_git_in(path(), {"init", "-q", "--bare", bare.string()});
  if (!made.ok()) throw GitFailed(describe(path(), {"init", "--bare", bare.string()}, made));
  repo.git({"remote", "add", "origin", url_of(bare)});
  repo.git({"push", "-q", "-u", "origin", "HEAD"});
  return GitRepo(bare);
}

GitRepo GitSandbox::clone(std::string_view url, std::string_view relative) const {
  const std::filesystem::path folder = path() / std::filesystem::path(relative);
  const std::vector<std::string> args = {"clone", "-q", std::string(url), folder.string()};
  const GitRan ran = run_git_in(path(), args);
  if (!ran.ok()) throw GitFailed(describe(path(), args, ran));
  return GitRepo(folder);
}

std::string GitSandbox::url_of(const std::filesystem::path& folder) { return "file://" + folder.string(); }

}  // namespace orvex_testing
