// Where packages are found: the folders and state files, the installed packages, the manifest and
// key of a package, and which running instance a request for it goes to.
#include "desktop/apps/lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"

namespace orvex_apps {
namespace {

namespace fs = std::filesystem;

class LookupTest : public ::testing::Test {
 protected:
  LookupTest() { ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1); }

  fs::path apps() const { return root_.path() / "apps"; }

  // A running instance of `id` under `key`, with the manifest given.
  void run(const std::string& key, AppManifest manifest) {
    auto [sender, receiver] = running::request_queue();
    receivers_.push_back(std::move(receiver));
    env_->registry.insert(key, std::make_shared<running::RunningApp>(
                                   std::move(manifest), std::nullopt, std::move(sender),
                                   std::make_shared<running::Pending>(), std::nullopt,
                                   std::make_shared<orvex_clock::SystemClock>()));
  }
  static AppManifest manifest(const std::string& id, bool global = false) {
    AppManifest m;
    m.id = id;
    if (global) m.scope = "global";
    return m;
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR", "HOME"};
  orvex_testing::TempDir root_;
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  std::vector<running::RequestReceiver> receivers_;
};

TEST_F(LookupTest, FoldersAndStateFilesLieWhereThePackageServicesLookForThem) {
  EXPECT_EQ(apps_dir(), apps());
  EXPECT_EQ(app_dir("notes"), apps() / "notes");
  EXPECT_EQ(state::state_path("notes", std::nullopt), root_.path() / "state" / "notes" / "state.json");
  EXPECT_EQ(state::state_path("notes", "amber"), root_.path() / "state" / "notes" / "instances" / "amber.json");
  EXPECT_EQ(state::state_path("notes", "a/b"), std::nullopt);

  ::unsetenv("VAVOVEZ_ER_APPS_DIR");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(apps_dir(), fs::path("/home/someone/.orvex-desktop/apps"));

  ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1);
  const fs::path amber = *state::state_path("notes", "amber");
  orvex_testing::write_file(amber, "{}");  // makes its folders
  state::forget_instance_state("notes", "amber");
  EXPECT_FALSE(fs::exists(amber));
  // Nothing to forget the second time: no line.
  ::testing::internal::CaptureStderr();
  state::forget_instance_state("notes", "amber");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A state file that cannot be removed says so.
  fs::create_directories(*state::state_path("notes", "stuck") / "inside");
  ::testing::internal::CaptureStderr();
  state::forget_instance_state("notes", "stuck");
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with("[orvex-desktop] could not forget "));
}

TEST_F(LookupTest, InstalledPackagesAreTheFoldersWithTheirOwnManifest) {
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});"));
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "clock", "app.define({});"));
  // An install's staging folder is no package.
  ASSERT_TRUE(orvex_testing::packages::write(apps(), ".staging-notes", "app.define({});",
                                             orvex_json::Object{{"id", orvex_json::Value("staging")}}));
  fs::create_directories(apps() / "broken");
  orvex_testing::write_file(apps() / "broken" / "manifest.json", "{not json");
  // A folder named for one package holding another's manifest.
  auto other = orvex_testing::packages::write(root_.path() / "elsewhere", "mail", "app.define({});");
  ASSERT_TRUE(other);
  fs::create_directories(apps() / "post");
  fs::copy_file(other->folder / "manifest.json", apps() / "post" / "manifest.json");

  std::vector<std::string> ids;
  for (const AppManifest& m : installed()) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"clock", "notes"}));

  // A running instance's manifest wins over the one on disk, and a package that only runs counts.
  AppManifest started = manifest("notes");
  started.name = "Notes as started";
  run("notes@ws-a", started);
  run("timer@global", manifest("timer", true));
  ids.clear();
  for (const AppManifest& m : running_or_installed_manifests(*env_)) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"clock", "notes", "timer"}));
  EXPECT_EQ(manifest_for(*env_, "notes")->name, "Notes as started");
  EXPECT_TRUE(manifest_for(*env_, "clock"));
  EXPECT_FALSE(manifest_for(*env_, "mail"));
  // An id taken from outside never reaches beyond the apps folder.
  EXPECT_FALSE(manifest_for(*env_, "../elsewhere/mail"));
  EXPECT_TRUE(running_anywhere(*env_, "notes"));
  EXPECT_FALSE(running_anywhere(*env_, "note"));
}

// A package installed while longer names were taken still lists, with its name cut on a
// character boundary, and says so once; a folder whose manifest cannot be read says why it is left
// out, once.
TEST_F(LookupTest, AnInstalledNameOverTheBoundIsListedCutAndAFolderLeftOutIsSaid) {
  using orvex_wm_types::manifest::kMaxNameLength;
  struct Case {
    std::string id;
    std::string name;
    std::string listed;
    std::string line;  // empty: none
  };
  const std::string at_bound(kMaxNameLength, 'n');
  const Case cases[] = {
      {"at-bound", at_bound, at_bound, ""},
      {"one-over", at_bound + "n", at_bound,
       "the name of package one-over is 201 bytes long: shown cut to " + std::to_string(kMaxNameLength)},
      // 199 bytes and a two-byte letter: the letter goes whole.
      {"letter-across", std::string(kMaxNameLength - 1, 'n') + "\u00e9", std::string(kMaxNameLength - 1, 'n'),
       "the name of package letter-across is 201 bytes long: shown cut to " + std::to_string(kMaxNameLength)},
      {"far-over", std::string(100'000, 'n'), at_bound,
       "the name of package far-over is 100000 bytes long: shown cut to " + std::to_string(kMaxNameLength)},
  };
  for (const Case& c : cases) {
    // Installs take such names no longer: the manifest is given its name after the install.
    auto written = orvex_testing::packages::write(apps(), c.id, "app.define({});");
    ASSERT_TRUE(written);
    const fs::path file = written->folder / "manifest.json";
    orvex_json::Value m = orvex_json::read(orvex_fs::read_file(file).value()).value();
    m.as_object().set("name", orvex_json::Value(c.name));
    orvex_testing::write_file(file, orvex_json::to_string(m));
  }
  fs::create_directories(apps() / "broken");
  orvex_testing::write_file(apps() / "broken" / "manifest.json", "{not json");
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const orvex_json::Value listed = list(*env_);
    const orvex_json::Array& rows = listed.find("apps")->as_array();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.id);
      const auto row = std::find_if(rows.begin(), rows.end(), [&](const orvex_json::Value& r) {
        return *r.string_at("id") == c.id;
      });
      ASSERT_NE(row, rows.end());
      EXPECT_EQ(*row->string_at("name"), c.listed);
      EXPECT_EQ(manifest_for(*env_, c.id).value().name, c.listed);  // and it opens as listed
    }
    std::vector<std::string> lines;
    for (const orvex_testing::CapturedLine& line : log.take()) {
      if (line.target == "orvex_apps::lookup") lines.push_back(line.text);
    }
    std::vector<std::string> expected;
    if (round == 0) {
      expected.push_back("the package folder broken is left out: bad manifest " +
                         (apps() / "broken" / "manifest.json").string() + ": " +
                         AppManifest::parse("{not json").error().message);
      for (const Case& c : cases) {
        if (!c.line.empty()) expected.push_back(c.line);
      }
    }
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
  }
}

TEST_F(LookupTest, TargetsAreReadFromTheArguments) {
  struct Case {
    const char* args;
    Target target;
  };
  const Case cases[] = {
      {R"({"tabId": "t3", "workspaceId": "w1"})", Target{Target::Window{"t3"}}},
      {R"({"windowId": "w9"})", Target{Target::Window{"w9"}}},
      {R"({"windowId": 5, "workspaceId": "w1"})", Target{Target::Workspace{"w1"}}},
      {R"({"windowId": 5})", Target{Target::Default{}}},
      {R"([])", Target{Target::Default{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(Target::of(orvex_json::read(c.args).value()), c.target);
  }
}

TEST_F(LookupTest, ARequestGoesToTheInstanceServingItsTarget) {
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});"));
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "clock", "app.define({});",
                                             orvex_json::Object{{"scope", orvex_json::Value("global")}}));
  std::optional<std::string> active = "ws-a";
  env_->on_active_or_default = [&]() -> std::optional<orvex_desktop_model::Workspace> {
    if (!active) return std::nullopt;
    orvex_desktop_model::Workspace w;
    w.id = *active;
    return w;
  };
  env_->on_active_workspace_id = [&] { return active; };
  env_->on_workspace_of_window = [](std::string_view window) -> std::optional<std::string> {
    if (window == "app-2") return "ws-b";
    return std::nullopt;
  };
  env_->on_home_of_app = [](std::string_view) -> std::optional<std::string> { return "ws-home"; };
  run("notes@ws-b", manifest("notes"));
  run("notes@ws-home", manifest("notes"));
  run("clock@global", manifest("clock", true));

  EXPECT_EQ(key_for(*env_, manifest("notes")), "notes@ws-a");
  EXPECT_EQ(key_for(*env_, manifest("clock", true)), "clock@global");
  const auto at = [&](std::string_view id, const Target& target) -> std::string {
    Instance found = instance_at(*env_, id, target);
    if (!found) return "none";
    for (const std::string& key : env_->registry.running_ids()) {
      if (env_->registry.get(key) == found) return key;
    }
    return "?";
  };
  // Nothing runs in the active workspace: the default falls back to the sticky window's home.
  EXPECT_EQ(at("notes", Target{Target::Default{}}), "notes@ws-home");
  EXPECT_EQ(at("notes", Target{Target::Workspace{"ws-b"}}), "notes@ws-b");
  EXPECT_EQ(at("notes", Target{Target::Window{"app-2"}}), "notes@ws-b");
  EXPECT_EQ(at("notes", Target{Target::Workspace{"ws-c"}}), "none");
  // A global package is found whatever workspace is named.
  EXPECT_EQ(at("clock", Target{Target::Workspace{"ws-c"}}), "clock@global");
  EXPECT_EQ(at("clock", Target{Target::Window{"app-2"}}), "clock@global");
  // Switching the active workspace changes the key.
  active = "ws-b";
  EXPECT_EQ(key_for(*env_, manifest("notes")), "notes@ws-b");
  EXPECT_EQ(at("notes", Target{Target::Default{}}), "notes@ws-b");

  EXPECT_EQ(workspace_of_target(*env_, "notes", Target{Target::Default{}}), "ws-b");
  EXPECT_EQ(workspace_of_target(*env_, "notes", Target{Target::Window{"app-2"}}), "ws-b");
  EXPECT_EQ(workspace_of_target(*env_, "clock", Target{Target::Workspace{"ws-c"}}), std::nullopt);
}

}  // namespace
}  // namespace orvex_apps
