// Worktree placement, checkout, repair and rollback on real git in a sandbox of its own.
#include "desktop/workspaces/worktree.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/workspaces/git_facts.h"
#include "desktop/workspaces/tests/git_bench.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_workspaces::workspaces {
namespace {

namespace fs = std::filesystem;
using git_bench::Bench;
using orvex_testing::GitRepo;
using orvex_testing::GitSandbox;

bool lists_worktree(const GitRepo& repo, const fs::path& target) {
  return repo.git({"worktree", "list", "--porcelain"}).find("worktree " + target.string() + "\n") != std::string::npos;
}

TEST(Worktrees, ArePlacedInTheRootTheSettingsNameOrBesideTheRepository) {
  Bench bench;
  EXPECT_EQ(worktree_root(bench.host(), "/src/app"), fs::path("/src/.worktrees"));
  EXPECT_EQ(worktree_root(bench.host(), "/src/app/"), fs::path("/src/.worktrees"));
  EXPECT_EQ(worktree_root(bench.host(), "/"), fs::path("/.worktrees"));
  ASSERT_TRUE(bench.store().update([](orvex_settings::settings::Settings& s) { s.worktree_root = "~/trees"; }));
  EXPECT_EQ(worktree_root(bench.host(), "/src/app"), bench.git().home() / "trees");

  struct Case {
    const char* branch;
    const char* folder;
  };
  for (const Case& c : {Case{"main", "main"}, Case{"feature/login", "feature-login"}, Case{"a/b/c", "a-b-c"}}) {
    EXPECT_EQ(worktree_target("/trees", c.branch), fs::path("/trees") / c.folder) << c.branch;
  }
}

TEST(Worktrees, CheckOutNewAndExistingBranches) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo repo = bench.git().init("repo");
  const std::string base = repo.head();
  repo.commit("later.txt", "later\n", "later");
  repo.git({"branch", "existing"});
  const fs::path trees = root / ".worktrees";

  struct Case {
    const char* name;
    std::string branch;
    std::optional<std::string> base;
    std::string commit;  // what the new worktree has checked out
  };
  const std::vector<Case> cases = {
      {"a new branch from a base", "a/b/c", base, base},
      {"a new branch from HEAD when the base is blank", "fresh", std::string(), repo.head()},
      {"a branch that exists", "existing", std::string("ignored"), repo.head()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool exists = branch_exists(repo.path(), c.branch);
    EXPECT_EQ(exists, c.branch == "existing");
    const fs::path target = worktree_target(trees, c.branch);
    ASSERT_TRUE(add_worktree(repo.path(), target, c.branch, exists, c.base));
    EXPECT_TRUE(lists_worktree(repo, target));
    EXPECT_EQ(GitRepo(target).head(), c.commit);
    const auto facts = git_facts::read(target);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->branch, c.branch);
    EXPECT_TRUE(git_facts::same_path(facts->repo, repo.path().string()));
    EXPECT_FALSE(facts->primary_checkout);
    EXPECT_TRUE(branch_exists(repo.path(), c.branch));
  }
  EXPECT_TRUE(fs::is_directory(trees / "a-b-c"));

  // The same checkout again is refused as already there, and the folder is the wanted worktree,
  // which a creation then takes as it is.
  const auto again = add_worktree(repo.path(), trees / "a-b-c", "a/b/c", true, std::nullopt);
  ASSERT_FALSE(again);
  EXPECT_TRUE(is_already_there(again.error().message)) << again.error().message;
  const auto reused = git_facts::read(trees / "a-b-c");
  EXPECT_EQ(reused->branch, "a/b/c");
  EXPECT_TRUE(git_facts::same_path(reused->repo, repo.path().string()));

  // Git's own refusals come back with its words.
  const auto bad_base = add_worktree(repo.path(), trees / "other", "other", false, std::string("no-such-base"));
  ASSERT_FALSE(bad_base);
  EXPECT_EQ(bad_base.error().code, "internal");
  EXPECT_TRUE(bad_base.error().message.starts_with("git worktree add: ")) << bad_base.error().message;
  EXPECT_NE(bad_base.error().message.find("fatal: not a valid object name: 'no-such-base'"), std::string::npos)
      << bad_base.error().message;
  orvex_testing::SavedEnv path({"PATH"});
  ::setenv("PATH", (root / "empty").c_str(), 1);
  EXPECT_EQ(add_worktree(repo.path(), trees / "x", "x", false, std::nullopt).error().message,
            "git worktree add failed to run: No such file or directory (os error 2)");
  EXPECT_EQ(remove_worktree(repo.path(), trees / "x", false).error().message,
            "git worktree remove failed to run: No such file or directory (os error 2)");
  EXPECT_FALSE(branch_exists(repo.path(), "existing"));
}

TEST(Worktrees, RemoveKeepsChangesUnlessForced) {
  Bench bench;
  const GitRepo repo = bench.git().init("repo");
  const GitRepo tree = repo.worktree_add(bench.root() / "tree", "work");
  tree.write("unsaved.txt", "mine\n");
  const auto kept = remove_worktree(repo.path(), tree.path(), false);
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().code, "internal");
  EXPECT_TRUE(kept.error().message.starts_with("fatal: '" + tree.path().string() + "' contains modified or untracked"))
      << kept.error().message;
  EXPECT_TRUE(fs::exists(tree.path() / "unsaved.txt"));
  ASSERT_TRUE(remove_worktree(repo.path(), tree.path(), true));
  EXPECT_FALSE(fs::exists(tree.path()));
  EXPECT_FALSE(lists_worktree(repo, tree.path()));
}

TEST(Worktrees, AlreadyThereAndEmptyFolders) {
  for (const auto& [message, there] : std::vector<std::pair<std::string, bool>>{
           {"fatal: a branch named 'x' already exists", true},
           {"fatal: '/t' ALREADY EXISTS", true},
           {"fatal: 'x' is already used by worktree at '/t'", true},
           {"fatal: 'main' is already checked out at '/r'", false},
           {"fatal: invalid reference: x", false},
       }) {
    EXPECT_EQ(is_already_there(message), there) << message;
  }
  Bench bench;
  const fs::path root = bench.root();
  fs::create_directories(root / "empty");
  orvex_testing::write_file(root / "full" / "file", "x");
  EXPECT_TRUE(dir_is_empty(root / "empty"));
  EXPECT_FALSE(dir_is_empty(root / "full"));
  EXPECT_FALSE(dir_is_empty(root / "missing"));
  EXPECT_FALSE(dir_is_empty(root / "full" / "file"));
}

// The leftovers a target may hold before a checkout, each made in a fresh sandbox.
struct Leftover {
  const char* name;
  // Makes the target's content; answers the target.
  std::function<fs::path(Bench&, const GitRepo&)> make;
  bool deletable;
  std::string refusal;  // the start of the repair's refusal, for one that is not deletable
};

std::vector<Leftover> leftovers() {
  return {
      {"an empty folder",
       [](Bench& bench, const GitRepo&) {
         fs::create_directories(bench.root() / "target");
         return bench.root() / "target";
       },
       true, ""},
      {"the remains of a worktree git no longer knows",
       [](Bench& bench, const GitRepo& repo) {
         const GitRepo tree = repo.worktree_add(bench.root() / "target", "stale");
         fs::remove_all(repo.path() / ".git" / "worktrees" / "target");
         return tree.path();
       },
       true, ""},
      {"a folder of someone's files",
       [](Bench& bench, const GitRepo&) {
         orvex_testing::write_file(bench.root() / "target" / "notes.txt", "mine\n");
         return bench.root() / "target";
       },
       false, "a directory already exists at "},
      {"a clone of another repository that git cannot read",
       [](Bench& bench, const GitRepo&) {
         const GitRepo other = bench.git().init("other");
         const GitRepo clone = bench.git().clone(GitSandbox::url_of(other.path()), "target");
         fs::remove(clone.path() / ".git" / "HEAD");
         return clone.path();
       },
       false, "a directory already exists at "},
      {"the remains of another repository's worktree",
       [](Bench& bench, const GitRepo&) {
         const GitRepo other = bench.git().init("other");
         const GitRepo tree = other.worktree_add(bench.root() / "target", "theirs");
         fs::remove_all(other.path() / ".git" / "worktrees" / "target");
         return tree.path();
       },
       false, "a directory already exists at "},
      {"a .git file that climbs out of this repository's worktrees",
       [](Bench& bench, const GitRepo& repo) {
         orvex_testing::write_file(bench.root() / "target" / ".git",
                                   "gitdir: " + (repo.path() / ".git" / "worktrees" / ".." / "..").string() + "\n");
         orvex_testing::write_file(bench.root() / "target" / "notes.txt", "mine\n");
         return bench.root() / "target";
       },
       false, "a directory already exists at "},
      {"a live worktree",
       [](Bench& bench, const GitRepo& repo) { return repo.worktree_add(bench.root() / "target", "live").path(); },
       false, ""},
  };
}

TEST(Worktrees, RepairClearsOnlyEmptyFoldersAndRemainsOfThisRepositorysWorktrees) {
  for (const Leftover& leftover : leftovers()) {
    SCOPED_TRACE(leftover.name);
    Bench bench;
    const GitRepo repo = bench.git().init("repo");
    const fs::path target = leftover.make(bench, repo);
    const auto repaired = repair_stale_target(repo.path(), target);
    if (leftover.deletable) {
      EXPECT_TRUE(repaired) << repaired.error().message;
      EXPECT_FALSE(fs::exists(target));
      EXPECT_EQ(repo.git({"worktree", "list", "--porcelain"}).find("target"), std::string::npos);
      continue;
    }
    ASSERT_FALSE(repaired);
    EXPECT_EQ(repaired.error().code, "invalid_args");
    if (std::string_view(leftover.name) == "a live worktree") {
      EXPECT_EQ(repaired.error().message,
                target.string() +
                    " already holds a worktree on branch live \u2014 switch to it, or pick another branch");
    } else {
      EXPECT_EQ(repaired.error().message,
                leftover.refusal + target.string() +
                    " and is not a worktree this app created \u2014 move or remove it, then retry");
    }
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(dir_is_empty(target));
  }
}

TEST(Worktrees, ALinkInPlaceOfTheTargetIsNeverFollowed) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo repo = bench.git().init("repo");
  fs::create_directories(root / "elsewhere");
  const fs::path target = root / "target";
  fs::create_directory_symlink(root / "elsewhere", target);

  const auto repaired = repair_stale_target(repo.path(), target);
  ASSERT_FALSE(repaired);
  EXPECT_EQ(repaired.error().code, "internal");
  const std::string said = repaired.error().message;
  EXPECT_TRUE(said.starts_with("cannot clear the stale worktree directory " + target.string() + " (")) << said;
  EXPECT_TRUE(repaired.error().message.ends_with(") \u2014 remove it by hand and retry")) << repaired.error().message;

  const Rollback rollback = rollback_worktree(repo.path(), target, "never-made", false);
  ASSERT_EQ(rollback.left.size(), 1u);
  EXPECT_TRUE(rollback.left[0].starts_with("remove the leftover directory " + target.string() + " by hand ("))
      << rollback.left[0];
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_TRUE(fs::is_directory(root / "elsewhere"));
}

TEST(Worktrees, RollbackNeverDeletesWhatThisAttemptDidNotMake) {
  for (const Leftover& leftover : leftovers()) {
    if (std::string_view(leftover.name) == "a live worktree") continue;  // rollback removes a registered one
    SCOPED_TRACE(leftover.name);
    Bench bench;
    const GitRepo repo = bench.git().init("repo");
    const fs::path target = leftover.make(bench, repo);
    const Rollback rollback = rollback_worktree(repo.path(), target, "never-made", false);
    if (leftover.deletable) {
      EXPECT_EQ(rollback, (Rollback{{"removed the partial worktree directory at " + target.string()}, {}}));
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(rollback, (Rollback{{},
                                    {"a directory at " + target.string() +
                                     " was left untouched because it holds files this app did not create"}}));
      EXPECT_FALSE(dir_is_empty(target));
    }
  }
}

TEST(Worktrees, RollbackReportsWhatItTookBackAndWhatIsLeft) {
  Bench bench;
  const fs::path root = bench.root();
  const GitRepo repo = bench.git().init("repo");
  // A checkout that git carries out and then fails: the post-checkout hook says no.
  const fs::path hook = repo.path() / ".git" / "hooks" / "post-checkout";
  orvex_testing::write_file(hook, "#!/bin/sh\necho the hook says no >&2\nexit 1\n");
  fs::permissions(hook, fs::perms::owner_all);
  const fs::path target = root / ".worktrees" / "feat";
  const auto failed = add_worktree(repo.path(), target, "feat", false, std::nullopt);
  ASSERT_FALSE(failed);
  ASSERT_TRUE(branch_exists(repo.path(), "feat"));
  const std::string cause = failed.error().message;
  EXPECT_TRUE(cause.starts_with("git worktree add: ")) << cause;

  const Rollback clean = rollback_worktree(repo.path(), target, "feat", true);
  EXPECT_EQ(clean, (Rollback{{"removed the partial worktree and its git registration at " + target.string(),
                              "deleted the branch feat this attempt created"},
                             {}}));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(branch_exists(repo.path(), "feat"));
  EXPECT_FALSE(lists_worktree(repo, target));
  const orvex_wm_types::error::ApiError clean_error = compose_failure(kStageCheckout, "  " + cause + "\n", clean);
  EXPECT_EQ(clean_error.code, "worktree_create_rolled_back");
  EXPECT_EQ(clean_error.message,
            "Workspace creation failed while checking out the worktree: " + cause +
                ".\nRolled back cleanly \u2014 nothing was left behind:"
                "\n  \u2022 removed the partial worktree and its git registration at " +
                target.string() +
                "\n  \u2022 deleted the branch feat this attempt created"
                "\nFix the cause and try the same request again.");

  // A branch that another worktree has checked out is kept, and said so; the leftover remains
  // of the attempt are cleared.
  fs::remove(hook);
  repo.worktree_add(root / "elsewhere", "shared");
  const fs::path remains = root / ".worktrees" / "shared";
  orvex_testing::write_file(remains / ".git",
                            "gitdir: " + (repo.path() / ".git" / "worktrees" / "gone").string() + "\n");
  orvex_testing::write_file(remains / "half.txt", "half\n");
  const Rollback kept = rollback_worktree(repo.path(), remains, "shared", true);
  EXPECT_EQ(kept, (Rollback{{"removed the partial worktree directory at " + remains.string()},
                            {"the branch shared is still checked out in another worktree and was kept"}}));
  EXPECT_TRUE(branch_exists(repo.path(), "shared"));
  const orvex_wm_types::error::ApiError kept_error = compose_failure(kStageSave, "disk full", kept);
  EXPECT_EQ(kept_error.code, "worktree_rollback_incomplete");
  EXPECT_EQ(kept_error.message,
            "Workspace creation failed while saving the workspace: disk full."
            "\nRollback was incomplete \u2014 please do this by hand before retrying:"
            "\n  \u2022 the branch shared is still checked out in another worktree and was kept"
            "\nAlready cleaned up:"
            "\n  \u2022 removed the partial worktree directory at " +
                remains.string());

  // A branch this attempt did not make is never deleted; nothing cleaned up, nothing said of it.
  const Rollback untouched = rollback_worktree(repo.path(), root / ".worktrees" / "none", "main", false);
  EXPECT_EQ(untouched, Rollback{});
  EXPECT_TRUE(branch_exists(repo.path(), "main"));
  EXPECT_EQ(compose_failure(kStageCheckout, "x", untouched).message,
            "Workspace creation failed while checking out the worktree: x."
            "\nRolled back cleanly \u2014 nothing was left behind:"
            "\nFix the cause and try the same request again.");
  EXPECT_EQ(compose_failure(kStageSave, "y", Rollback{{}, {"delete the leftover branch b by hand"}}).message,
            "Workspace creation failed while saving the workspace: y."
            "\nRollback was incomplete \u2014 please do this by hand before retrying:"
            "\n  \u2022 delete the leftover branch b by hand");
}

}  // namespace
}  // namespace orvex_workspaces::workspaces
