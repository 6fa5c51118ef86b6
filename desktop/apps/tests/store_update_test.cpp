// Keeping installed packages current and taking them out: which offered versions are updates, the
// update from a folder and from a real git repository, a linked package, a package with no record
// of its origin, the uninstall of a folder and of a link, and the reload outcome an install answer
// is given.
#include "desktop/apps/store/update.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "desktop/apps/config.h"
#include "desktop/apps/lookup.h"
#include "desktop/apps/store.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_apps {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::string_view kClosing =
    "install it again with app.install (a folder) or app.installFromGit (git) to replace it anyway";

TEST(StoreNotAnUpdate, OnlyANewerVersionOrOneThatCannotBeComparedInstalls) {
  struct Case {
    std::optional<std::string_view> installed;
    std::optional<std::string_view> offered;
    std::optional<std::string> reason;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "1.0.0", std::nullopt},
      {"1.0.0", std::nullopt, std::nullopt},
      {"1.0.0", "1.0.1", std::nullopt},
      {"1.0.0", "banana", std::nullopt},
      {"1.2.0", "1.2.0", "1.2.0 is installed and its source still offers 1.2.0; " + std::string(kClosing)},
      {" 1.2.0 ", "1.2.0\n", "1.2.0 is installed and its source still offers 1.2.0; " + std::string(kClosing)},
      // Numbers, not text: 1.10 is newer than 1.9.
      {"1.10.0", "1.9.9", "its source offers 1.9.9, older than the installed 1.10.0; " + std::string(kClosing)},
      {"1.9.9", "1.10.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.installed.value_or("none")) + " / " + std::string(c.offered.value_or("none")));
    EXPECT_EQ(store::not_an_update(c.installed, c.offered), c.reason);
  }
}

class StoreUpdateTest : public ::testing::Test {
 protected:
  StoreUpdateTest() {
    fs::create_directories(root_.path() / "tmp");
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
    ::setenv("VAVOVEZ_ER_CONFIG_DIR", (root_.path() / "config").c_str(), 1);
    ::setenv("TMPDIR", (root_.path() / "tmp").c_str(), 1);
  }

  fs::path apps() const { return root_.path() / "apps"; }

  // The package "notes" of `version` written into `folder`; its folder.
  fs::path package(const fs::path& folder, const std::string& version) {
    auto written = orvex_testing::packages::write(folder, "notes", "app.define({});",
                                                  Object{{"version", Value(version)}});
    EXPECT_TRUE(written) << written.error().message;
    return folder / "notes";
  }

  orvex_wm_types::error::Result<Value> update() { return store_.run(store::update(store_.env(), "notes")); }
  orvex_wm_types::error::Result<Value> uninstall(const std::string& id = "notes") {
    return store_.run(store::uninstall(store_.env(), id));
  }
  std::optional<std::string> installed_version() const { return store::version_in(app_dir("notes")); }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "VAVOVEZ_ER_CONFIG_DIR", "TMPDIR"};
  orvex_testing::TempDir root_;
  store_testing::StoreEnv store_{root_.path() / "settings.json"};
};

TEST_F(StoreUpdateTest, AFolderPackageUpdatesOnlyToANewerVersion) {
  const fs::path source = package(root_.path() / "src", "1.2.0");
  ASSERT_TRUE(store_.run(store::install_from_path(store_.env(), source.string())));

  auto same = update();
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(orvex_json::to_string(*same),
            R"({"id":"notes","upToDate":true,"installedVersion":"1.2.0","offeredVersion":"1.2.0","reason":"1.2.0 is installed and its source still offers 1.2.0; )" +
                std::string(kClosing) + R"(","reloaded":false})");

  package(root_.path() / "src", "1.3.0");
  auto newer = update();
  ASSERT_TRUE(newer) << newer.error().message;
  EXPECT_EQ(*newer->string_at("id"), "notes");
  EXPECT_EQ(*newer->find("installed")->string_at("installed"), "notes");
  // Neither running nor shown: nothing to reload.
  EXPECT_FALSE(newer->find("reloaded")->as_bool());
  EXPECT_EQ(installed_version(), "1.3.0");
}

TEST_F(StoreUpdateTest, APackageWithoutAnOriginOrLinkedIsNotFetched) {
  package(apps(), "1.0.0");
  auto unknown = update();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, "not_found");
  EXPECT_EQ(unknown.error().message, "no record of where notes came from; install it again");

  fs::remove_all(apps() / "notes");
  const fs::path source = package(root_.path() / "work", "1.0.0");
  fs::create_directory_symlink(source, apps() / "notes");
  auto linked = update();
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_EQ(orvex_json::to_string(*linked),
            R"({"id":"notes","upToDate":true,"reason":"linked to source; edits apply on save"})");
}

TEST_F(StoreUpdateTest, AGitPackageAtACommitStaysUpToDate) {
  orvex_testing::GitSandbox git;
  orvex_testing::GitRepo repo = git.init("work");
  repo.write("manifest.json",
             R"({"id": "notes", "name": "Notes", "version": "1.0.0", "description": "A package of the tests.", "icon": "icon.svg", "entry": "main.ts"})");
  repo.write("icon.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)");
  repo.write("main.ts", "app.define({});");
  repo.git({"add", "-A"});
  repo.git({"commit", "--quiet", "-m", "notes"});
  const std::string commit = repo.head();
  orvex_testing::GitRepo origin = git.origin_of(repo);
  const std::string url = orvex_testing::GitSandbox::url_of(origin.path());
  ASSERT_TRUE(store_.run(store::install_from_git(store_.env(), url, commit, std::nullopt)));

  auto again = update();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(again->find("upToDate")->as_bool()) << orvex_json::to_string(*again);
  EXPECT_EQ(*again->string_at("offeredVersion"), "1.0.0");
  // No clone is left behind.
  for (const auto& entry : fs::directory_iterator(root_.path() / "tmp")) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("orvex-desktop-clone-")) << entry.path();
  }
}

TEST_F(StoreUpdateTest, UninstallRemovesTheFolderOrOnlyTheLinkAndKeepsTheConfig) {
  auto none = uninstall("ghost");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "not_found");
  EXPECT_EQ(none.error().message, "no app ghost");

  package(apps(), "1.0.0");
  orvex_testing::write_file(store::config_path("notes"), R"({"color": "red"})");
  auto removed = uninstall();
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(orvex_json::to_string(*removed), R"({"uninstalled":"notes","wasLinked":false,"configKept":true})");
  EXPECT_FALSE(fs::exists(apps() / "notes"));
  for (const auto& entry : fs::directory_iterator(apps())) ADD_FAILURE() << "left behind: " << entry.path();
  EXPECT_TRUE(fs::exists(store::config_path("notes")));

  const fs::path source = package(root_.path() / "work", "1.0.0");
  fs::create_directory_symlink(source, apps() / "notes");
  fs::remove(store::config_path("notes"));
  auto unlinked = uninstall();
  ASSERT_TRUE(unlinked) << unlinked.error().message;
  EXPECT_EQ(orvex_json::to_string(*unlinked), R"({"uninstalled":"notes","wasLinked":true,"configKept":false})");
  EXPECT_FALSE(fs::is_symlink(apps() / "notes"));
  EXPECT_TRUE(fs::exists(source / "manifest.json")) << "the linked folder stays";
  const std::vector<std::string> calls = store_.env()->calls_seen();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "package_unlinked notes"), calls.end());
}

TEST_F(StoreUpdateTest, AnInstallAnswerCarriesTheReloadOutcome) {
  const auto after = [&](const char* answer) {
    return orvex_json::to_string(store_.run(store::reload_if_replaced(store_.env(), orvex_json::read(answer).value())));
  };
  // Not an install answer: unchanged.
  EXPECT_EQ(after(R"({"installed":null,"wasRunning":true})"), R"({"installed":null,"wasRunning":true})");
  // Neither running nor shown.
  EXPECT_EQ(after(R"({"installed":"notes","wasRunning":false,"reloadNeeded":false})"),
            R"({"installed":"notes","wasRunning":false,"reloadNeeded":false,"reloaded":false})");
  // Running, but the reload fails: the install stands, the answer says what is left to do.
  const Value failed =
      orvex_json::read(after(R"({"installed":"ghost","wasRunning":true,"reloadNeeded":true})")).value();
  EXPECT_TRUE(failed.find("reloadNeeded")->as_bool());
  EXPECT_FALSE(failed.find("reloaded")->as_bool());
  ASSERT_NE(failed.string_at("reloadError"), nullptr) << orvex_json::to_string(failed);
  EXPECT_FALSE(failed.string_at("reloadError")->empty());
}

}  // namespace
}  // namespace orvex_apps
