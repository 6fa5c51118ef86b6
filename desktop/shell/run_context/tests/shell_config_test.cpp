#include "desktop/shell/run_context/shell_config.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libs/platform/fs/file.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop::run_context {
namespace {

std::string json_of(const orvex_json::Object& members) {
  std::string out;
  orvex_json::write_value(out, orvex_json::Value(members));
  return out;
}

TEST(ShellConfig, ReadsItsKeysAndKeepsTheOthers) {
  auto config = ShellConfig::parse(R"({
    "app": {"windows": []},
    "productName": "Orvex",
    "plugins": {
      "deep-link": {"schemes": ["orvex"]},
      "updater": {"active": true, "pubkey": "key", "endpoints": ["https://a", "https://b"], "dialog": false}
    },
    "version": "0.2.69",
    "identifier": "com.orvex.desktop",
    "build": {"frontendDist": "dist"}
  })");
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->product_name, "Orvex");
  EXPECT_EQ(config->version, "0.2.69");
  EXPECT_EQ(config->identifier, "com.orvex.desktop");
  ASSERT_TRUE(config->plugins.updater);
  EXPECT_EQ(config->plugins.updater->pubkey, "key");
  EXPECT_EQ(config->plugins.updater->endpoints, (std::vector<std::string>{"https://a", "https://b"}));
  EXPECT_EQ(json_of(config->plugins.updater->other), R"({"active":true,"dialog":false})");
  EXPECT_EQ(json_of(config->plugins.other), R"({"deep-link":{"schemes":["orvex"]}})");
  EXPECT_EQ(json_of(config->other), R"({"app":{"windows":[]},"build":{"frontendDist":"dist"}})");
}

TEST(ShellConfig, AbsentAndNullKeysLeaveTheirFieldsEmpty) {
  for (const char* text : {"{}", R"({"productName":null,"version":null,"identifier":null,"plugins":null})",
                           R"({"plugins":{"updater":null}})", R"({"plugins":{"updater":{"pubkey":null}}})"}) {
    auto config = ShellConfig::parse(text);
    ASSERT_TRUE(config) << text << ": " << config.error().to_string();
    EXPECT_FALSE(config->product_name || config->version || config->identifier) << text;
    EXPECT_TRUE(config->other.empty() && config->plugins.other.empty()) << text;
    if (config->plugins.updater) {
      EXPECT_FALSE(config->plugins.updater->pubkey || config->plugins.updater->endpoints) << text;
    }
  }
}

TEST(ShellConfig, RefusesWrongTypesWithWhereTheyAre) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"productName": "Orvex",})", "trailing comma at line 1 column 25"},
      {"[]", "invalid type: sequence, expected struct ShellConfig at line 1 column 0"},
      {R"({"productName": 5})", "invalid type: integer `5`, expected a string at line 1 column 17"},
      {"{\n  \"version\": [0, 2]\n}", "invalid type: sequence, expected a string at line 2 column 13"},
      {R"({"identifier": true})", "invalid type: boolean `true`, expected a string at line 1 column 19"},
      {R"({"plugins": []})", "invalid type: sequence, expected struct PluginsConfig at line 1 column 12"},
      {R"({"plugins": {"updater": "x"}})",
       R"(invalid type: string "x", expected struct UpdaterConfig at line 1 column 27)"},
      {R"({"plugins": {"updater": {"endpoints": "https://a"}}})",
       R"(invalid type: string "https://a", expected a sequence at line 1 column 49)"},
      {R"({"plugins": {"updater": {"endpoints": [1]}}})",
       "invalid type: integer `1`, expected a string at line 1 column 40"},
  };
  for (const auto& c : cases) {
    auto config = ShellConfig::parse(c.text);
    ASSERT_FALSE(config) << c.text;
    EXPECT_EQ(config.error().to_string(), c.error) << c.text;
  }
}

TEST(ShellConfig, TheRepositorysFileIsTheDesktopProgramsConfiguration) {
  auto text = orvex_fs::read_file(std::filesystem::path(ORVEX_SOURCE_DIR) / "desktop/shell/orvex.conf.json");
  ASSERT_TRUE(text);
  auto config = ShellConfig::parse(*text);
  ASSERT_TRUE(config) << config.error().to_string();
  EXPECT_EQ(config->product_name, "Orvex");
  EXPECT_EQ(config->version, "0.2.69");
  EXPECT_EQ(config->identifier, "com.orvex.desktop");
  ASSERT_TRUE(config->plugins.updater);
  EXPECT_EQ(config->plugins.updater->pubkey, "");  // the self-updater has no key yet
  EXPECT_EQ(config->plugins.updater->endpoints, std::vector<std::string>{});
}

}  // namespace
}  // namespace orvex_desktop::run_context
