// Real git repositories for tests, in a temp folder of their own.
//
//   orvex_testing::GitSandbox git;             // HOME inside its folder, no system config
//   auto repo = git.init("work");              // a repository with one commit on "main"
//   repo.commit("a.txt", "one\n", "first");
//   auto origin = git.origin_of(repo);         // a bare file:// origin, "main" pushed and tracked
//   repo.worktree_add(git.path() / "wt", "feature/x");
//   repo.write("notes.txt", "dirty\n");        // an untracked file
//
// The sandbox points HOME (and XDG_CONFIG_HOME) at a folder inside it holding a .gitconfig of its
// own (a name and address for commits, "main" as the first branch), sets GIT_CONFIG_NOSYSTEM, and
// puts every variable back when it goes, so the person's configuration never reaches a test and
// the code under test, which inherits this process's environment, sees the same git. Make one
// sandbox per test, before starting threads that read the environment.
//
// Git runs as a child with its output captured; a run that fails throws `GitFailed` with git's
// words, which GoogleTest reports as the failure of the test.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_testing {

class GitFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one git run gave.
struct GitRan {
  int exit_code = -1;  // -1 when git did not exit on its own (it could not start, or was killed)
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0; }
};

// Runs git with `args` in `folder` (its working folder) with this process's environment.
GitRan run_git_in(const std::filesystem::path& folder, const std::vector<std::string>& args);

// One repository with a work tree (or a bare one), named by its folder.
class GitRepo {
 public:
  explicit GitRepo(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& path() const { return folder_; }

  // git `args` in the folder: standard output, or `GitFailed`.
  std::string git(const std::vector<std::string>& args) const;
  // The same without throwing.
  GitRan try_git(const std::vector<std::string>& args) const;

  // Writes the file (its folders made) without staging it.
  void write(std::string_view relative, std::string_view content) const;
  // Writes, stages and commits the file; answers the new commit's id.
  std::string commit(std::string_view relative, std::string_view content, std::string_view message) const;
  // The commit HEAD names.
  std::string head() const;
  // The branch checked out, or "HEAD" when detached.
  std::string branch() const;
  // Checks out a new branch at HEAD.
  void branch_off(std::string_view branch) const;
  // Makes HEAD detached at its current commit.
  void detach() const;
  // Changes a tracked file and stashes the change; answers the stash's commit.
  std::string stash(std::string_view relative, std::string_view content) const;
  // Adds a linked worktree in `target` on a new `branch` made at HEAD.
  GitRepo worktree_add(const std::filesystem::path& target, std::string_view branch) const;
  // Pushes the current branch to "origin".
  void push() const;

 private:
  std::filesystem::path folder_;
};

class GitSandbox {
 public:
  GitSandbox();
  GitSandbox(const GitSandbox&) = delete;
  GitSandbox& operator=(const GitSandbox&) = delete;

  // The sandbox's folder (HOME is its "home" folder).
  const std::filesystem::path& path() const { return temp_.path(); }
  std::filesystem::path home() const { return temp_.path() / "home"; }

  // A new repository at `relative` inside the sandbox, on "main", with one commit of "README".
  GitRepo init(std::string_view relative) const;
  // A bare repository beside `repo` (its folder name with ".git" added) set as repo's "origin"
  // by its file:// URL; the current branch is pushed and tracks it.
  GitRepo origin_of(const GitRepo& repo) const;
  // A clone of `url` at `relative` inside the sandbox.
  GitRepo clone(std::string_view url, std::string_view relative) const;
  // The file:// URL of a folder.
  static std::string url_of(const std::filesystem::path& folder);

 private:
  TempDir temp_;
  SavedEnv env_;
};

}  // namespace orvex_testing
