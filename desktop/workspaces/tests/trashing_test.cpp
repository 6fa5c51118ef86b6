// Trashing a workspace's folders: which folders may go, the plan and its token on real git
// repositories and real folders, and `gio trash` moving folders into a Trash inside the test's
// own data folder.
#include "desktop/workspaces/trashing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop/workspaces/tests/closing_world.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_workspaces::workspaces::trashing {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;
using orvex_workspaces::testing::source;
using orvex_workspaces::testing::workspace;
using orvex_workspaces::testing::Closing;
using orvex_workspaces::testing::World;

std::string text(const fs::path& path) { return path.string(); }

TEST(TrashRefusal, EachFolderThatMayNotGoSaysWhy) {
  World w;
  const fs::path home = w.folder("home");
  const fs::path holder = w.folder("holder");
  const fs::path project = w.folder("holder/project");
  const fs::path other = w.folder("other");
  const fs::path settings = w.folder("profile") / "settings.json";
  fs::create_symlink(project, w.root() / "link-to-project");
  orvex_testing::write_file(w.root() / "a-file", "x");
  struct Case {
    const char* what;
    fs::path folder;
    std::vector<fs::path> others;
    std::optional<std::string> refused;
  };
  const std::vector<Case> cases = {
      {"a folder that is gone", w.root() / "gone", {}, text(w.root() / "gone") + " is not there"},
      {"a file is no folder", w.root() / "a-file", {}, text(w.root() / "a-file") + " is not there"},
      {"the root", "/", {}, "/ is a top-level folder of the disk"},
      {"a folder right under the root", "/tmp", {}, "/tmp is a top-level folder of the disk"},
      {"the home folder", home, {}, text(home) + " is or holds your home folder"},
      {"a folder that holds the settings", w.folder("profile"), {}, text(w.folder("profile")) + " holds Orvex's own settings"},
      {"a folder holding another workspace's", holder, {project},
       text(holder) + " holds another workspace's folder, " + text(project)},
      {"the same folder through a link", project, {w.root() / "link-to-project"},
       text(project) + " holds another workspace's folder, " + text(project)},
      {"a folder inside another's is no refusal", project, {holder}, std::nullopt},
      {"a folder whose name only begins like another's", other, {w.folder("other-more")}, std::nullopt},
  };
  if (!fs::is_directory("/tmp")) GTEST_SKIP() << "no /tmp";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.folder, home, settings, c.others), c.refused);
  }
  // Without a known home folder that rule is skipped.
  EXPECT_EQ(refusal(home, std::nullopt, settings, {}), std::nullopt);
}

TEST(TrashCanonical, LinksResolveAndAMissingLastPartKeepsItsName) {
  World w;
  const fs::path real = w.folder("real");
  fs::create_symlink(real, w.root() / "link");
  EXPECT_EQ(trashing::canonical(w.root() / "link"), real);
  EXPECT_EQ(trashing::canonical(w.root() / "link" / "not-yet"), real / "not-yet");
  EXPECT_EQ(trashing::canonical("relative/never/there"), fs::path("relative/never/there"));
}

TEST(TrashToken, IsSixteenHexDigitsAndFollowsEveryPartOfThePlan) {
  const Value folders = Value(orvex_json::Array{Value(orvex_json::Object{{"path", Value("/a")}})});
  const std::string first = token(folders, {"x is not there"});
  EXPECT_EQ(first.size(), 16u);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(token(folders, {"x is not there"}), first) << "the same plan, the same token";
  EXPECT_NE(token(folders, {}), first);
  EXPECT_NE(token(folders, {"x is not there", ""}), first);
  EXPECT_NE(token(Value(orvex_json::Array{}), {"x is not there"}), first);
  // The parts are delimited: moving text between two refusals changes the token.
  EXPECT_NE(token(folders, {"ab", "c"}), token(folders, {"a", "bc"}));
}

// gio follows the freedesktop.org Trash specification: a folder on the home folder's disk goes
// to $XDG_DATA_HOME/Trash/files with its .trashinfo beside, in info. HOME and XDG_DATA_HOME point
// inside the test's folder.
class SystemTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("HOME", w_.folder("home").c_str(), 1);
    setenv("XDG_DATA_HOME", w_.folder("home/data").c_str(), 1);
  }
  std::filesystem::path trash() { return w_.folder("home/data") / "Trash"; }
  Closing w_;
};

TEST_F(SystemTrash, AFolderGoesToTheTrashWithWhereItCameFrom) {
  const fs::path folder = w_.folder("home/work/project");
  orvex_testing::write_file(folder / "notes.txt", "keep me\n");
  ASSERT_EQ(system_trash(folder), std::nullopt);
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(orvex_testing::read_file(trash() / "files" / "project" / "notes.txt"), "keep me\n");
  const std::string info = orvex_testing::read_file(trash() / "info" / "project.trashinfo");
  EXPECT_NE(info.find("Path=" + folder.string()), std::string::npos) << info;
  EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
}

TEST_F(SystemTrash, WhatGioCannotDoIsSaidAndNothingIsDeleted) {
  const std::optional<std::string> gone = system_trash(w_.root() / "never");
  ASSERT_TRUE(gone.has_value());
  EXPECT_TRUE(gone->starts_with("gio trash could not move " + (w_.root() / "never").string() + ": ")) << *gone;

  const fs::path folder = w_.folder("home/kept");
  const std::string path = getenv("PATH");
  setenv("PATH", w_.folder("empty-bin").c_str(), 1);
  EXPECT_EQ(system_trash(folder), std::string("this computer has no gio (Debian's libglib2.0-bin); nothing was deleted"));
  setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(fs::is_directory(folder));
}

// The plan on real folders: each canonical folder once, a refused folder said, the token stable
// while nothing changes and different once a file appears.
TEST(TrashPlan, FoldersOnceRefusalsAndAStableToken) {
  World w;
  orvex_testing::GitSandbox git;
  orvex_testing::GitRepo repo = git.init("repo");
  repo.commit("a.txt", "a\n", "add a");
  const fs::path plain = w.folder("plain");
  orvex_testing::write_file(plain / "one.txt", "1\n");
  fs::create_symlink(plain, w.root() / "plain-link");
  const fs::path shared = w.folder("shared");
  w.seed({workspace("ws-1", "One",
                    {source(repo.path().string(), true), source(plain.string()), source((w.root() / "plain-link").string()),
                     source(shared.string()), source((w.root() / "gone").string())}),
          workspace("ws-2", "Two", {source(shared.string(), true)})},
         "ws-1");
  // A closed workspace's folder counts as another workspace's too.
  const fs::path kept = w.folder("kept-by-a-closed-one");
  ASSERT_TRUE(w.store().update([&](orvex_settings::settings::Settings& s) {
    s.workspaces[0].sources.push_back(source(kept.string()));
    orvex_settings::settings::ClosedWorkspace closed;
    closed.workspace = workspace("ws-3", "Three", {source(kept.string(), true)});
    s.closed_workspaces.push_back(std::move(closed));
  }));
  auto first = plan(w.host(), "ws-1");
  ASSERT_TRUE(first) << first.error().message;
  const auto& folders = first->find("folders")->as_array();
  ASSERT_EQ(folders.size(), 2u) << orvex_json::to_string(*first);
  EXPECT_EQ(*folders[0].string_at("path"), fs::canonical(repo.path()).string());
  EXPECT_EQ(*folders[1].string_at("path"), plain.string());
  EXPECT_EQ(*first->find("refused"),
            Value(orvex_json::Array{Value(shared.string() + " holds another workspace's folder, " + shared.string()),
                                    Value((w.root() / "gone").string() + " is not there"),
                                    Value(kept.string() + " holds another workspace's folder, " + kept.string())}));
  EXPECT_EQ(*first->string_at("id"), "ws-1");
  EXPECT_EQ(*first->string_at("name"), "One");
  auto again = plan(w.host(), "ws-1");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again->string_at("token"), *first->string_at("token"));
  repo.write("new.txt", "new\n");
  auto changed = plan(w.host(), "ws-1");
  ASSERT_TRUE(changed);
  EXPECT_NE(*changed->string_at("token"), *first->string_at("token"));

  auto missing = plan(w.host(), "ws-9");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
  EXPECT_EQ(missing.error().message, "no workspace ws-9");
}


// The trash itself, each refusal before anything changes, then the close, the moves and the
// closed record forgotten.
class TrashWith : public SystemTrash {
 protected:
  // ws-1 with a plain folder and a second one, both under the home folder's disk; ws-2 elsewhere.
  void SetUp() override {
    SystemTrash::SetUp();
    first_ = w_.folder("home/work/first");
    second_ = w_.folder("home/work/second");
    orvex_testing::write_file(first_ / "a.txt", "a\n");
    w_.seed({workspace("ws-1", "One", {source(first_.string(), true), source(second_.string())}),
             workspace("ws-2", "Two", {source(w_.folder("home/work/other").string(), true)})},
            "ws-1");
  }
  std::string planned() {
    auto shown = plan(w_.host(), "ws-1");
    return shown ? *shown->string_at("token") : std::string();
  }
  std::string trashed(std::optional<std::string> confirm, Mover mover = system_trash) {
    auto answer = orvex_engine::block_on(w_.engine, trash_with(w_.host().arc(), "ws-1", std::move(confirm), std::move(mover)));
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }
  std::vector<std::string> open_ids() {
    std::vector<std::string> out;
    for (const auto& w : w_.saved_workspaces()) out.push_back(w.id);
    return out;
  }
  std::size_t closed_count() { return w_.store().get()->closed_workspaces.size(); }
  fs::path first_;
  fs::path second_;
};

TEST_F(TrashWith, NothingMovesWithoutTheTokenOfAPlanThatStillHolds) {
  const std::string token = planned();
  ASSERT_EQ(token.size(), 16u);
  EXPECT_EQ(trashed(std::nullopt),
            "confirm_required: moving a workspace's folders to the Trash needs the person's confirmation of exactly "
            "what is lost (workspace.trashPlan); nothing was moved");
  EXPECT_EQ(trashed(""), trashed(std::nullopt));
  EXPECT_EQ(trashed("0000000000000000"),
            "plan_changed: what would be lost changed since it was shown; nothing was moved. Look again");
  orvex_testing::write_file(second_ / "new.txt", "appeared\n");
  EXPECT_EQ(trashed(token), "plan_changed: what would be lost changed since it was shown; nothing was moved. Look again");

  // A folder that may not go is refused, before the token is looked at; without a token the
  // confirmation is asked for first.
  fs::remove_all(second_);
  EXPECT_EQ(trashed(planned()), "trash_refused: " + second_.string() + " is not there; nothing was moved");
  EXPECT_TRUE(trashed(std::nullopt).starts_with("confirm_required: "));

  // An unsaved window stops it at the close.
  fs::create_directories(second_);
  orvex_workspaces::testing::LiveWindow report = orvex_workspaces::testing::live("w1", "ws-1", "Report");
  report.dirty = true;
  w_.set_live({report});
  EXPECT_EQ(trashed(planned()), "unsaved: Report unsaved changes; save or close them first, then close the workspace");

  EXPECT_EQ(open_ids(), (std::vector<std::string>{"ws-1", "ws-2"})) << "nothing was closed";
  EXPECT_EQ(closed_count(), 0u);
  EXPECT_TRUE(fs::is_directory(first_));
}

TEST_F(TrashWith, TheFoldersGoToTheTrashAndTheWorkspaceIsGone) {
  w_.set_live({orvex_workspaces::testing::live("w1", "ws-1")});
  EXPECT_EQ(trashed(planned()),
            R"({"trashed":"ws-1","movedToTrash":[")" + first_.string() + R"(",")" + second_.string() + R"("]})");
  EXPECT_EQ(orvex_testing::read_file(trash() / "files" / "first" / "a.txt"), "a\n");
  EXPECT_TRUE(fs::exists(trash() / "info" / "second.trashinfo"));
  EXPECT_FALSE(fs::exists(first_));
  EXPECT_EQ(open_ids(), std::vector<std::string>{"ws-2"});
  EXPECT_EQ(closed_count(), 0u) << "neither open nor closed";
  EXPECT_TRUE(w_.live_windows().empty()) << "its window was stopped";
  EXPECT_EQ(w_.verbs().back(), "pushState");
}

TEST_F(TrashWith, AFailedMoveLeavesTheWorkspaceClosedWithWhatWasMovedSaid) {
  // Without gio on PATH (while moving: git still plans) nothing moves.
  const std::string path = getenv("PATH");
  const std::string empty = w_.folder("empty-bin").string();
  const Mover without_gio = [&](const fs::path& folder) {
    setenv("PATH", empty.c_str(), 1);
    std::optional<std::string> failed = system_trash(folder);
    setenv("PATH", path.c_str(), 1);
    return failed;
  };
  EXPECT_EQ(trashed(planned(), without_gio), "trash_failed: could not move " + first_.string() +
                                    " to the Trash: this computer has no gio (Debian's libglib2.0-bin); nothing was "
                                    "deleted. Moved: nothing. Nothing was deleted, and the workspace is under Closed");
  EXPECT_EQ(open_ids(), std::vector<std::string>{"ws-2"});
  EXPECT_EQ(closed_count(), 1u);
  EXPECT_TRUE(fs::is_directory(first_));

  // The primary folder moved, the second refused: the closed workspace has no folder to reopen.
  auto reopened = w_.reopen("ws-1");
  ASSERT_TRUE(reopened) << reopened.error().message;
  int moves = 0;
  EXPECT_TRUE(trashed(planned(), [&moves](const fs::path& folder) -> std::optional<std::string> {
                if (++moves == 2) return "the disk said no";
                return system_trash(folder);
              }).starts_with("trash_failed: could not move " + second_.string() + " to the Trash: the disk said no. Moved: " +
                             first_.string() + ". Nothing"));
  auto again = w_.reopen("ws-1");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "folder_missing");
}

}  // namespace
}  // namespace orvex_workspaces::workspaces::trashing
