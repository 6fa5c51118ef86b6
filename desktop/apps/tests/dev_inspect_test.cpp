// What inspection and the system's diagnosis say of a package: installed only, running beside a
// manifest broken on disk, an isolate that answers its ping and one that is busy past the limit
// (on a manual clock), a global instance, and an id that only begins another's.
#include "desktop/apps/dev_inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "desktop/apps/dev_link.h"
#include "desktop/apps/tests/store_support.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/git_repo.h"
#include "desktop/apps/testing/packages/package.h"
#include "desktop/apps/testing/scripted_isolate.h"

namespace orvex_apps::dev {
namespace {

namespace fs = std::filesystem;
using orvex_json::Object;
using orvex_json::Value;

class DevInspectTest : public ::testing::Test {
 protected:
  DevInspectTest() { ::setenv("VAVOVEZ_ER_APPS_DIR", apps().c_str(), 1); }

  fs::path apps() const { return root_.path() / "apps"; }
  orvex_wm_types::manifest::AppManifest install(const std::string& id, Object extra = {}) {
    auto written = orvex_testing::packages::write(apps(), id, "app.define({});", std::move(extra));
    EXPECT_TRUE(written) << written.error().message;
    return written->manifest;
  }
  // An instance in the registry under `key`, answering with `script`, on `clock`.
  orvex_testing::ScriptedIsolate::Played run(const std::string& key, orvex_wm_types::manifest::AppManifest manifest,
                                             orvex_testing::ScriptedIsolate::Script script,
                                             std::shared_ptr<const orvex_clock::Clock> clock,
                                             std::optional<orvex_desktop_model::Workspace> workspace = std::nullopt) {
    auto played = orvex_testing::ScriptedIsolate::instance(std::move(manifest), std::move(clock), std::move(script),
                                                           std::move(workspace));
    store_.env()->registry.insert(key, played.app);
    return played;
  }
  Value inspected(const std::string& id, bool deep = false) {
    auto answer = store_.run(inspect(*store_.env(), id, deep));
    EXPECT_TRUE(answer) << answer.error().message;
    return answer ? *answer : Value();
  }

  orvex_testing::SavedEnv saved_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir root_;
  store_testing::StoreEnv store_{root_.path() / "settings.json"};
};

TEST_F(DevInspectTest, AnInstalledPackageThatDoesNotRunIsDescribedFromItsFolder) {
  install("notes", Object{{"name", Value()}});
  const Value answer = inspected("notes");
  EXPECT_EQ(*answer.string_at("id"), "notes");
  EXPECT_EQ(*answer.string_at("name"), "notes");
  EXPECT_FALSE(answer.find("linked")->as_bool());
  EXPECT_TRUE(answer.find("source")->is_null());
  EXPECT_TRUE(answer.find("repoRoot")->is_null());
  EXPECT_TRUE(answer.find("instances")->as_array().empty());
  EXPECT_TRUE(answer.find("loadedVersion")->is_null());
  EXPECT_EQ(*answer.string_at("sourceVersion"), "1.0.0");
  EXPECT_TRUE(answer.find("manifestError")->is_null());
  EXPECT_TRUE(answer.find("approval")->is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : answer.as_object().members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "linked", "source", "repoRoot", "scope", "commands", "inputs",
                                            "outputs", "permissions", "palette", "instances", "windows", "errors",
                                            "loadedVersion", "sourceVersion", "manifestError", "lastReload", "approval",
                                            "mediaSurface"}));

  const auto missing = store_.run(inspect(*store_.env(), "ghost", false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "not_found");
}

TEST_F(DevInspectTest, ARunningPackageWithABrokenManifestOnDiskIsDescribedAsItRuns) {
  const auto manifest = install("notes", Object{{"commands", orvex_json::read(R"({"b": {}, "a": {}})").value()}});
  auto clock = std::make_shared<orvex_clock::SystemClock>();
  orvex_desktop_model::Workspace workspace;
  workspace.id = "w1";
  workspace.name = "One";
  auto played = run("notes@w1", manifest, orvex_testing::ScriptedIsolate::echo, clock, workspace);
  auto global = run("notes-extra@global", install("notes-extra"), orvex_testing::ScriptedIsolate::echo, clock);
  orvex_testing::write_file(apps() / "notes" / "manifest.json", "{\"id\": \"notes\",");

  const Value answer = inspected("notes", true);
  EXPECT_EQ(*answer.string_at("loadedVersion"), "1.0.0");
  EXPECT_TRUE(answer.find("sourceVersion")->is_null());
  const Value* error = answer.find("manifestError");
  ASSERT_TRUE(error != nullptr && error->is_object()) << orvex_json::to_string(answer);
  EXPECT_EQ(*error->string_at("code"), "invalid_args") << orvex_json::to_string(*error);
  EXPECT_NE(error->find("location"), nullptr);
  const auto& instances = answer.find("instances")->as_array();
  ASSERT_EQ(instances.size(), 1u) << "an id that only begins the inspected one is another package";
  EXPECT_EQ(*instances[0].string_at("instance"), "notes@w1");
  EXPECT_EQ(orvex_json::to_string(*instances[0].find("workspace")), R"({"id":"w1","name":"One","cwd":null})");
  EXPECT_EQ(orvex_json::to_string(*instances[0].find("commands")), R"(["a","b"])");
  EXPECT_TRUE(instances[0].find("isolate")->find("alive")->as_bool());

  const Value global_one = store_.run(diagnose_app(*store_.env(), "notes-extra@global", false));
  EXPECT_TRUE(global_one.find("workspace")->is_null());
  EXPECT_TRUE(global_one.find("isolate")->is_null()) << "no probe, no request";
  EXPECT_TRUE(global.isolate->seen().empty());
  EXPECT_EQ(orvex_json::to_string(store_.run(diagnose_app(*store_.env(), "gone@w1", true))),
            R"({"id":"gone@w1","running":false})");
  played.isolate->end();
  global.isolate->end();
}

TEST_F(DevInspectTest, AnIsolateBusyPastTheLimitIsReportedAndTheRestIsFilled) {
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  auto played = run("notes@w1", install("notes"), orvex_testing::ScriptedIsolate::silent, clock);
  orvex_engine::Engine engine{2};
  auto diagnosing = orvex_engine::spawn(engine, diagnose_app(*store_.env(), "notes@w1", true));
  // The request's own time-out and the ping's limit wait on the clock.
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock->alarms() == 2; })) << clock->alarms();
  clock->advance(kPingLimit);
  const Value answer = diagnosing.get();
  EXPECT_EQ(orvex_json::to_string(*answer.find("isolate")), R"({"alive":false,"error":"no answer in 3s"})");
  EXPECT_EQ(*answer.string_at("id"), "notes");
  EXPECT_TRUE(answer.find("logs")->is_array());
  played.isolate->end();
}

TEST_F(DevInspectTest, ALinkedSourceInsideALargerRepositoryNamesItsRoot) {
  orvex_testing::GitSandbox git;
  const orvex_testing::GitRepo repo = git.init("mono");
  ASSERT_TRUE(orvex_testing::packages::write(repo.path() / "packages", "notes", "app.define({});"));
  ASSERT_TRUE(link(*store_.env(), (repo.path() / "packages" / "notes").string()));
  const Value answer = inspected("notes");
  EXPECT_TRUE(answer.find("linked")->as_bool());
  EXPECT_EQ(*answer.string_at("repoRoot"), fs::canonical(repo.path()).string());
  // A package that is its repository's root has none around it.
  ASSERT_TRUE(orvex_testing::packages::write(git.path(), "clock", "app.define({});"));
  orvex_testing::run_git_in(git.path() / "clock", {"init", "--quiet"});
  ASSERT_TRUE(link(*store_.env(), (git.path() / "clock").string()));
  EXPECT_TRUE(inspected("clock").find("repoRoot")->is_null());
}

}  // namespace
}  // namespace orvex_apps::dev
