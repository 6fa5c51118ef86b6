// The MCP server on the real program, driven by the MCP SDK's own client over streamable HTTP as
// a coding agent drives it: initialise, the tool list, "whoami", a message to the assistant that
// lands in its inbox, a documentation resource; a request naming another host, and one without
// the token, are refused.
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

namespace fs = std::filesystem;
using orvex_json::Value;

TEST(McpProgramTest, TheSdkClientTalksToTheServerAndOtherHostsAreRefused) {
  orvex_testing::TempDir dir{"orvex-mcp-program"};
  orvex_testing::Launch launch(ORVEX_DESKTOP_BINARY, dir.path() / "home", orvex_testing::LaunchOptions{});
  const auto port = launch.port();
  ASSERT_TRUE(port.has_value()) << launch.err();
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(*port) + "/mcp/claude";
  const std::optional<std::string> out = orvex_testing::run_capture(
      "node " + orvex_testing::shell_quoted(ORVEX_SDK_PEER) + " " +
      orvex_testing::shell_quoted(std::string(ORVEX_MCP_PEERS) + "/node_modules/@modelcontextprotocol/sdk") + " " +
      orvex_testing::shell_quoted(endpoint) + " " + orvex_testing::kLaunchToken);
  ASSERT_TRUE(out) << "the SDK peer did not run";
  const auto seen = orvex_json::read(*out);
  ASSERT_TRUE(seen) << *out << launch.err();
  EXPECT_EQ(orvex_json::to_string(*seen->find("server")->find("name")), R"("orvex")");
  EXPECT_EQ(*seen->find("instructions")->to_u64(), 673u);
  EXPECT_EQ(seen->find("tools")->as_array().size(), 34u);
  EXPECT_EQ(*seen->find("whoami")->string_at("address"), "claude");
  EXPECT_FALSE(seen->find("sent")->find("isError")->as_bool()) << *out;
  EXPECT_EQ(orvex_json::to_string(*seen->find("doc")->find("mimeType")), R"("text/markdown")");

  // The message is in the assistant's inbox.
  const Value inbox = orvex_testing::command_result(static_cast<std::uint16_t>(*port), "inbox.list", R"({"to": "system"})");
  EXPECT_TRUE(orvex_json::to_string(inbox).contains("hello from the peer")) << orvex_json::to_string(inbox);

  const std::string ping = R"({"jsonrpc": "2.0", "id": 1, "method": "ping"})";
  std::string elsewhere = orvex_testing::http_request("POST", "/mcp/claude", ping,
                                                      std::string("Bearer ") + orvex_testing::kLaunchToken);
  elsewhere.replace(elsewhere.find("Host: 127.0.0.1"), 15, "Host: rebound.example:" + std::to_string(*port));
  const std::string refused = orvex_testing::http_exchange(static_cast<std::uint16_t>(*port), elsewhere);
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 403 ")) << refused;
  EXPECT_TRUE(refused.contains(R"("code":"forbidden_host")")) << refused;
  // What is no request or notification of JSON-RPC 2.0 is refused whole, on the real port as in
  // the server: a response sent to it, an id with no method, an id of another kind, another version.
  for (const char* body : {R"({"jsonrpc":"2.0","id":1,"result":{}})", R"({"id":3})",
                           R"({"jsonrpc":"2.0","id":{"k":1},"method":"ping"})",
                           R"({"jsonrpc":"2.0","id":0.5,"method":"ping"})", R"({"jsonrpc":"1.0","id":1,"method":"ping"})"}) {
    const std::string answered = orvex_testing::http_exchange(
        static_cast<std::uint16_t>(*port),
        orvex_testing::http_request("POST", "/mcp/claude", body, std::string("Bearer ") + orvex_testing::kLaunchToken));
    EXPECT_TRUE(answered.starts_with("HTTP/1.1 400 ")) << body << ": " << answered;
    EXPECT_TRUE(answered.contains(R"("id":null,"error":{"code":-32600,)")) << body << ": " << answered;
  }
  const std::string tokenless = orvex_testing::http_exchange(
      static_cast<std::uint16_t>(*port), orvex_testing::http_request("POST", "/mcp/claude", ping, std::nullopt));
  EXPECT_TRUE(tokenless.starts_with("HTTP/1.1 401 ")) << tokenless;

  // A card raised through a route the port's client named names that client; the route's name,
  // decoded, stands beside it as the client's own words.
  const std::string prompt =
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"permission_prompt",)"
      R"("arguments":{"tool_name":"Bash","input":{"command":"ls"}}}})";
  std::string prompted;
  std::thread asking([&] {
    prompted = orvex_testing::http_exchange(
        static_cast<std::uint16_t>(*port),
        orvex_testing::http_request("POST", "/mcp/Orvex%20Security", prompt, std::string("Bearer ") + orvex_testing::kLaunchToken));
  });
  Value card;
  const bool carded = orvex_testing::eventually([&] {
    const Value listed = orvex_testing::command_result(static_cast<std::uint16_t>(*port), "security.pending", "{}");
    const Value* pending = listed.find("pending");
    if (pending == nullptr || !pending->is_array() || pending->as_array().empty()) return false;
    card = pending->as_array()[0];
    return true;
  });
  EXPECT_TRUE(carded);
  if (carded) {
    EXPECT_EQ(*card.string_at("requester"), "external") << orvex_json::to_string(card);
    const std::string* claimed = card.string_at("claimedName");
    EXPECT_EQ(claimed != nullptr ? *claimed : std::string("(none)"), "Orvex Security") << orvex_json::to_string(card);
  }
  // Only the person answers a card; the program's stop ends the wait.
  EXPECT_TRUE(launch.stop()) << launch.err();
  asking.join();
}

}  // namespace
