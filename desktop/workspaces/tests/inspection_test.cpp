// Workspace inspection of plain folders and real repositories in a git sandbox.
#include "desktop/workspaces/inspection.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/workspaces/tests/git_bench.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_workspaces::workspaces {
namespace {

namespace fs = std::filesystem;
using git_bench::Bench;
using git_bench::GitOnPath;
using orvex_testing::GitRepo;

std::string inspected(Bench& bench, const std::string& folder) {
  auto answer = inspect(bench.host(), folder);
  if (!answer) return "error " + answer.error().debug_string();
  return orvex_json::to_string(*answer);
}

TEST(Inspection, APlainFolderIsNoRepositoryAndTildeIsTheHomeFolder) {
  Bench bench;
  const fs::path plain = bench.root() / "plain";
  fs::create_directories(plain);
  const std::string empty =
      R"("git":false,"repo":null,"currentBranch":null,"branches":[],"taken":[],"worktrees":[],"worktreeRoot":null})";
  EXPECT_EQ(inspected(bench, plain.string()), R"({"path":")" + plain.string() + R"(","name":"plain",)" + empty);

  fs::create_directories(bench.git().home() / "proj");
  const std::string home = ::getenv("HOME");
  EXPECT_EQ(inspected(bench, "~/proj"), R"({"path":")" + home + R"(/proj","name":"proj",)" + empty);
}

TEST(Inspection, WhatIsNoFolderIsNotFoundAndBadArgumentsAreInvalid) {
  Bench bench;
  const fs::path file = bench.root() / "file.txt";
  orvex_testing::write_file(file, "x");
  for (const fs::path& folder : {file, bench.root() / "missing"}) {
    EXPECT_EQ(inspect(bench.host(), folder.string()).error(),
              ApiError("not_found", folder.string() + " is not a directory"));
  }
  for (const char* args : {"{}", R"({"folder":3})", "null", "[]"}) {
    auto answer = inspect_command(bench.host(), *orvex_json::read(args));
    ASSERT_FALSE(answer.has_value()) << args;
    EXPECT_EQ(answer.error().code, "invalid_args") << args;
  }
  auto decoded = inspect_command(bench.host(), *orvex_json::read(R"({"folder":")" + file.string() + R"("})"));
  EXPECT_EQ(decoded.error().code, "not_found");
}

TEST(Inspection, ARepositoryListsItsBranchesWorktreesAndWhereNewOnesGo) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo repo = bench.git().init("repo");
  repo.git({"branch", "spare"});
  const GitRepo feature = repo.worktree_add(root / "feature-tree", "feature");
  repo.worktree_add(root / "loose", "loose-branch").detach();
  repo.worktree_add(root / "kept", "kept-branch");
  repo.git({"worktree", "lock", (root / "kept").string()});
  repo.worktree_add(root / "why", "why-branch");
  repo.git({"worktree", "lock", "--reason", "on a stick", (root / "why").string()});
  fs::create_directories(repo.path() / "sub");
  const std::string head = repo.head();

  // git lists the main worktree first, then the linked ones by folder name.
  auto record = [&](const fs::path& path, const std::string& branch, const std::string& rest) {
    return R"({"path":")" + path.string() + R"(","head":")" + head + R"(","branch":)" + branch + rest;
  };
  const std::string worktrees =
      "[" + record(repo.path(), R"("main")", R"(,"detached":false,"locked":false,"prunable":false})") + "," +
      record(root / "feature-tree", R"("feature")", R"(,"detached":false,"locked":false,"prunable":false})") + "," +
      record(root / "kept", R"("kept-branch")", R"(,"detached":false,"locked":true,"prunable":false})") + "," +
      record(root / "loose", "null", R"(,"detached":true,"locked":false,"prunable":false})") + "," +
      record(root / "why", R"("why-branch")",
             R"(,"detached":false,"locked":true,"lockedReason":"on a stick","prunable":false})") +
      "]";
  const std::string lists =
      R"("branches":["feature","kept-branch","loose-branch","main","spare","why-branch"],)"
      R"("taken":["main","feature","kept-branch","why-branch"],"worktrees":)" +
      worktrees + R"(,"worktreeRoot":")" + (root / ".worktrees").string() + R"("})";

  struct Case {
    fs::path folder;
    std::string name;
    std::string branch;
  };
  for (const Case& c : {Case{repo.path(), "repo", "main"}, Case{repo.path() / "sub", "sub", "main"},
                        Case{feature.path(), "feature-tree", "feature"}}) {
    EXPECT_EQ(inspected(bench, c.folder.string()),
              R"({"path":")" + c.folder.string() + R"(","name":")" + c.name + R"(","git":true,"repo":")" +
                  repo.path().string() + R"(","currentBranch":")" + c.branch + R"(",)" + lists)
        << c.folder;
  }
}

TEST(Inspection, APrunableWorktreeIsMarkedAndAProbeGitCannotAnswerFails) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo repo = bench.git().init("repo");
  repo.worktree_add(root / "doomed", "doomed");
  fs::remove_all(root / "doomed");
  auto answer = inspect(bench.host(), repo.path().string());
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const orvex_json::Value* worktrees = answer->find("worktrees");
  ASSERT_NE(worktrees, nullptr);
  ASSERT_EQ(worktrees->as_array().size(), 2u);
  EXPECT_EQ(orvex_json::to_string(*worktrees->as_array()[1].find("prunable")), "true");
  EXPECT_EQ(orvex_json::to_string(*answer->find("taken")), R"(["main","doomed"])");

  GitOnPath broken(root / "bin",
                   "case \"$*\" in *--is-inside-work-tree*) echo 'fatal: out of cheese' >&2; exit 128;; esac\n"
                   "exec \"$REAL\" \"$@\"\n");
  EXPECT_EQ(inspect(bench.host(), repo.path().string()).error(),
            ApiError("git_failed", "could not check whether " + repo.path().string() +
                                       " is a git repository: git exited with status 128: fatal: out of cheese"));
}

}  // namespace
}  // namespace orvex_workspaces::workspaces
