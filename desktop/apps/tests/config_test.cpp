// Configuration values: where the file lives, how it reads (a damaged one as nothing), the
// description with and without live state, and the save: its file text, what it answers, what it
// refuses before writing, a folder that cannot be made, and two saves of one package at once.
#include "desktop/apps/config.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/apps/tests/queue_isolate.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "desktop/apps/testing/fake_apps_env.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/fixtures.h"

namespace orvex_apps::store {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_testing::packages::members_of;
namespace packages = orvex_testing::packages;

TEST(ConfigDir, TheVariableElseHomeElseTheCurrentFolder) {
  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_CONFIG_DIR", "HOME"};
  struct Case {
    const char* config;  // null: unset
    const char* home;
    const char* dir;
  };
  const Case cases[] = {
      {"/srv/config", "/home/a", "/srv/config"},
      {"", "/home/a", "/home/a/.orvex-desktop/config"},
      {nullptr, "/home/a", "/home/a/.orvex-desktop/config"},
      {nullptr, nullptr, "./.orvex-desktop/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    c.config ? ::setenv("VAVOVEZ_ER_CONFIG_DIR", c.config, 1) : ::unsetenv("VAVOVEZ_ER_CONFIG_DIR");
    c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
    EXPECT_EQ(config_dir(), std::filesystem::path(c.dir));
    EXPECT_EQ(config_path("notes"), std::filesystem::path(c.dir) / "notes.json");
  }
}

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    ::setenv("VAVOVEZ_ER_APPS_DIR", apps_.path().c_str(), 1);
    ::setenv("VAVOVEZ_ER_CONFIG_DIR", config_.path().c_str(), 1);
    auto written = packages::notes(apps_.path());
    EXPECT_TRUE(written) << written.error().message;
    if (written) notes_ = written->manifest;
  }
  ~ConfigTest() override { engine_.shutdown(); }

  std::filesystem::path file() const { return config_.path() / "notes.json"; }
  std::optional<std::string> file_text() const {
    auto read = orvex_fs::read_file(file());
    return read ? std::optional<std::string>(*read) : std::nullopt;
  }
  Answer save(const char* values, bool restart = false, std::string id = "notes") {
    return orvex_engine::block_on(engine_, configure(*env_, std::move(id), members_of(values), restart));
  }
  static std::string text(const Answer& answer) {
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }

  orvex_testing::SavedEnv saved_env_{"VAVOVEZ_ER_APPS_DIR", "VAVOVEZ_ER_CONFIG_DIR"};
  orvex_testing::TempDir apps_{"orvex-config-apps"};
  orvex_testing::TempDir config_{"orvex-config"};
  AppManifest notes_;
  std::shared_ptr<orvex_testing::FakeAppsEnv> env_ = orvex_testing::FakeAppsEnv::make();
  orvex_engine::Engine engine_{4};
};

TEST_F(ConfigTest, StoredValuesReadAsTheFilesObjectOrAsNothing) {
  const std::string over_bound = R"({"color": ")" + std::string(std::size_t{8} << 20, 'r') + R"("})";
  struct Case {
    const char* content;  // null: no file
    const char* values;
  };
  const Case cases[] = {
      {nullptr, "{}"},
      {R"({"color": "red", "gone": [1]})", R"({"color":"red","gone":[1]})"},
      {R"({"color": "red")", "{}"},
      {"[1, 2]", "{}"},
      {"", "{}"},
      // over the bound: kept aside, so that the next save loses nothing of it
      {over_bound.c_str(), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content ? c.content : "(none)");
    std::filesystem::remove(file());
    if (c.content) orvex_testing::write_file(file(), c.content);
    EXPECT_EQ(orvex_json::to_string(Value(config_values("notes"))), c.values);
  }
}

TEST_F(ConfigTest, TheDescriptionShowsDeclarationsStoredAndEffectiveValuesAndLiveState) {
  orvex_testing::write_file(file(), R"({"gone": 1, "color": null})");
  EXPECT_EQ(text(describe_config("notes")),
            R"({"id":"notes","fields":{"color":{"type":"string","default":"blue","secret":false},)"
            R"("engine":{"type":"string","default":5,"secret":false,"restart":true}},"values":{"gone":1,"color":null},)"
            R"("effective":{"color":null,"engine":5},"restartFields":["engine"]})");

  orvex_desktop_model::WindowInfo window;
  window.id = "w1";
  window.kind = orvex_desktop_model::WindowKind::App;
  window.app_id = "notes";
  orvex_desktop_model::WindowInfo tab = window;
  tab.id = "t1";
  tab.host_id = "w1";
  env_->on_windows = [=] { return std::vector<orvex_desktop_model::WindowInfo>{window, tab}; };
  testing::QueueIsolate running(notes_);
  env_->registry.insert("notes@ws", running.app());
  const Answer live = describe_config_live(*env_, "notes");
  ASSERT_TRUE(live);
  EXPECT_EQ(orvex_json::to_string(*live->find("windows")), "1");
  EXPECT_EQ(orvex_json::to_string(*live->find("running")), "true");
  EXPECT_EQ(live->as_object().members().back().first, "running");

  struct Refused {
    const char* id;
    const char* code;
  };
  for (const Refused& r : {Refused{"mail", "not_found"}, Refused{"../notes", "invalid_args"}}) {
    SCOPED_TRACE(r.id);
    const Answer described = describe_config(r.id);
    ASSERT_FALSE(described);
    EXPECT_EQ(described.error().code, r.code);
    EXPECT_FALSE(describe_config_live(*env_, r.id));
  }
}

TEST_F(ConfigTest, ASaveWritesTheValuesPrettyAndAnswersWhatMoved) {
  struct Case {
    const char* name;
    const char* stored;  // null: no file
    const char* values;
    const char* file;
    const char* answer;
  };
  const Case cases[] = {
      {"empty values make an empty file", nullptr, "{}", "{}",
       R"({"id":"notes","values":{},"changed":[],"restartFields":[],"windows":0,"told":0,"restartNeeded":false,"restarted":false})"},
      {"the default saved is written but not changed", nullptr, R"({"engine":5})", "{\n  \"engine\": 5\n}",
       R"({"id":"notes","values":{"engine":5},"changed":[],"restartFields":[],"windows":0,"told":0,"restartNeeded":false,"restarted":false})"},
      {"null over a default is saved and in force", nullptr, R"({"color":null})", "{\n  \"color\": null\n}",
       R"({"id":"notes","values":{"color":null},"changed":["color"],"restartFields":[],"windows":0,"told":0,"restartNeeded":false,"restarted":false})"},
      {"a key set again keeps its place, a new one is appended", R"({"gone":[1,{"a":2}],"engine":3})",
       R"({"color":"red","engine":4})",
       "{\n  \"gone\": [\n    1,\n    {\n      \"a\": 2\n    }\n  ],\n  \"engine\": 4,\n  \"color\": \"red\"\n}",
       R"({"id":"notes","values":{"gone":[1,{"a":2}],"engine":4,"color":"red"},"changed":["color","engine"],"restartFields":["engine"],"windows":0,"told":0,"restartNeeded":false,"restarted":false})"},
      {"a damaged file is replaced by the new values alone", R"({"engine":)", R"({"color":"red"})",
       "{\n  \"color\": \"red\"\n}",
       R"({"id":"notes","values":{"color":"red"},"changed":["color"],"restartFields":[],"windows":0,"told":0,"restartNeeded":false,"restarted":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    if (c.stored) orvex_testing::write_file(file(), c.stored);
    EXPECT_EQ(text(save(c.values)), c.answer);
    EXPECT_EQ(file_text(), std::optional<std::string>(c.file));
  }
  // Nothing but the file itself is left in the folder.
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(config_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"notes.json"});
}

TEST_F(ConfigTest, RunningInstancesAreToldAndConfigRestartMakesEveryChangeARestartOne) {
  auto written = packages::notes(apps_.path(), members_of(R"({"configRestart": true})"));
  ASSERT_TRUE(written) << written.error().message;
  testing::QueueIsolate first(written->manifest);
  testing::QueueIsolate second(written->manifest);
  env_->registry.insert("notes@w1", first.app());
  env_->registry.insert("notes@w2", second.app());
  EXPECT_EQ(
      text(save(R"({"color":"red"})")),
      R"({"id":"notes","values":{"color":"red"},"changed":["color"],"restartFields":["color"],"windows":0,"told":2,"restartNeeded":true,"restarted":false})");
  first.end();
  ASSERT_EQ(first.seen().size(), 1u);
  EXPECT_EQ(first.seen()[0].kind, "configure");
  EXPECT_EQ(orvex_json::to_string(first.seen()[0].payload),
            R"({"config":{"color":"red","engine":5},"changed":["color"],"previous":{"color":"blue","engine":5}})");
}

TEST_F(ConfigTest, ASecretFieldsValueIsSavedButEveryAnswerShowsItAsSet) {
  auto written = packages::notes(
      apps_.path(), members_of(R"({"config": {"color": {"default": "blue"}, "token": {"secret": true, "default": "none"}}})"));
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(
      text(save(R"({"token":"s3cret","color":"red"})")),
      R"x({"id":"notes","values":{"token":"(set)","color":"red"},"changed":["color","token"],"restartFields":[],"windows":0,"told":0,"restartNeeded":false,"restarted":false})x");
  // The file holds the value itself, readable by its owner only.
  EXPECT_EQ(file_text(), std::optional<std::string>("{\n  \"token\": \"s3cret\",\n  \"color\": \"red\"\n}"));
  EXPECT_EQ(std::filesystem::status(file()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const Answer described = describe_config("notes");
  ASSERT_TRUE(described);
  EXPECT_EQ(orvex_json::to_string(*described->find("values")), R"x({"token":"(set)","color":"red"})x");
  EXPECT_EQ(orvex_json::to_string(*described->find("effective")), R"x({"color":"red","token":"(set)"})x");
  const Answer live = describe_config_live(*env_, "notes");
  ASSERT_TRUE(live);
  EXPECT_EQ(orvex_json::to_string(*live->find("values")), R"x({"token":"(set)","color":"red"})x");
  // A secret saved as null holds nothing to hide; its default is the manifest's, shown as declared.
  EXPECT_EQ(orvex_json::to_string(*save(R"({"token":null})")->find("values")), R"({"token":null,"color":"red"})");
  std::filesystem::remove(file());
  EXPECT_EQ(orvex_json::to_string(*describe_config("notes")->find("effective")), R"({"color":"blue","token":"none"})");
}

TEST_F(ConfigTest, RefusedSavesWriteNothing) {
  orvex_testing::write_file(file(), R"({"color": "red"})");
  struct Case {
    const char* id;
    const char* values;
    const char* error;
  };
  const Case cases[] = {
      {"notes", R"({"color":"green","size":1})",
       R"(invalid_args: app notes declares no config field "size" (has: color, engine))"},
      {"mail", R"({"color":"green"})", nullptr},
      {"../notes", R"({"color":"green"})", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const Answer saved = save(c.values, false, c.id);
    ASSERT_FALSE(saved);
    if (c.error) EXPECT_EQ(text(saved), c.error);
    EXPECT_EQ(file_text(), std::optional<std::string>(R"({"color": "red"})"));
  }
}

TEST_F(ConfigTest, AConfigFolderThatCannotBeMadeFailsAndWritesNothing) {
  orvex_testing::write_file(config_.path() / "plain", "a file");
  ::setenv("VAVOVEZ_ER_CONFIG_DIR", (config_.path() / "plain" / "config").c_str(), 1);
  const Answer saved = save(R"({"color":"red"})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "internal");
  EXPECT_TRUE(saved.error().message.starts_with("mkdir config: ")) << saved.error().message;
  EXPECT_EQ(orvex_fs::read_file(config_.path() / "plain").value_or(""), "a file");
}

TEST_F(ConfigTest, AConfigFileThatCannotBeReplacedFailsTheRenameAndStays) {
  std::filesystem::create_directories(file() / "held");
  const Answer saved = save(R"({"color":"green"})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "internal");
  EXPECT_TRUE(saved.error().message.starts_with("rename config: ")) << saved.error().message;
  EXPECT_TRUE(std::filesystem::is_directory(file() / "held"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(config_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"notes.json"});
}

// A folder no file can be made in, whoever the test runs as: the process folder of the system.
TEST_F(ConfigTest, AFolderThatTakesNoFileFailsTheWrite) {
  ::setenv("VAVOVEZ_ER_CONFIG_DIR", "/proc", 1);
  const Answer saved = save(R"({"color":"green"})");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, "internal");
  EXPECT_TRUE(saved.error().message.starts_with("write /proc/notes.json: ")) << saved.error().message;
}

TEST_F(ConfigTest, TwoSavesOfOnePackageAtOnceLeaveOneWholeFileWithBoth) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(file());
    auto color = orvex_engine::spawn(engine_, configure(*env_, "notes", members_of(R"({"color":"red"})"), false));
    auto engine = orvex_engine::spawn(engine_, configure(*env_, "notes", members_of(R"({"engine":7})"), false));
    ASSERT_TRUE(color.get());
    ASSERT_TRUE(engine.get());
    const Object stored = config_values("notes");
    ASSERT_EQ(stored.size(), 2u) << file_text().value_or("(none)");
    EXPECT_EQ(orvex_json::to_string(*stored.find("color")), R"("red")");
    EXPECT_EQ(orvex_json::to_string(*stored.find("engine")), "7");
  }
}

}  // namespace
}  // namespace orvex_apps::store
