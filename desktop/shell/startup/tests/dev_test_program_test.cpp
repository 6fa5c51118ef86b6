// A package's tests on the real program: `orvex-desktop` (headless, its own HOME, on the isolated
// test route) with the pinned deno on its PATH and a provider key in its environment runs the
// tests and the API check of a linked copy of the docs' HN Search example over its command port,
// and a test of the package's own sees neither the command token nor the key.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"

#if !defined(ORVEX_DESKTOP_BINARY) || !defined(ORVEX_DENO) || !defined(ORVEX_REPOSITORY_DIR)
#error "ORVEX_DESKTOP_BINARY, ORVEX_DENO and ORVEX_REPOSITORY_DIR must name the program, deno and the repository"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

std::string quoted(const fs::path& path) { return orvex_json::to_string(Value(path.string())); }

TEST(DevTestProgramTest, ALinkedPackagesTestsPassAndItsOwnCodeSeesNoSecret) {
  orvex_testing::TempDir dir{"orvex-dev-test-program"};
  const fs::path apps = dir.path() / "apps";
  fs::create_directories(apps);
  orvex_testing::write_file(dir.path() / "home" / ".orvex-desktop" / "isolated-test-profile", "");
  const char* path = std::getenv("PATH");
  orvex_testing::LaunchOptions options{
      .env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()},
              {"VAVOVEZ_ER_CONFIG_DIR", (dir.path() / "config").string()},
              {"ORVEX_ISOLATED_TEST_ROUTE", "1"},
              {"OPENAI_API_KEY", "sk-provider-secret"},
              {"PATH", fs::path(ORVEX_DENO).parent_path().string() + ":" + (path ? path : "/usr/bin:/bin")}}};
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", std::move(options));
  const auto port_number = launch.port();
  ASSERT_TRUE(port_number.has_value()) << launch.err();
  const auto port = static_cast<std::uint16_t>(*port_number);

  const fs::path folder = dir.path() / "src" / "hn-search";
  fs::create_directories(folder.parent_path());
  fs::copy(fs::path(ORVEX_REPOSITORY_DIR) / "desktop/apps/docs/examples/hn-search", folder, fs::copy_options::recursive);
  const Value linked = orvex_testing::command_result(port, "app.link", R"({"path": )" + quoted(folder) + "}");
  ASSERT_EQ(*linked.string_at("linked"), "hn-search") << orvex_json::to_string(linked);
  ASSERT_TRUE(orvex_testing::command_result(port, "app.devKit", R"({"path": )" + quoted(folder) + "}").is_object());

  const Value passed = orvex_testing::command_result(port, "app.devTest", R"({"appId": "hn-search"})");
  EXPECT_TRUE(passed.find("ok")->as_bool()) << orvex_json::to_string(passed);
  EXPECT_EQ(*passed.string_at("say"), "The package's tests and API check pass.");
  EXPECT_EQ(*passed.string_at("deno"), ORVEX_DENO);

  // A test of the package's own that prints its environment, which it may read only with a
  // permission the run does not give: the run fails on that, and prints no secret.
  orvex_testing::write_file(folder / "main.test.ts",
                            "Deno.test(\"env\", () => { console.log(JSON.stringify(Deno.env.toObject())); });\n");
  const Value denied = orvex_testing::command_result(port, "app.devTest", R"({"appId": "hn-search"})");
  const std::string shown = orvex_json::to_string(denied);
  EXPECT_FALSE(denied.find("ok")->as_bool()) << shown;
  EXPECT_EQ(orvex_json::to_string(*denied.find("tests")->find("exitCode")), "1") << shown;
  EXPECT_FALSE(shown.contains("sk-provider-secret")) << shown;
  EXPECT_FALSE(shown.contains(orvex_testing::kLaunchToken)) << shown;

  const Value unknown = orvex_testing::command(port, "app.devTest", R"({"appId": "nobody"})");
  EXPECT_EQ(*unknown.find("error")->string_at("code"), "not_found") << orvex_json::to_string(unknown);
  EXPECT_TRUE(launch.stop());
}

}  // namespace
