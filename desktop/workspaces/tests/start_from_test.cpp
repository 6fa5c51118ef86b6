// Starting a workspace from a source: local folders and real clones of local bare repositories
// (file:// URLs only), the reuse and conflict rules, the package walk, the link of a single
// package (fake apps port) and the taking back of a clone.
#include "desktop/workspaces/start_from.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/wm-types/caller.h"
#include "desktop/workspaces/creation.h"
#include "desktop/workspaces/tests/linking.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/git_repo.h"

namespace {

namespace fs = std::filesystem;
namespace sf = orvex_workspaces::packages::start_from;
namespace ws = orvex_workspaces::workspaces;
using orvex_desktop_model::WorkspacePackage;
using orvex_json::Value;
using orvex_testing::GitRepo;
using orvex_testing::GitSandbox;
using orvex_workspaces::testing::Linking;

const std::string kManifest = R"({"id":"demo","version":"1.0.0"})";

// The world first, the sandbox second: git runs with the sandbox's HOME.
struct Sourcing {
  Linking w;
  GitSandbox git;
  // A bare origin whose history holds a package folder "apps/demo"; its file:// URL.
  std::string origin() {
    GitRepo repo = git.init("work");
    repo.commit("apps/demo/manifest.json", kManifest, "a package");
    return GitSandbox::url_of(git.origin_of(repo).path());
  }
};

bool empty_dir(const fs::path& path) { return fs::is_directory(path) && fs::is_empty(path); }

TEST(StartFromNames, RepoNameOfUrls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git@host:x/y.git", "y"},        {"https://host/x/y.git/", "y"},  {"file:///srv/repo", "repo"},
      {"https://host/x/.git", "repository"}, {"git@host:.git", "repository"}, {"https://host/x/..", "repository"},
      {"https://host/x/y.git.git", "y.git"}, {"host:", "repository"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(sf::repo_name(url), want) << url;
}

TEST(StartFromNames, ClassifyAndMissingOrEmpty) {
  Linking w;
  const fs::path folder = w.folder("here");
  orvex_testing::write_file(w.root() / "file.txt", "x");
  auto local = sf::classify("  " + folder.string() + "  ");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, sf::Source(sf::FolderSource{folder}));
  fs::create_directories(w.home() / "proj");
  auto tilde = sf::classify("~/proj");
  ASSERT_TRUE(tilde);
  EXPECT_EQ(*tilde, sf::Source(sf::FolderSource{fs::canonical(w.home() / "proj")}));
  for (const std::string url : {"file:///x", "git@h:x", "a.git", "h:.git", "git@", "ext::sh -c x.git"}) {
    auto got = sf::classify(url);
    ASSERT_TRUE(got) << url;
    EXPECT_EQ(*got, sf::Source(sf::UrlSource{url})) << url;
  }
  for (const std::string text : {"x.gi", "git", "nothing-here", ""}) {
    auto got = sf::classify(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().code, "not_found");
    EXPECT_EQ(got.error().message, text + " is neither a folder nor a git URL");
  }
  EXPECT_TRUE(sf::missing_or_empty(w.root() / "missing"));
  EXPECT_TRUE(sf::missing_or_empty(w.folder("empty")));
  EXPECT_FALSE(sf::missing_or_empty(w.root())) << "has entries";
  EXPECT_FALSE(sf::missing_or_empty(w.root() / "file.txt")) << "exists, cannot be listed";
}

TEST(StartFromWalk, DepthSkippedNamesSortedOrderAndPackageFolders) {
  Linking w;
  const fs::path top = w.folder("top");
  auto manifest = [&](const std::string& relative, const std::string& id) {
    fs::create_directories(top / relative);
    orvex_testing::write_file(top / relative / "manifest.json", R"({"id":")" + id + R"(","version":"1"})");
  };
  manifest("b/one", "b-one");
  manifest("a", "a");
  manifest("a/inner", "inner");  // below a package folder: not searched
  manifest("c/d/e", "three-deep");
  manifest("c/d/e2/f", "four-deep");
  for (const char* skipped : {".hidden", "dist", "build", "target", "node_modules"}) manifest(skipped, skipped);
  manifest("b/zz", "b-zz");
  fs::create_directories(top / "no-version");
  orvex_testing::write_file(top / "no-version" / "manifest.json", R"({"id":"nv"})");
  fs::create_directory_symlink(top / "b", top / "link-to-b");

  std::vector<sf::Found> found;
  sf::walk(top, 3, found);
  std::vector<std::string> ids;
  for (const sf::Found& f : found) ids.push_back(f.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b-one", "b-zz", "three-deep"}));
  EXPECT_EQ(found[0].path, (top / "a").string());

  found.clear();
  sf::walk(top / "a", 0, found);
  EXPECT_EQ(found.size(), 1u) << "the folder itself is a package at depth 0";
}

// A link that failed is never reported as made: "next" says to link it again.
TEST(StartFromCreate, AFailedLinkIsNotReportedAsLinked) {
  Linking w;
  const fs::path project = w.folder("project");
  w.package("project/pkg");
  w.link_error = orvex_wm_types::error::ApiError("internal", "the package store is busy");
  auto made = sf::create(w.host(), std::nullopt, w.folder("other").string(), std::nullopt, std::nullopt,
                         project.string());
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->report);
  EXPECT_EQ(orvex_json::to_string(*made->report->find("linked")), "[]");
  EXPECT_EQ(orvex_json::to_string(*made->report->find("errors")), R"(["link x: the package store is busy"])");
  EXPECT_EQ(*made->report->string_at("next"), "not linked (see errors): link it with wm.app.link(path)");
}

TEST(StartFromCreate, BlankFromAndALocalFolderWithOnePackage) {
  Linking w;
  const fs::path project = w.folder("project");
  const fs::path pkg = w.package("project/pkg");
  auto blank = sf::create(w.host(), std::nullopt, project.string(), std::nullopt, std::nullopt, std::string("   "));
  ASSERT_TRUE(blank) << blank.error().message;
  EXPECT_FALSE(blank->report);

  const fs::path other = w.folder("other");
  auto made = sf::create(w.host(), std::string("Site"), other.string(), std::nullopt, std::nullopt,
                         " " + project.string() + " ");
  ASSERT_TRUE(made) << made.error().message;
  ASSERT_TRUE(made->report);
  EXPECT_EQ(orvex_json::to_string(*made->report),
            R"({"from":)" + orvex_json::to_string(Value(project.string())) + R"(,"cloned":false,"path":)" +
                orvex_json::to_string(Value(project.string())) + R"(,"addedSource":true,"discovered":[{"id":"x","path":)" +
                orvex_json::to_string(Value(pkg.string())) +
                R"(}],"linked":["x"],"errors":[],"next":"linked; it reloads on save"})");
  EXPECT_EQ(w.links, std::vector<std::string>{R"({"path":)" + orvex_json::to_string(Value(pkg.string())) + R"(,"flow":true})"});
  ASSERT_EQ(made->workspace.sources.size(), 2u) << "the answer shows the added source";
  EXPECT_EQ(made->workspace.sources[1].path, project.string());
  EXPECT_EQ(made->workspace.packages, (std::vector<WorkspacePackage>{{"x", pkg.string()}}));

  // Two packages: none linked, the count leads "next"; a failed link would be an error line.
  w.package("project/pkg2");
  auto two = sf::create(w.host(), std::nullopt, other.string(), std::nullopt, std::nullopt, project.string());
  ASSERT_TRUE(two);
  EXPECT_EQ(two->report->find("discovered")->as_array().size(), 2u);
  EXPECT_EQ(*two->report->string_at("next"), "2 packages: link the ones to work on with wm.app.link(path)");
  EXPECT_EQ(orvex_json::to_string(*two->report->find("linked")), "[]");
}

TEST(StartFromCreate, ClonesIntoAnEmptyFolderAndIntoASubfolderThenReuses) {
  Sourcing s;
  const std::string url = s.origin();
  // The person's configuration would send the URL elsewhere: the clone runs without it.
  std::string config = orvex_testing::read_file(s.git.home() / ".gitconfig");
  orvex_testing::write_file(s.git.home() / ".gitconfig",
                            config + "[url \"file:///nowhere/at/all\"]\n\tinsteadOf = " + url + "\n");
  const fs::path empty = s.w.folder("empty");
  auto made = sf::create(s.w.host(), std::nullopt, empty.string(), std::nullopt, std::nullopt, url);
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(*made->report->string_at("from"), url);
  EXPECT_TRUE(made->report->find("cloned")->as_bool());
  EXPECT_EQ(*made->report->string_at("path"), empty.string());
  EXPECT_FALSE(made->report->find("addedSource")->as_bool()) << "the clone is the workspace's folder";
  EXPECT_EQ(orvex_json::to_string(*made->report->find("discovered")),
            R"([{"id":"demo","path":)" + orvex_json::to_string(Value((empty / "apps" / "demo").string())) + "}]");
  EXPECT_EQ(orvex_json::to_string(*made->report->find("linked")), R"(["demo"])");
  EXPECT_EQ(made->workspace.packages, (std::vector<WorkspacePackage>{{"demo", (empty / "apps" / "demo").string()}}));

  // A folder holding other things: the clone goes into a subfolder named after the repository.
  const fs::path busy = s.w.folder("busy");
  orvex_testing::write_file(busy / "notes.txt", "x");
  auto sub = sf::prepare(busy.string(), url, false);
  ASSERT_TRUE(sub) << sub.error().message;
  EXPECT_EQ(sub->root, busy / "work");
  EXPECT_EQ(sub->created, busy / "work");
  EXPECT_TRUE(fs::exists(busy / "work" / "apps" / "demo" / "manifest.json"));

  // Again: the clone of the same URL is reused, nothing created; another URL is a conflict.
  auto again = sf::prepare(busy.string(), url, false);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(again->root, busy / "work");
  EXPECT_FALSE(again->created);
  auto other = sf::prepare(busy.string(), url + "/", false);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, "conflict");
  EXPECT_EQ(other.error().message, (busy / "work").string() + " already exists and is not a clone of " + url + "/");
}

TEST(StartFromCreate, RefusalsBeforeAnythingIsMade) {
  Sourcing s;
  const std::string url = s.origin();
  const fs::path busy = s.w.folder("busy");
  orvex_testing::write_file(busy / "notes.txt", "x");
  const fs::path repo = s.git.path() / "work";
  const fs::path marker = s.w.root() / "ran";
  // Configuration from the environment that allows the ext transport: the clone must refuse it
  // all the same, since "ext::<command>" runs the command.
  orvex_testing::SavedEnv config_env({"GIT_CONFIG_COUNT", "GIT_CONFIG_KEY_0", "GIT_CONFIG_VALUE_0"});
  ::setenv("GIT_CONFIG_COUNT", "1", 1);
  ::setenv("GIT_CONFIG_KEY_0", "protocol.ext.allow", 1);
  ::setenv("GIT_CONFIG_VALUE_0", "always", 1);
  struct Case {
    const char* name;
    std::string folder;
    std::string from;
    bool worktree;
    std::string code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"relative folder", "rel/dir", url, false, "invalid_args", "rel/dir is not an absolute path"},
      {"worktree into a non-empty folder", busy.string(), url, true, "conflict",
       busy.string() + " is not empty; to clone and branch, folder must be missing or empty"},
      {"worktree of another local folder", busy.string(), repo.string(), true, "invalid_args",
       "to branch a local repository, pass it as folder; with worktree, from must be a git URL"},
      {"the ext transport", (s.w.root() / "ext").string(), "ext::touch " + marker.string() + " x.git", false,
       "git_failed", ""},
  };
  for (const Case& c : cases) {
    auto got = sf::prepare(c.folder, c.from, c.worktree);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().code, c.code) << c.name;
    if (!c.message.empty()) EXPECT_EQ(got.error().message, c.message) << c.name;
  }
  EXPECT_FALSE(fs::exists(s.w.root() / "rel"));
  EXPECT_FALSE(fs::exists(marker)) << "git must not run the ext transport's command";
  EXPECT_FALSE(fs::exists(busy / "work"));
  // With a worktree, a local folder that is the folder itself is fine.
  auto same = sf::prepare(repo.string(), repo.string(), true);
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_FALSE(same->created);
}

TEST(StartFromCreate, AFailedCreationTakesTheCloneBack) {
  Sourcing s;
  const std::string url = s.origin();
  const fs::path empty = s.w.folder("empty");
  s.w.break_saves();
  auto made = sf::create(s.w.host(), std::nullopt, empty.string(), std::nullopt, std::nullopt, url);
  ASSERT_FALSE(made);
  EXPECT_TRUE(empty_dir(empty)) << "the folder is empty again";

  // A folder that did not exist before is gone again; a link put in the clone's place is never
  // followed.
  const fs::path fresh = s.w.root() / "fresh";
  auto cloned = sf::prepare(fresh.string(), url, false);
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_FALSE(cloned->was_empty_dir);
  const fs::path keep = s.w.folder("keep");
  orvex_testing::write_file(keep / "precious", "x");
  fs::remove_all(fresh);
  fs::create_directory_symlink(keep, fresh);
  cloned->rollback();
  EXPECT_TRUE(fs::exists(keep / "precious"));

  const fs::path again = s.w.root() / "again";
  auto second = sf::prepare(again.string(), url, false);
  ASSERT_TRUE(second) << second.error().message;
  second->rollback();
  EXPECT_FALSE(fs::exists(again));
}

TEST(StartFromCreate, AHangingCloneIsCutAndTakenBack) {
  Sourcing s;
  const fs::path bin = s.w.folder("bin");
  orvex_testing::write_file(bin / "git",
                            "#!/bin/sh\nfor a; do t=$a; done\nmkdir -p \"$t\"\necho x > \"$t/partial\"\nexec sleep 60\n");
  ::chmod((bin / "git").c_str(), 0755);
  orvex_testing::SavedEnv path_env({"PATH"});
  ::setenv("PATH", (bin.string() + ":" + ::getenv("PATH")).c_str(), 1);
  const fs::path empty = s.w.folder("empty");
  auto got = sf::prepare(empty.string(), "file:///hangs.git", false, std::chrono::seconds(1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "git_failed");
  EXPECT_EQ(got.error().message, "git clone file:///hangs.git did not finish within 1 s");
  EXPECT_TRUE(empty_dir(empty));
}

TEST(StartFromCreate, TheCreateCommandAnswersTheReportUnderFrom) {
  Sourcing s;
  const std::string url = s.origin();
  const fs::path empty = s.w.folder("empty");
  auto answer = ws::create_command(
      s.w.host(), orvex_wm_types::caller::Caller::Console{},
      Value(orvex_json::Object{{"folder", Value(empty.string())}, {"from", Value(url)}}));
  ASSERT_TRUE(answer) << answer.error().message;
  const Value* from = answer->find("from");
  ASSERT_NE(from, nullptr);
  EXPECT_TRUE(from->find("cloned")->as_bool());
  EXPECT_EQ(from->find("discovered")->as_array().size(), 1u);
  EXPECT_NE(answer->find("id"), nullptr);
}

}  // namespace
