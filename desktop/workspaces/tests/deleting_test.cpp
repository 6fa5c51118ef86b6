// Deleting workspaces on real git repositories and worktrees, through the workspace tests' windows
// port, which lists live windows and records the verbs sent to it, in order.
#include "desktop/workspaces/deleting.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desktop/workspaces/tests/closing_world.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/write.h"
#include "libs/testing/git_repo.h"
#include "libs/testing/json.h"

namespace orvex_workspaces::workspaces {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using orvex_workspaces::testing::Closing;
using orvex_workspaces::testing::World;
using Texts = std::vector<std::string>;

orvex_desktop_model::WorkspaceSource worktree_source(const fs::path& path, const fs::path& repo, std::string branch) {
  orvex_desktop_model::WorkspaceSource s = source(path.string());
  s.git = orvex_desktop_model::WorktreeInfo{};
  s.git->repo = repo.string();
  s.git->branch = std::move(branch);
  return s;
}

Result<Value> deleted(Closing& w, std::string id, bool force = false, bool by_the_person = true) {
  return orvex_engine::block_on(w.engine, delete_workspace(w.host().arc(), std::move(id), force, by_the_person));
}

// The verbs the port got, with the window or workspace each named.
Texts sent(World& w) {
  Texts out;
  for (const auto& notice : w.notices()) {
    const Value args = orvex_testing::json(notice.args);
    const std::string* window = args.is_object() ? args.string_at("windowId") : nullptr;
    const std::string* workspace = args.is_object() ? args.string_at("workspaceId") : nullptr;
    out.push_back(notice.verb + (window ? " " + *window : workspace ? " " + *workspace : ""));
  }
  return out;
}

Texts worktrees_of(const orvex_testing::GitRepo& repo) {
  Texts out;
  const std::string listed = repo.git({"worktree", "list", "--porcelain"});
  for (std::size_t at = 0; (at = listed.find("worktree ", at)) != std::string::npos; at += 9) {
    out.push_back(listed.substr(at + 9, listed.find('\n', at) - at - 9));
  }
  return out;
}

// Windows: the sticky one moved away first, then the workspace's own top-level windows closed in
// list order (a dirty one too, for the person), a tab and another workspace's window left alone;
// the record gone, the next workspace made active, the port told in order.
TEST(DeleteWorkspace, ClosesItsWindowsKeepsPlainFoldersAndHandsOnTheActiveWorkspace) {
  Closing w;
  const fs::path plain = w.folder("plain");
  w.seed({workspace("ws-1", "One", {source(plain.string(), true)}), workspace("ws-2", "Two")}, "ws-1");
  orvex_workspaces::testing::LiveWindow pin = orvex_workspaces::testing::live("pin", "ws-1");
  pin.info.sticky = true;
  orvex_workspaces::testing::LiveWindow tab = orvex_workspaces::testing::live("t1", "ws-1");
  tab.info.host_id = "w2";
  orvex_workspaces::testing::LiveWindow unsaved = orvex_workspaces::testing::live("w2", "ws-1");
  unsaved.dirty = true;
  w.set_live({orvex_workspaces::testing::live("w1", "ws-1"), pin, unsaved, tab, orvex_workspaces::testing::live("o1", "ws-2")});
  auto answer = deleted(w, "ws-1");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, orvex_testing::json(R"({"deleted":"ws-1","removedWorktrees":[],"leftInPlace":[],)"
                                         R"("stickyKept":["pin"],"branchKept":[]})"));
  EXPECT_TRUE(fs::is_directory(plain)) << "a plain folder is never touched";
  EXPECT_EQ(sent(w), (Texts{"sticky.rehome ws-1", "list", "close w1", "close w2", "applyWorkspaceVisibility",
                            "insetsChanged", "pushState"}));
  EXPECT_EQ(w.live_windows().size(), 3u) << "the pin, the tab and the other workspace's window stay";
  ASSERT_EQ(w.saved_workspaces().size(), 1u);
  EXPECT_EQ(w.saved_active(), "ws-2");

  // The only workspace left: none is active afterwards.
  ASSERT_TRUE(deleted(w, "ws-2"));
  EXPECT_TRUE(w.saved_workspaces().empty());
  EXPECT_EQ(w.saved_active(), std::nullopt);

  auto gone = deleted(w, "ws-1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().code, "not_found");
  EXPECT_EQ(gone.error().message, "no workspace ws-1");
}

// Worktrees go, their branches stay, each repository is pruned once; a worktree removed by hand
// counts as removed; one git will not remove without force is left in place and said.
TEST(DeleteWorkspace, RemovesItsWorktreesLeavesWhatGitRefusesAndKeepsEveryBranch) {
  Closing w;
  orvex_testing::GitSandbox git;
  orvex_testing::GitRepo repo = git.init("repo");
  const fs::path main = fs::canonical(repo.path());
  const orvex_testing::GitRepo a = repo.worktree_add(git.path() / "wt-a", "feature/a");
  const orvex_testing::GitRepo b = repo.worktree_add(git.path() / "wt-b", "feature/b");
  const orvex_testing::GitRepo c = repo.worktree_add(git.path() / "wt-c", "feature/c");
  const orvex_testing::GitRepo d = repo.worktree_add(git.path() / "wt-d", "feature/d");
  c.write("notes.txt", "unsaved thought\n");
  fs::remove_all(d.path());
  w.seed({workspace("ws-1", "One",
                    {worktree_source(a.path(), main, "feature/a"), worktree_source(b.path(), main, "feature/b"),
                     worktree_source(c.path(), main, "feature/c"), worktree_source(d.path(), main, "feature/d")}),
          workspace("ws-2", "Two", {worktree_source(git.path() / "wt-x", main, "feature/x")})},
         "ws-2");
  ::testing::internal::CaptureStderr();
  auto answer = deleted(w, "ws-1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer->find("removedWorktrees"),
            orvex_testing::json("[\"" + a.path().string() + "\",\"" + b.path().string() + "\",\"" + d.path().string() + "\"]"));
  const auto& left = answer->find("leftInPlace")->as_array();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(*left[0].string_at("path"), c.path().string());
  EXPECT_EQ(*left[0].string_at("branch"), "feature/c");
  EXPECT_NE(left[0].string_at("reason")->find("untracked"), std::string::npos) << *left[0].string_at("reason");
  EXPECT_NE(err.find("[orvex-desktop] leaving worktree " + c.path().string() + ": "), std::string::npos) << err;
  EXPECT_EQ(*answer->find("branchKept"), orvex_testing::json(R"(["feature/a","feature/b","feature/c","feature/d"])"));
  EXPECT_FALSE(fs::exists(a.path()));
  EXPECT_TRUE(fs::is_directory(c.path()));
  EXPECT_EQ(worktrees_of(repo), (Texts{main.string(), fs::canonical(c.path()).string()})) << "pruned";
  for (const char* branch : {"feature/a", "feature/b", "feature/c", "feature/d"}) {
    EXPECT_TRUE(repo.try_git({"rev-parse", "--verify", branch}).ok()) << branch;
  }
  EXPECT_EQ(w.saved_workspaces().size(), 1u) << "the workspace is gone all the same";

  // With force the changed worktree goes too.
  w.seed({workspace("ws-3", "Three", {worktree_source(c.path(), main, "feature/c")})}, "ws-3");
  auto forced = deleted(w, "ws-3", true);
  ASSERT_TRUE(forced) << forced.error().message;
  EXPECT_EQ(*forced->find("removedWorktrees"), orvex_testing::json("[\"" + c.path().string() + "\"]"));
  EXPECT_FALSE(fs::exists(c.path()));
}

// A caller that is not the person cannot discard unsaved work: the delete is refused with the
// close's words and nothing changes; the person's delete goes on.
TEST(DeleteWorkspace, OnlyThePersonDeletesOverUnsavedChanges) {
  Closing w;
  w.seed({workspace("ws-1", "One"), workspace("ws-2", "Two")}, "ws-1");
  orvex_workspaces::testing::LiveWindow report = orvex_workspaces::testing::live("w1", "ws-1", "Report");
  report.dirty = true;
  w.set_live({report});
  auto refused = deleted(w, "ws-1", false, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "unsaved");
  EXPECT_EQ(refused.error().message, "Report unsaved changes; save or close them first, then close the workspace");
  EXPECT_EQ(w.saved_workspaces().size(), 2u);
  EXPECT_EQ(w.live_windows().size(), 1u);
  report.dirty = false;
  w.set_live({report});
  EXPECT_TRUE(deleted(w, "ws-1", false, false)) << "nothing unsaved: any caller may delete";
}

}  // namespace
}  // namespace orvex_workspaces::workspaces
