// Loss accounts of folders on real git repositories and real folders in a sandbox of their own.
#include "desktop/workspaces/losses.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "libs/platform/fs/os_error.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_workspaces::workspaces::losses {
namespace {

namespace fs = std::filesystem;
using orvex_testing::GitRepo;
using orvex_testing::GitSandbox;
using Texts = std::vector<std::string>;

std::string real(const fs::path& path) { return fs::canonical(path).string(); }

// A repository with a file:// origin holding everything it has.
GitRepo pushed_repo(const GitSandbox& git, std::string_view name) {
  GitRepo repo = git.init(name);
  repo.commit("a.txt", "a\n", "add a");
  git.origin_of(repo);
  return repo;
}

TEST(Losses, CleanPushedCheckoutLosesNothing) {
  GitSandbox git;
  const GitRepo repo = pushed_repo(git, "clean");
  auto loss = list(repo.path());
  ASSERT_TRUE(loss) << loss.error();
  FolderLoss expected;
  expected.path = real(repo.path());
  expected.git = true;
  EXPECT_EQ(*loss, expected);
  EXPECT_EQ(orvex_json::to_string(to_json(*loss)),
            "{\"path\":\"" + expected.path +
                "\",\"git\":true,\"modified\":[],\"untracked\":[],\"ignored\":[],\"unpushedBranches\":[],"
                "\"stashes\":0,\"otherWorktrees\":[],\"files\":[]}");
}

TEST(Losses, ChangedUntrackedAndIgnoredFilesAreListedOnce) {
  GitSandbox git;
  const GitRepo repo = pushed_repo(git, "work");
  repo.commit(".gitignore", "build/\n*.log\n", "ignore");
  repo.push();
  repo.write("README", "changed\n");
  repo.git({"mv", "a.txt", "renamed.txt"});
  for (const char* name : {"new/one.txt", "new/two.txt", "new/deep/three.txt"}) repo.write(name, "x\n");
  repo.write("build/out.o", "o\n");
  repo.write("build/more/out2.o", "o\n");
  repo.write("run.log", "log\n");

  auto loss = list(repo.path());
  ASSERT_TRUE(loss) << loss.error();
  Texts modified = loss->modified;
  std::sort(modified.begin(), modified.end());
  EXPECT_EQ(modified, (Texts{"README", "renamed.txt"}));  // the old name "a.txt" is not listed
  Texts untracked = loss->untracked;
  std::sort(untracked.begin(), untracked.end());
  EXPECT_EQ(untracked, (Texts{"new/deep/three.txt", "new/one.txt", "new/two.txt"}));
  Texts ignored = loss->ignored;
  std::sort(ignored.begin(), ignored.end());
  EXPECT_EQ(ignored, (Texts{"build/", "run.log"}));
  EXPECT_TRUE(loss->files.empty());
}

TEST(Losses, AFolderInsideAWorkTreeListsOnlyItsOwnChangesRelativeToIt) {
  GitSandbox git;
  const GitRepo repo = pushed_repo(git, "work");
  repo.commit("sub/kept.txt", "k\n", "sub");
  repo.push();
  repo.stash("README", "stashed\n");  // the repository is not inside "sub": not counted
  repo.write("sub/kept.txt", "changed\n");
  repo.write("sub/fresh.txt", "new\n");
  repo.write("a.txt", "changed outside\n");
  repo.write("outside.txt", "new outside\n");

  auto loss = list(repo.path() / "sub");
  ASSERT_TRUE(loss) << loss.error();
  EXPECT_EQ(loss->path, real(repo.path() / "sub"));
  EXPECT_TRUE(loss->git);
  EXPECT_EQ(loss->modified, (Texts{"kept.txt"}));
  EXPECT_EQ(loss->untracked, (Texts{"fresh.txt"}));
  EXPECT_EQ(loss->stashes, 0u);
}

TEST(Losses, StashesUnpushedBranchesAndWorktreesOfTheRepositoryInside) {
  GitSandbox git;
  const GitRepo repo = pushed_repo(git, "work");
  repo.stash("a.txt", "first\n");
  repo.stash("a.txt", "second\n");
  const GitRepo outside = repo.worktree_add(git.path() / "elsewhere", "feature/out");
  outside.commit("f.txt", "f\n", "one");
  outside.commit("f.txt", "g\n", "two");
  repo.worktree_add(repo.path() / "inner", "feature/in");

  auto loss = list(repo.path());
  ASSERT_TRUE(loss) << loss.error();
  EXPECT_EQ(loss->stashes, 2u);
  EXPECT_EQ(loss->unpushed_branches, (std::vector<Branch>{{"feature/out", 2}}));
  EXPECT_EQ(loss->other_worktrees, (Texts{real(git.path() / "elsewhere")}));
  EXPECT_EQ(orvex_json::to_string(to_json(loss->unpushed_branches[0])), R"({"name":"feature/out","commits":2})");
}

TEST(Losses, ALinkedWorktreeLosesOnlyItsUncommittedFiles) {
  GitSandbox git;
  const GitRepo repo = pushed_repo(git, "work");
  repo.stash("a.txt", "kept in the repository\n");
  const GitRepo tree = repo.worktree_add(git.path() / "tree", "feature/x");
  tree.commit("f.txt", "f\n", "unpushed, yet kept in the repository");
  tree.write("draft.txt", "draft\n");

  auto loss = list(tree.path());
  ASSERT_TRUE(loss) << loss.error();
  EXPECT_TRUE(loss->git);
  EXPECT_EQ(loss->untracked, (Texts{"draft.txt"}));
  EXPECT_TRUE(loss->unpushed_branches.empty());
  EXPECT_EQ(loss->stashes, 0u);
  EXPECT_TRUE(loss->other_worktrees.empty());
}

TEST(Losses, GitFoldersWithTooMuchToListFailInsteadOfListingLess) {
  // Long names: well under the entry cap, but over 1 MiB of output, which the runner cuts.
  // Short names: little output, but one entry past the cap.
  struct Case {
    const char* what;
    const char* ignore;  // .gitignore, committed
    int files;
    std::size_t name_length;
  };
  for (const Case& c : {Case{"untracked files past 1 MiB (status)", "", 4500, 238},
                        Case{"ignored files past 1 MiB (ls-files)", "*.o\n", 4500, 238},
                        Case{"10001 untracked files", "", 10001, 8}}) {
    SCOPED_TRACE(c.what);
    GitSandbox git;
    const GitRepo repo = pushed_repo(git, "big");
    repo.commit(".gitignore", c.ignore, "ignore");
    for (int i = 0; i < c.files; ++i) {
      std::string name = std::to_string(i);
      name.resize(c.name_length, 'n');
      orvex_testing::write_file(repo.path() / (name + ".o"), "");
    }
    auto loss = list(repo.path());
    ASSERT_FALSE(loss);
    EXPECT_EQ(loss.error(), too_many(real(repo.path())));
  }
}

TEST(Losses, PlainFoldersListEveryFileSortedWithoutFollowingLinks) {
  GitSandbox git;  // no repository around the folders
  const fs::path folder = git.path() / "plain";
  for (const char* name : {"b.txt", "a/z.txt", "a/b/c/deep.txt", "a.txt"}) orvex_testing::write_file(folder / name, "");
  fs::create_directories(folder / "empty");
  const fs::path large = git.path() / "large";
  for (int i = 0; i < 20; ++i) orvex_testing::write_file(large / std::to_string(i), "");
  fs::create_directory_symlink(large, folder / "link");

  auto loss = list(folder);
  ASSERT_TRUE(loss) << loss.error();
  EXPECT_FALSE(loss->git);
  EXPECT_EQ(loss->files, (Texts{"a.txt", "a/b/c/deep.txt", "a/z.txt", "b.txt", "link"}));
  EXPECT_TRUE(loss->modified.empty());
}

TEST(Losses, PlainFoldersOfMoreThanTenThousandFilesFail) {
  struct Case {
    int files;
    bool ok;
  };
  for (const Case c : {Case{10000, true}, Case{10001, false}}) {
    SCOPED_TRACE(c.files);
    orvex_testing::TempDir dir;
    const fs::path folder = dir.path() / "many";
    for (int i = 0; i < c.files; ++i) orvex_testing::write_file(folder / std::to_string(i % 10) / std::to_string(i), "");
    auto loss = list(folder);
    ASSERT_EQ(loss.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(loss->files.size(), 10000u);
    } else {
      EXPECT_EQ(loss.error(), too_many(real(folder)));
      EXPECT_EQ(loss.error(), real(folder) + " holds more than 10000 files that would be lost, too many to list; "
                                            "move it to the Trash in your file manager yourself if you mean to");
    }
  }
}

TEST(Losses, UnreadableFoldersFailNamingThePath) {
  orvex_testing::TempDir dir;
  const fs::path gone = dir.path() / "gone";
  fs::create_directory(gone);
  fs::remove(gone);
  auto loss = list(gone);
  ASSERT_FALSE(loss);
  EXPECT_EQ(loss.error(), gone.string() + " cannot be read: " + orvex_fs::os_error_text(ENOENT));

  if (::geteuid() != 0) {
    const fs::path folder = dir.path() / "locked";
    fs::create_directories(folder / "shut");
    fs::permissions(folder / "shut", fs::perms::none);
    auto locked = list(folder);
    fs::permissions(folder / "shut", fs::perms::owner_all);
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), real(folder / "shut") + " cannot be read: " + orvex_fs::os_error_text(EACCES));
  }
}

TEST(Losses, StatusRecordsAreSplitIntoChangedAndUntracked) {
  using namespace std::string_literals;
  struct Case {
    std::string output;
    Texts changed;
    Texts untracked;
  };
  const Case cases[] = {
      {" M a.txt\0?? new.txt\0"s, {"a.txt"}, {"new.txt"}},
      {"R  new.txt\0old.txt\0 D gone.txt\0"s, {"new.txt", "gone.txt"}, {}},
      {"C  copy.txt\0orig.txt\0?? u\0"s, {"copy.txt"}, {"u"}},
      {"M\0??\0 M ok\0"s, {"ok"}, {}},                // records under three bytes are skipped
      {"?? \x80x\0 M y"s, {"y"}, {}},                 // a path starting inside a character
      {"MM both name.txt"s, {"both name.txt"}, {}},  // no final NUL
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const Status status = parse_status(c.output);
    EXPECT_EQ(status.changed, c.changed);
    EXPECT_EQ(status.untracked, c.untracked);
  }
}

TEST(Losses, PathsUnderTheFolderAreRelativeOthersAbsolute) {
  struct Case {
    const char* folder;
    const char* top;
    const char* relative;
    const char* expected;
  };
  for (const Case& c : {Case{"/r", "/r", "a/b.txt", "a/b.txt"}, Case{"/r/sub", "/r", "sub/x", "x"},
                        Case{"/r/sub", "/r", "subway/x", "/r/subway/x"}, Case{"/r/sub", "/r", "other", "/r/other"}}) {
    EXPECT_EQ(under(c.folder, c.top, c.relative), c.expected) << c.folder << " " << c.relative;
  }
  EXPECT_EQ(canonical("/no/such/place/x"), "/no/such/place/x");
}

}  // namespace
}  // namespace orvex_workspaces::workspaces::losses
