// The person's own MCP server on the real program: the person saves the reference server (over
// its standard streams, for one agent package), sets its secret and tests it; the agent, with the
// MCP SDK's client, finds the server's echo among its tools and calls it once the person approves
// the card; a script is given no server; and the program's end takes the server's child with it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/launch.h"
#include "libs/testing/port_client.h"
#include "libs/testing/programs.h"

#ifndef ORVEX_DESKTOP_BINARY
#error "ORVEX_DESKTOP_BINARY must name the program under test"
#endif

namespace {

using orvex_json::Value;

const std::string kPeers = ORVEX_MCP_PEERS;
const std::string kEverything = kPeers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";
constexpr std::string_view kSecret = "e2e-secret-value-7f3a";

// Whether a process runs whose command line holds `needle`.
bool running_with(std::string_view needle) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = orvex_testing::read_file(entry.path() / "cmdline");
    for (char& c : line) c = c == '\0' ? ' ' : c;
    if (line.contains(needle)) return true;
  }
  return false;
}

TEST(McpClientProgramTest, ThePersonsServerReachesTheAgentItWasGivenAndEndsWithTheProgram) {
  orvex_testing::TempDir dir{"orvex-mcp-client-program"};
  orvex_testing::write_file(dir.path() / "home" / ".orvex-desktop" / "isolated-test-profile", "");
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home",
                               orvex_testing::LaunchOptions{.env = {{"ORVEX_ISOLATED_TEST_ROUTE", "1"}}});
  const std::optional<int> port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const auto command = [&](std::string_view name, const std::string& args) {
    return orvex_testing::command(static_cast<std::uint16_t>(*port), name, args);
  };
  const std::string tag = "orvex-e2e-" + std::to_string(::getpid());
  const std::string server = R"({"server": {"id": "everything", "name": "Everything", "transport": {"kind": "stdio",
      "command": "node", "args": [)" + orvex_json::to_string(Value(kEverything)) + R"(, "stdio", ")" + tag + R"("],
      "envKeys": ["EVERYTHING_KEY"]}, "access": {"agents": {"kind": "only", "targets": [{"kind": "package", "value": "claude"}]}}}})";
  EXPECT_EQ(orvex_json::to_string(command("mcp.save", server)), R"({"ok":true,"result":{"saved":"everything"}})");
  EXPECT_EQ(orvex_json::to_string(command("mcp.setSecret", R"({"id": "everything", "key": "env:EVERYTHING_KEY", "value": ")" +
                                                              std::string(kSecret) + R"("})")),
            R"({"ok":true,"result":{"id":"everything","key":"env:EVERYTHING_KEY","set":true}})");
  const std::string tested = orvex_json::to_string(command("mcp.test", R"({"id": "everything"})"));
  EXPECT_TRUE(tested.starts_with(R"({"ok":true,"result":{"ok":true,"status":"connected","tools":[{"name":"echo",)")) << tested;
  const std::string servers = orvex_json::to_string(command("mcp.servers", "{}"));
  EXPECT_TRUE(servers.contains(R"("running":true,"chips":["All Claude agents"],"tokenSet":false,"envSet":{"EVERYTHING_KEY":true})"))
      << servers;
  EXPECT_FALSE(servers.contains(kSecret));

  // The agent sees the tool and calls it; the person approves the card.
  std::optional<std::string> seen;
  std::thread agent([&] {
    seen = orvex_testing::run_capture(
        "node " + orvex_testing::shell_quoted(ORVEX_SDK_AGENT) + " " +
        orvex_testing::shell_quoted(kPeers + "/node_modules/@modelcontextprotocol/sdk") + " " +
        orvex_testing::shell_quoted("http://127.0.0.1:" + std::to_string(*port) + "/mcp/claude") + " " +
        orvex_testing::kLaunchToken + " everything__echo '{\"message\": \"from the agent\"}'");
  });
  std::string card;
  const bool asked = orvex_testing::eventually([&] {
    const Value pending = command("security.pending", "{}");
    const Value* list = pending.find("result") != nullptr ? pending.find("result")->find("pending") : nullptr;
    if (list == nullptr || !list->is_array() || list->as_array().empty()) return false;
    card = orvex_json::to_string(list->as_array()[0]);
    return true;
  });
  EXPECT_TRUE(asked);
  EXPECT_TRUE(card.contains(R"("capability":"mcp:everything","subject":"everything__echo")")) << card;
  const std::string card_id = *orvex_json::read(card)->string_at("id");
  EXPECT_EQ(orvex_json::to_string(command("security.resolve", R"({"id": ")" + card_id + R"(", "granted": true, "scope": "once"})")),
            R"({"ok":true,"result":{"resolved":true}})");
  agent.join();
  ASSERT_TRUE(seen) << "the SDK agent did not run";
  const auto answer = orvex_json::read(*seen);
  ASSERT_TRUE(answer) << *seen << launch.err();
  EXPECT_TRUE(orvex_json::to_string(*answer->find("tools")).contains(R"("everything__echo")"));
  EXPECT_EQ(orvex_json::to_string(*answer->find("result")),
            R"({"content":[{"type":"text","text":"Echo: from the agent"}]})");

  // A script is given no server.
  const std::string script = orvex_json::to_string(
      command("code.run", R"({"source": "const listed = await wm.mcp.list(); return listed.servers.length;"})"));
  EXPECT_TRUE(script.contains(R"("ok":true)")) << script;
  EXPECT_TRUE(script.contains(R"("result":0)")) << script;

  EXPECT_FALSE(launch.log().contains(kSecret));
  EXPECT_TRUE(running_with(tag));
  EXPECT_TRUE(launch.stop()) << launch.err();
  EXPECT_TRUE(orvex_testing::eventually([&] { return !running_with(tag); }));
}

}  // namespace
