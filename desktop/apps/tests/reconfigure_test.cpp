// Reconfiguration: the plan of a save (what is stored, what is in force before and after, what
// moved and what needs a restart), the open windows of a package, the "configure" message to every
// running instance, and the answer of a save: told in place, or restarted when asked for.
#include "desktop/apps/reconfigure.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/apps/tests/queue_isolate.h"
#include "desktop/settings/store.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_apps::reconfigure {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::packages::members_of;
using orvex_wm_types::manifest::AppManifest;

// "color" (default "blue"), "engine" (default 5, restart), "label" (no default).
AppManifest settings_manifest(bool config_restart = false) {
  AppManifest m;
  m.id = "notes";
  m.config["color"].default_value = Value("blue");
  m.config["engine"].default_value = Value(5);
  m.config["engine"].restart = true;
  m.config["label"] = {};
  m.config_restart = config_restart;
  return m;
}

std::string text(const Object& o) { return orvex_json::to_string(Value(o)); }
std::string text(const Value& v) { return orvex_json::to_string(v); }
std::string text(const std::vector<std::string>& names) {
  orvex_json::Array out;
  for (const std::string& n : names) out.emplace_back(n);
  return orvex_json::to_string(Value(std::move(out)));
}

TEST(ReconfigurePlan, ValuesInForceAndWhatMoved) {
  struct Case {
    const char* name;
    const char* stored;
    const char* updated;
    bool config_restart;
    const char* values;
    const char* previous;
    const char* config;
    const char* changed;
    const char* restart;
  };
  const Case cases[] = {
      {"an unchanged value moves nothing", R"({"color":"red"})", R"({"color":"red"})", false, R"({"color":"red"})",
       R"({"color":"red","engine":5,"label":null})", R"({"color":"red","engine":5,"label":null})", "[]", "[]"},
      {"2 over 2.0 is no change", R"({"engine":2.0})", R"({"engine":2})", false, R"({"engine":2})",
       R"({"color":"blue","engine":2.0,"label":null})", R"({"color":"blue","engine":2,"label":null})", "[]", "[]"},
      {"the default saved is no change", "{}", R"({"engine":5})", false, R"({"engine":5})",
       R"({"color":"blue","engine":5,"label":null})", R"({"color":"blue","engine":5,"label":null})", "[]", "[]"},
      {"a first value off the default moves", "{}", R"({"engine":6})", false, R"({"engine":6})",
       R"({"color":"blue","engine":5,"label":null})", R"({"color":"blue","engine":6,"label":null})", R"(["engine"])",
       R"(["engine"])"},
      {"null over a default is null, not the default", "{}", R"({"color":null})", false, R"({"color":null})",
       R"({"color":"blue","engine":5,"label":null})", R"({"color":null,"engine":5,"label":null})", R"(["color"])",
       "[]"},
      {"a setting without default moves from null", "{}", R"({"label":"x"})", false, R"({"label":"x"})",
       R"({"color":"blue","engine":5,"label":null})", R"({"color":"blue","engine":5,"label":"x"})", R"(["label"])",
       "[]"},
      {"stored entries keep their place, undeclared ones too, new ones come last",
       R"({"gone":1,"engine":3,"color":"red"})", R"({"label":"x","engine":4})", false,
       R"({"gone":1,"engine":4,"color":"red","label":"x"})", R"({"color":"red","engine":3,"label":null})",
       R"({"color":"red","engine":4,"label":"x"})", R"(["engine","label"])", R"(["engine"])"},
      {"equal objects in another member order are no change", R"({"label":{"a":1,"b":[true]}})",
       R"({"label":{"b":[true],"a":1}})", false, R"({"label":{"b":[true],"a":1}})",
       R"({"color":"blue","engine":5,"label":{"a":1,"b":[true]}})",
       R"({"color":"blue","engine":5,"label":{"b":[true],"a":1}})", "[]", "[]"},
      {"a number and its text differ", R"({"label":1})", R"({"label":"1"})", false, R"({"label":"1"})",
       R"({"color":"blue","engine":5,"label":1})", R"({"color":"blue","engine":5,"label":"1"})", R"(["label"])", "[]"},
      {"configRestart makes every changed setting a restart one", "{}", R"({"color":"red","label":"x"})", true,
       R"({"color":"red","label":"x"})", R"({"color":"blue","engine":5,"label":null})",
       R"({"color":"red","engine":5,"label":"x"})", R"(["color","label"])", R"(["color","label"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto change = plan(settings_manifest(c.config_restart), members_of(c.stored), members_of(c.updated));
    ASSERT_TRUE(change) << change.error().message;
    EXPECT_EQ(text(change->values), c.values);
    EXPECT_EQ(text(change->previous), c.previous);
    EXPECT_EQ(text(change->config), c.config);
    EXPECT_EQ(text(change->changed), c.changed);
    EXPECT_EQ(text(change->restart), c.restart);
  }
}

TEST(ReconfigurePlan, AnUndeclaredSettingRefusesTheWholeSaveAndListsTheDeclaredOnes) {
  struct Case {
    const char* updated;
    const char* message;
  };
  const Case cases[] = {
      {R"({"color":"red","size":3})", R"(app notes declares no config field "size" (has: color, engine, label))"},
      {R"({"a\"b":1})", R"(app notes declares no config field "a\"b" (has: color, engine, label))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.updated);
    auto change = plan(settings_manifest(), {}, members_of(c.updated));
    ASSERT_FALSE(change);
    EXPECT_EQ(change.error().code, "invalid_args");
    EXPECT_EQ(change.error().message, c.message);
  }
  AppManifest bare;
  bare.id = "daemon";
  auto none = plan(bare, {}, members_of(R"({"x":1})"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, R"(app daemon declares no config field "x" (has: ))");
}

orvex_desktop_model::WindowInfo window(std::string id, std::optional<std::string> app,
                                       std::optional<std::string> host = std::nullopt,
                                       orvex_desktop_model::WindowKind kind = orvex_desktop_model::WindowKind::App) {
  orvex_desktop_model::WindowInfo w;
  w.id = std::move(id);
  w.kind = kind;
  w.app_id = std::move(app);
  w.host_id = std::move(host);
  return w;
}

class ReconfigureTest : public ::testing::Test {
 protected:
  ReconfigureTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps_.path().c_str(), 1);
    auto written = orvex_testing::packages::notes(apps_.path());
    EXPECT_TRUE(written) << written.error().message;
    if (written) manifest_ = written->manifest;
    env_->on_spawn = [this](AppManifest manifest, std::filesystem::path, std::optional<orvex_desktop_model::Workspace>,
                            std::string) { return spawned(std::move(manifest)); };
  }
  ~ReconfigureTest() override { engine_.shutdown(); }

  // An instance of the package registered under `key`, read by a queue-reading isolate.
  testing::QueueIsolate& run(const AppManifest& manifest, const std::string& key) {
    isolates_.push_back(std::make_unique<testing::QueueIsolate>(manifest));
    env_->registry.insert(key, isolates_.back()->app());
    return *isolates_.back();
  }
  orvex_engine::Task<env::AppsEnv::Spawned> spawned(AppManifest manifest) {
    isolates_.push_back(std::make_unique<testing::QueueIsolate>(std::move(manifest)));
    co_return isolates_.back()->app();
  }

  Change change_of(const char* stored, const char* updated) {
    auto change = plan(manifest_, members_of(stored), members_of(updated));
    EXPECT_TRUE(change) << change.error().message;
    return change ? *change : Change{};
  }
  Value settled(const Change& change, bool restart) {
    return orvex_engine::block_on(engine_, settle(*env_, "notes", change, restart));
  }
  std::vector<std::string> configures(const testing::QueueIsolate& isolate) {
    std::vector<std::string> out;
    for (const running::AppRequest& r : isolate.seen()) {
      if (r.kind == "configure") out.push_back(orvex_json::to_string(r.payload));
    }
    return out;
  }
  std::size_t spawns() const {
    std::size_t n = 0;
    for (const std::string& call : env_->calls_seen()) n += call.starts_with("spawn ");
    return n;
  }

  orvex_testing::SavedEnv saved_env_{"VAVOVEZ_ER_APPS_DIR"};
  orvex_testing::TempDir apps_{"orvex-reconfigure"};
  std::shared_ptr<orvex_settings::settings::SettingsStore> settings_ =
      orvex_settings::settings::SettingsStore::empty(apps_.path() / "settings.json");
  AppManifest manifest_;
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  std::vector<std::unique_ptr<testing::QueueIsolate>> isolates_;
  orvex_engine::Engine engine_{2};
};

TEST_F(ReconfigureTest, OpenWindowsCountTopLevelWindowsOfThePackageOnly) {
  env_->on_windows = [] {
    return std::vector<orvex_desktop_model::WindowInfo>{
        window("w1", "notes"),
        window("t1", "notes", "w1"),
        window("t2", "notes", "w1"),
        window("w2", "clock"),
        window("t3", "notes", "w2"),
        window("b1", std::nullopt, std::nullopt, orvex_desktop_model::WindowKind::Browser),
        window("w3", "notes", ""),
    };
  };
  EXPECT_EQ(open_windows(*env_, "notes"), 2u);
  EXPECT_EQ(open_windows(*env_, "clock"), 1u);
  EXPECT_EQ(open_windows(*env_, "daemon"), 0u);
}

TEST_F(ReconfigureTest, EveryRunningInstanceOfThePackageIsToldOnceAndAnEndedOneIsNotCounted) {
  testing::QueueIsolate& first = run(manifest_, "notes@w1");
  testing::QueueIsolate& second = run(manifest_, "notes@w2");
  testing::QueueIsolate& ended = run(manifest_, "notes@w3");
  AppManifest other;
  other.id = "clock";
  testing::QueueIsolate& clock = run(other, "clock@global");
  ended.end();

  const Change change = change_of(R"({"engine":5})", R"({"color":"red"})");
  EXPECT_EQ(tell(*env_, "notes", change), 2u);
  first.end();
  second.end();
  clock.end();
  const std::string payload =
      R"({"config":{"color":"red","engine":5},"changed":["color"],"previous":{"color":"blue","engine":5}})";
  EXPECT_EQ(configures(first), std::vector<std::string>{payload});
  EXPECT_EQ(configures(second), std::vector<std::string>{payload});
  EXPECT_TRUE(configures(clock).empty());
  EXPECT_EQ(tell(*env_, "daemon", change), 0u);
}

TEST_F(ReconfigureTest, TheAnswerOfASaveTellsOrRestartsAsTheCallerAskedAndThePackageRuns) {
  struct Case {
    const char* name;
    bool running;
    bool window;
    bool spawn_fails;
    const char* updated;
    bool restart;
    const char* answer;
    std::size_t told_messages;
    std::size_t spawned;
  };
  const Case cases[] = {
      {"an unchanged value is still told", true, false, false, R"({"color":"blue"})", false,
       R"({"values":{"color":"blue"},"changed":[],"restartFields":[],"windows":0,"told":1,"restartNeeded":false,"restarted":false})",
       1, 0},
      {"a restart setting told in place needs a restart", true, true, false, R"({"engine":6})", false,
       R"({"values":{"engine":6},"changed":["engine"],"restartFields":["engine"],"windows":1,"told":1,"restartNeeded":true,"restarted":false})",
       1, 0},
      {"a restart asked for restarts instead of telling", true, true, false, R"({"engine":6})", true,
       R"({"values":{"engine":6},"changed":["engine"],"restartFields":["engine"],"windows":1,"told":0,"restartNeeded":false,"restarted":true})",
       0, 1},
      {"a restart asked for restarts even with nothing to restart for", true, false, false, R"({"color":"red"})", true,
       R"({"values":{"color":"red"},"changed":["color"],"restartFields":[],"windows":0,"told":0,"restartNeeded":false,"restarted":true})",
       0, 1},
      {"a window alone makes the package live", false, true, false, R"({"engine":6})", false,
       R"({"values":{"engine":6},"changed":["engine"],"restartFields":["engine"],"windows":1,"told":0,"restartNeeded":true,"restarted":false})",
       0, 0},
      {"a failed restart is in the answer", true, false, true, R"({"engine":6})", true,
       R"({"values":{"engine":6},"changed":["engine"],"restartFields":["engine"],"windows":0,"told":0,"restartNeeded":true,"restarted":false,"restartError":"reload of notes failed in start: app notes cannot start in this test; the previous version keeps running"})",
       0, 1},
      {"a package neither running nor shown is told nothing and needs nothing", false, false, false,
       R"({"engine":6})", false,
       R"({"values":{"engine":6},"changed":["engine"],"restartFields":["engine"],"windows":0,"told":0,"restartNeeded":false,"restarted":false})",
       0, 0},
      {"nor is it restarted when asked", false, false, false, R"({"engine":6})", true,
       R"({"values":{"engine":6},"changed":["engine"],"restartFields":["engine"],"windows":0,"told":0,"restartNeeded":false,"restarted":false})",
       0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_ = orvex_testing::FakeAppsEnv::make();
    env_->fake_host->set_settings(settings_.get());
    // The package's usual instance is the one of workspace "ws".
    env_->on_active_or_default = [] {
      orvex_desktop_model::Workspace ws;
      ws.id = "ws";
      return std::optional(ws);
    };
    isolates_.clear();
    if (!c.spawn_fails) {
      env_->on_spawn = [this](AppManifest manifest, std::filesystem::path,
                              std::optional<orvex_desktop_model::Workspace>,
                              std::string) { return spawned(std::move(manifest)); };
    }
    if (c.window) {
      env_->on_windows = [] {
        return std::vector<orvex_desktop_model::WindowInfo>{window("w1", "notes"), window("t1", "notes", "w1")};
      };
    }
    testing::QueueIsolate* instance = c.running ? &run(manifest_, "notes@ws") : nullptr;
    const Value answer = settled(change_of("{}", c.updated), c.restart);
    EXPECT_EQ(text(answer), c.answer);
    EXPECT_EQ(spawns(), c.spawned);
    if (instance == nullptr) continue;
    instance->end();
    EXPECT_EQ(configures(*instance).size(), c.told_messages);
    if (c.spawned > 0) {
      const bool stopped = !instance->seen().empty() && instance->seen().back().kind == "stop";
      if (c.spawn_fails) {
        // A reload whose start failed leaves the old instance running under its key.
        EXPECT_FALSE(stopped);
        EXPECT_EQ(env_->registry.get("notes@ws"), instance->app());
      } else {
        // The old instance was asked to stop once the new one ran under the same key.
        EXPECT_TRUE(stopped);
        ASSERT_NE(env_->registry.get("notes@ws"), nullptr);
        EXPECT_NE(env_->registry.get("notes@ws"), instance->app());
      }
    }
  }
}

}  // namespace
}  // namespace orvex_apps::reconfigure
