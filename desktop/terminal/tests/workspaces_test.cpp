// The workspace answers over a real settings store, and git as a real program: the real one in a
// real checkout, and stand-ins earlier on PATH that hang, fail or print what they were given.
#include "desktop/terminal/workspaces.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/settings/store.h"
#include "desktop/terminal/storage_scan.h"
#include "libs/testing/env.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"

namespace orvex_terminal::workspaces {
namespace {

namespace fs = std::filesystem;
using orvex_desktop_model::Workspace;
using orvex_desktop_model::WorkspaceSource;
using orvex_settings::settings::Settings;

Workspace workspace(std::string id, std::vector<std::pair<std::string, bool>> sources, std::string name = "") {
  Workspace w;
  w.id = std::move(id);
  w.name = name.empty() ? w.id : std::move(name);
  for (auto& [path, primary] : sources) {
    WorkspaceSource source;
    source.path = std::move(path);
    source.primary = primary;
    w.sources.push_back(std::move(source));
  }
  return w;
}

class WorkspacesTest : public ::testing::Test {
 protected:
  WorkspacesTest() { host_->set_settings(store_.get()); }

  void save(std::vector<Workspace> list, std::optional<std::string> active) {
    ASSERT_TRUE(store_
                    ->update([&](Settings& s) {
                      s.workspaces = list;
                      s.active_workspace = active;
                    })
                    .has_value());
  }

  orvex_testing::TempDir dir_{"orvex-terminal-workspaces"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> store_ =
      orvex_settings::settings::SettingsStore::empty(dir_.path() / "profile" / "settings.json");
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
};

TEST_F(WorkspacesTest, ExpandReplacesOnlyALeadingTildeSlash) {
  struct Case {
    const char* home;  // nullptr: HOME unset
    const char* text;
    const char* expanded;
  };
  const Case cases[] = {
      {"/home/me", "~/cache", "/home/me/cache"},
      {"/home/me", "~/", "/home/me/"},
      {nullptr, "~/cache", "./cache"},
      {"/home/\xff", "~/cache", "./cache"},  // a home folder that is not text
      {"/home/me", "~", "~"},
      {"/home/me", "~me/x", "~me/x"},
      {"/home/me", "", ""},
      {"/home/me", "a/~/b", "a/~/b"},
      {"/home/me", "/abs/~/x", "/abs/~/x"},
  };
  orvex_testing::SavedEnv env{"HOME"};
  for (const Case& c : cases) {
    if (c.home != nullptr) {
      ::setenv("HOME", c.home, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(expand(c.text), c.expanded) << c.text << " with HOME " << (c.home ? c.home : "(unset)");
  }
}

TEST_F(WorkspacesTest, ListAndGetReadTheStoredListInOrder) {
  save({workspace("ws-2", {{"/p/two", true}}, "first"), workspace("ws-1", {{"/p/one", false}}),
        workspace("ws-2", {{"/p/other", true}}, "second")},
       std::nullopt);
  std::vector<Workspace> listed = list(*host_);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "ws-2");
  EXPECT_EQ(listed[1].id, "ws-1");

  // A copy: changing it leaves the settings alone.
  listed[0].sources.clear();
  EXPECT_EQ(list(*host_)[0].sources.size(), 1u);

  // An id two workspaces share names the first.
  const auto shared = get(*host_, "ws-2");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->name, "first");
  EXPECT_FALSE(get(*host_, "ws-3"));
  EXPECT_FALSE(get(*host_, "WS-1"));
  EXPECT_FALSE(get(*host_, ""));
}

TEST_F(WorkspacesTest, WorkspaceRootIsTheActivePrimaryFolderElseTheCurrentFolder) {
  std::error_code error;
  const std::string cwd = fs::current_path(error).string();
  ASSERT_FALSE(error);
  struct Case {
    const char* what;
    std::vector<Workspace> list;
    std::optional<std::string> active;
    std::string root;
  };
  const Case cases[] = {
      {"the flagged source of the active workspace",
       {workspace("ws-1", {{"/p/one", false}}), workspace("ws-2", {{"/p/a", false}, {"/p/b", true}})},
       "ws-2",
       "/p/b"},
      {"the first source when none is flagged",
       {workspace("ws-1", {{"/p/a", false}, {"/p/b", false}})},
       "ws-1",
       "/p/a"},
      {"no active workspace", {workspace("ws-1", {{"/p/one", true}})}, std::nullopt, cwd},
      {"an active id that names no workspace", {workspace("ws-1", {{"/p/one", true}})}, "ws-9", cwd},
      {"an active workspace without sources", {workspace("ws-1", {})}, "ws-1", cwd},
  };
  for (const Case& c : cases) {
    save(c.list, c.active);
    EXPECT_EQ(orvex_terminal::storage::workspace_root(*host_), c.root) << c.what;
  }
}

TEST_F(WorkspacesTest, RunGitAnswersTrimmedOutputOnlyWhenGitSucceeded) {
  orvex_testing::GitSandbox git;
  orvex_testing::SavedEnv env{"GIT_CEILING_DIRECTORIES"};
  ::setenv("GIT_CEILING_DIRECTORIES", git.path().c_str(), 1);
  const auto repo = git.init("repo");
  const fs::path plain = git.path() / "plain";
  fs::create_directories(plain);
  const std::string top = fs::canonical(repo.path()).string();
  fs::create_directories(repo.path() / "sub");

  struct Case {
    const char* what;
    std::string folder;
    std::vector<std::string> args;
    std::optional<std::string> answer;
  };
  const Case cases[] = {
      {"the top of the checkout from a folder inside it",
       (repo.path() / "sub").string(),
       {"rev-parse", "--show-toplevel"},
       top},
      {"a folder outside every checkout", plain.string(), {"rev-parse", "--show-toplevel"}, std::nullopt},
      {"a folder that does not exist", (git.path() / "gone").string(), {"status"}, std::nullopt},
      {"success with nothing printed", repo.path().string(), {"status", "--porcelain"}, ""},
      {"a failing command", repo.path().string(), {"rev-parse", "--verify", "no-such-branch"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(run_git(c.folder, c.args), c.answer) << c.what;
}

// Stand-ins for git: a script named "git" in a folder put first on PATH.
TEST_F(WorkspacesTest, RunGitTakesWhatTheProgramDidWithinTheLimit) {
  struct Case {
    const char* what;
    const char* body;  // the shell script's body
    std::optional<std::string> answer;
  };
  const std::string folder = (dir_.path() / "work").string();
  const Case cases[] = {
      {"the folder after -C, then the arguments", "printf '%s|' \"$@\"", "-C|" + folder + "|one|two words|"},
      {"white space trimmed at both ends", "printf '\\n  out put \\n\\n'", "out put"},
      {"invalid UTF-8 replaced", "printf 'a\\377b'",
       "a\xEF\xBF\xBD"
       "b"},
      {"standard error discarded", "echo noise >&2; echo fine", "fine"},
      {"a non-zero exit", "echo partial; exit 3", std::nullopt},
      {"ended by a signal", "echo partial; kill -9 $$", std::nullopt},
      // Had the limit not stopped it, it would answer "late" after half a minute.
      {"still running at the limit", "sleep 30; echo late", std::nullopt},
  };
  orvex_testing::SavedEnv env{"PATH"};
  const fs::path bin = dir_.path() / "bin";
  fs::create_directories(bin);
  fs::create_directories(folder);
  const std::string path = bin.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin");
  ::setenv("PATH", path.c_str(), 1);
  for (const Case& c : cases) {
    orvex_testing::write_file(bin / "git", std::string("#!/bin/sh\n") + c.body + "\n");
    ASSERT_EQ(::chmod((bin / "git").c_str(), 0755), 0);
    EXPECT_EQ(run_git(folder, {"one", "two words"}, std::chrono::milliseconds(1500)), c.answer) << c.what;
  }
}

}  // namespace
}  // namespace orvex_terminal::workspaces
