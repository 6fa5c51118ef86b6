// A coding agent handed a new package on the real program: `app.devStart` makes the package and
// opens the agent package "claude" (a fixture here) in the package's folder; its window's
// terminal runs the fake agent program (libs/testing/agents/fake-agent-cli), the brief reaches it
// through the package's "ask", and the agent's Stop hook, through the relay, curl and the command
// port, carries what it was told.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/read.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "desktop/apps/testing/packages/fixtures.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif
#ifndef ORVEX_FAKE_AGENT_CLI
#error "ORVEX_FAKE_AGENT_CLI must name the fake agent program"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

TEST(AgentSessionProgramTest, ANewPackagesBriefReachesTheAgentWorkingInItsFolder) {
  const orvex_testing::TempDir dir("orvex-agent-session-program");
  const fs::path apps = dir.path() / "apps";
  ASSERT_TRUE(orvex_testing::packages::coding_agent(apps, ORVEX_FAKE_AGENT_CLI));
  orvex_testing::write_file(dir.path() / "home" / ".orvex-desktop" / "settings.json",
                            R"({"approvedPermissions": {"claude": ["pty"]}})");
  orvex_testing::write_file(dir.path() / "home" / ".orvex-desktop" / "isolated-test-profile", "");
  fs::create_directories(dir.path() / "src");
  const fs::path parent = fs::canonical(dir.path() / "src");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()},
                                                                    {"ORVEX_ISOLATED_TEST_ROUTE", "1"}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto result = [&](std::string_view name, const std::string& args) {
    return orvex_testing::command_result(static_cast<std::uint16_t>(*port), name, args);
  };
  const std::string where = R"(, "parent": )" + orvex_json::to_string(Value(parent.string())) + "}";

  const Value started = result("app.devStart", R"({"description": "A little timer app...")" + where);
  const fs::path folder = parent / "timer";
  const Value* agent = started.find("agent");
  ASSERT_TRUE(agent != nullptr && agent->find("opened") != nullptr) << orvex_json::to_string(started) << launch.err();
  EXPECT_TRUE(agent->find("opened")->as_bool()) << orvex_json::to_string(*agent);
  EXPECT_TRUE(agent->string_at("windowId") != nullptr) << orvex_json::to_string(*agent);
  EXPECT_TRUE(started.string_at("say")->ends_with("Claude is working on it in that folder and will report back when it is done."))
      << *started.string_at("say");

  Value status;
  const bool told = orvex_testing::eventually([&] {
    status = result("apps.claude.status", "{}");
    const Value* last = status.find("last");
    return last != nullptr && last->string_at("text") != nullptr;
  });
  ASSERT_TRUE(told) << orvex_json::to_string(status) << launch.err();
  EXPECT_EQ(*status.string_at("cwd"), folder.string());
  EXPECT_TRUE(status.find("last")->string_at("text")->starts_with(
      "you said: Build this Orvex package: A little timer app. The package `timer` is in " + folder.string()))
      << orvex_json::to_string(status);

  // An agent package that is not installed: the package is made, the agent reported missing.
  const Value without = result("app.devStart", R"({"description": "a clock", "agent": "codex")" + where);
  EXPECT_EQ(orvex_json::to_string(*without.find("agent")),
            R"({"opened":false,"agent":"codex","error":"the codex package is not installed"})");
  EXPECT_TRUE(without.string_at("say")->ends_with("The coding agent did not open: the codex package is not installed."));
  EXPECT_TRUE(launch.stop()) << launch.err();
}

}  // namespace
