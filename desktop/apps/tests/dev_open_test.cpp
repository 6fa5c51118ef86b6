// Opening package sources on real folders and real git repositories: the walk's limits and what
// it never enters, choosing among several packages, and a repository cloned, then reused, and a
// clone folder that belongs to another repository refused.
#include "desktop/apps/dev_open.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/apps/git_urls.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_apps::dev_open {
namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

std::string shown(const orvex_wm_types::error::Result<Value>& answer) {
  if (!answer) return answer.error().code + ": " + answer.error().message;
  return orvex_json::to_string(*answer);
}

// "<id>@<relPath>" of every package entry, then "!<relPath>" of every invalid one.
std::string found(const Value& discovered) {
  std::string out;
  for (const Value& entry : discovered.find("packages")->as_array()) {
    out += *entry.string_at("id") + "@" + *entry.string_at("relPath") + " ";
  }
  for (const Value& entry : discovered.find("invalid")->as_array()) out += "!" + *entry.string_at("relPath") + " ";
  return out;
}

struct Opening {
  std::string source;
  std::optional<std::string> path{};
  std::optional<std::string> into{};
  std::optional<bool> link{};
  std::optional<std::string> agent{};
};

OpenArgs args_of(Opening given) {
  OpenArgs args;
  args.source = std::move(given.source);
  args.path = std::move(given.path);
  args.into = std::move(given.into);
  args.link = given.link;
  args.agent = std::move(given.agent);
  return args;
}

class DevOpenTest : public ::testing::Test {
 protected:
  DevOpenTest() {
    fs::create_directories(apps());
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
  }

  fs::path apps() const { return sandbox_.path() / "apps"; }
  fs::path src() const { return fs::canonical(sandbox_.path()) / "src"; }

  // A package `id` in `folder`, whatever the folder's name.
  static void package(const fs::path& folder, const std::string& id) {
    const fs::path made = folder.parent_path() / (".making-" + id);
    ASSERT_TRUE(orvex_testing::packages::write(made, id, "app.define({});"));
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(made / id)) fs::rename(entry.path(), folder / entry.path().filename());
    fs::remove_all(made);
  }

  orvex_wm_types::error::Result<Value> open_source(Opening given) {
    return store_.run(open(store_.env(), args_of(std::move(given))));
  }

  orvex_testing::GitSandbox sandbox_;
  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  store_testing::StoreEnv store_{sandbox_.path() / "settings.json"};
};

TEST_F(DevOpenTest, TheWalkGoesSixLevelsDownEntersNoHiddenBuildOrLinkedFolderAndStopsAt4000) {
  const fs::path root = src() / "tree";
  package(root / "a", "a");
  package(root / "1/2/3/4/5/six", "six");
  package(root / "1/2/3/4/5/6/seven", "seven");
  package(root / ".hidden/h", "h");
  package(root / "target/t", "t");
  package(root / "node_modules/n", "n");
  package(src() / "elsewhere/linked", "linked");
  fs::create_directory_symlink(src() / "elsewhere/linked", root / "link");
  orvex_testing::write_file(root / "broken/manifest.json", R"({"id": "Not An Id"})");
  orvex_testing::write_file(root / "quote/manifest.json", R"({"id": "x\"`y"})");
  const Value discovered = discover(root);
  EXPECT_EQ(found(discovered), "a@a six@1/2/3/4/5/six !broken !quote ") << "an id that could break out of a brief never loads";
  EXPECT_EQ(*discovered.find("truncated"), Value(false));
  const Value& a = discovered.find("packages")->as_array().front();
  EXPECT_EQ(orvex_json::to_string(a), R"({"id":"a","name":"a","version":"1.0.0","path":")" + (root / "a").string() +
                                          R"(","relPath":"a","linked":false,"linkedFrom":null,"bundled":false})");

  // 4001 folders: the root and 4000 below it, so the last one is still queued.
  const fs::path wide = src() / "wide";
  for (int i = 0; i < 4000; ++i) fs::create_directories(wide / ("f" + std::to_string(10000 + i)));
  package(wide / "f10000", "first");
  package(wide / "f13999", "last");
  const Value truncated = discover(wide);
  EXPECT_EQ(found(truncated), "first@f10000 ");
  EXPECT_EQ(*truncated.find("truncated"), Value(true));
}

TEST_F(DevOpenTest, ASourceWithSeveralPackagesAsksWhichAndAPathOrIdPicksOne) {
  const fs::path root = src() / "multi";
  package(root, "multi");
  package(root / "x", "x");
  package(root / "y", "x");  // its id is the other's relative path: the earlier one wins
  const auto choice = open_source({.source = "  " + root.string() + " ", .link = false});
  ASSERT_TRUE(choice) << shown(choice);
  EXPECT_EQ(*choice->find("choose"), Value(true));
  EXPECT_EQ(*choice->string_at("say"),
            "I found 3 packages in " + root.string() + ": multi (.), x (x), x (y). Which one should I open?");

  const auto array = *orvex_json::read(R"([{"id": "a", "relPath": "x"}, {"id": "x", "relPath": "y"}, {"id": 1}])");
  EXPECT_EQ(shown(choose(array.as_array(), "./x/", root)), R"({"id":"a","relPath":"x"})");
  EXPECT_EQ(shown(choose(array.as_array(), "./././y//", root)), R"({"id":"x","relPath":"y"})");
  EXPECT_EQ(shown(choose(array.as_array(), "z", root)),
            "not_found: no package z in " + root.string() + "; found a (x), x (y), ? (?)");

  const auto picked = open_source({.source = root.string(), .path = "./y/", .link = false});
  ASSERT_TRUE(picked) << shown(picked);
  EXPECT_EQ(*picked->string_at("path"), (root / "y").string());
  EXPECT_EQ(*picked->find("ok"), Value(true)) << "opened without a link as asked";
  EXPECT_EQ(*picked->string_at("say"), "I opened x in " + (root / "y").string() + ". It is not linked.");

  orvex_testing::write_file(src() / "empty/broken/manifest.json", "{");
  EXPECT_EQ(shown(open_source({.source = (src() / "empty").string()})),
            "not_found: no package (a manifest.json that loads) below " + (src() / "empty").string());
}

TEST_F(DevOpenTest, AGitSourceIsClonedOnceThenReusedAndAnotherRepositorysFolderIsRefused) {
  const orvex_testing::GitRepo work = sandbox_.init("work/tool");
  package(work.path(), "tool");
  work.git({"add", "-A"});
  work.git({"commit", "-q", "-m", "the package"});
  work.commit("README", "tool\n", "readme");
  const orvex_testing::GitRepo bare = sandbox_.origin_of(work);
  const std::string url = orvex_testing::GitSandbox::url_of(bare.path());
  EXPECT_TRUE(is_git_url(" " + url));
  EXPECT_FALSE(is_git_url("tool.git")) << "a folder name ending in .git is a folder here";
  EXPECT_EQ(repo_name(url), "tool");
  EXPECT_EQ(repo_name("git@example.invalid:me/tool/"), "tool");
  EXPECT_EQ(repo_name("https://example.invalid/.git"), "repository");

  const fs::path into = src() / "clones/tool";
  // A wrong agent ends the command before anything is cloned.
  EXPECT_EQ(shown(open_source({.source = url, .into = into.string(), .agent = "Codex"})),
            R"(invalid_args: agent is "claude", "codex" or "none", not "Codex")");
  EXPECT_FALSE(fs::exists(into));

  const auto first = open_source({.source = url, .into = into.string(), .link = false});
  ASSERT_TRUE(first) << shown(first);
  EXPECT_EQ(orvex_json::to_string(*first->find("clone")), R"({"url":")" + url + R"(","state":"cloned"})");
  EXPECT_EQ(*first->string_at("say"), "I cloned " + url + " and opened tool in " + into.string() + ". It is not linked.");
  EXPECT_EQ(orvex_testing::GitRepo(into).git({"rev-list", "--count", "HEAD"}), "3\n") << "a full clone";

  const auto again = open_source({.source = url, .into = into.string(), .link = false});
  ASSERT_TRUE(again) << shown(again);
  EXPECT_EQ(*again->string_at("say"), "I opened tool in the clone already at " + into.string() + ". It is not linked.");

  // Another repository whose folder has the same name.
  const orvex_testing::GitRepo other = sandbox_.init("other/tool");
  const std::string other_url = orvex_testing::GitSandbox::url_of(sandbox_.origin_of(other).path());
  EXPECT_EQ(shown(open_source({.source = other_url, .into = into.string(), .link = false})),
            "conflict: " + into.string() + " already exists and is not a clone of " + other_url +
                "; pass `into` to clone somewhere else");

  // An empty folder is cloned into.
  fs::create_directories(src() / "empty-dest");
  const auto cloned = clone_or_reuse(*store_.env(), url, (src() / "empty-dest").string());
  ASSERT_TRUE(cloned) << cloned.error().message;
  EXPECT_TRUE(cloned->cloned);
  EXPECT_TRUE(fs::is_regular_file(src() / "empty-dest/manifest.json"));
}

}  // namespace
}  // namespace orvex_apps::dev_open
