// Agent hooks end to end on the real program: `orvex-desktop` (headless, its own HOME) with an
// agent package that opens a terminal of its own running the fake agent program
// (libs/testing/agents/fake-agent-cli), which reports through the relay script, curl and the
// command port; the package hears each hook in `onHook` and answers the last one from its `status`
// command.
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
#include "desktop/apps/testing/packages/package.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif
#ifndef ORVEX_FAKE_AGENT_CLI
#error "ORVEX_FAKE_AGENT_CLI must name the fake agent program"
#endif

namespace {

namespace fs = std::filesystem;
using orvex_json::Value;

// Opens a terminal running the agent program with the hook variables and its private header
// file; types a prompt once the agent is ready; keeps every hook it hears.
constexpr std::string_view kAgentPackage = R"(
const heard: any[] = [];
let ptyId = "";
let typed = false;
let output = "";
app.define({
  commands: {
    start: (args: { cli: string }) => {
      const h = (globalThis as any).hooks;
      if (h === null) return { error: "no hooks" };
      ptyId = app.pty.open({
        command: `'${args.cli}' '${h.relay}'`,
        files: { hook_header: `Authorization: Bearer ${h.token}\n` },
        env: { ORVEX_HOOK_URL: h.url },
      }).ptyId;
      return { ptyId };
    },
    status: () => ({ last: heard.length > 0 ? heard[heard.length - 1] : null, names: heard.map((n) => n.name), output }),
  },
  onPtyData: (event: { ptyId: string; data: string }) => {
    output += event.data;
    if (!typed && output.includes("fake-agent ready")) {
      typed = true;
      app.pty.write(ptyId, "hello there\r");
    }
  },
  onHook: (notification: any) => {
    heard.push(notification);
    app.status(notification.name);
  },
});
)";

TEST(AgentHooksProgramTest, AnAgentInAPackageTerminalReportsThroughItsHooks) {
  const orvex_testing::TempDir dir("orvex-agent-hooks-program");
  const fs::path apps = dir.path() / "apps";
  ASSERT_TRUE(orvex_testing::packages::write(
      apps, "fake-agent", kAgentPackage,
      orvex_json::read(R"({"agent": {}, "permissions": {"pty": true}, "commands": {"start": {}, "status": {}}})")
          ->as_object()));
  // The person approved the package's terminals.
  orvex_testing::write_file(dir.path() / "home" / ".orvex-desktop" / "settings.json",
                            R"({"approvedPermissions": {"fake-agent": ["pty"]}})");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"VAVOVEZ_ER_APPS_DIR", apps.string()}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto result = [&](std::string_view name, std::string_view args) {
    return orvex_testing::command_result(static_cast<std::uint16_t>(*port), name, args);
  };

  const Value started =
      result("apps.fake-agent.start", R"({"cli": ")" + std::string(ORVEX_FAKE_AGENT_CLI) + R"("})");
  ASSERT_TRUE(started.string_at("ptyId") != nullptr) << orvex_json::to_string(started) << launch.err();

  Value status;
  const bool ended = orvex_testing::eventually([&] {
    status = result("apps.fake-agent.status", "{}");
    const Value* last = status.find("last");
    return last != nullptr && last->string_at("name") != nullptr && *last->string_at("name") == "turnEnded";
  });
  ASSERT_TRUE(ended) << orvex_json::to_string(status) << launch.err();
  EXPECT_EQ(orvex_json::to_string(*status.find("names")), R"(["sessionStarted","turnEnded"])");
  const Value& last = *status.find("last");
  EXPECT_EQ(*last.string_at("text"), "you said: hello there");
  EXPECT_EQ(*last.string_at("event"), "Stop");
  EXPECT_TRUE(last.find("windowId")->is_null());
  EXPECT_TRUE(launch.stop()) << launch.err();
}

}  // namespace
