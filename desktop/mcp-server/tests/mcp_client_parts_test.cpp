// The pieces of the MCP client that hold no connection: names split and made, event streams and
// replies read, the registry's memory under changing configurations, access rules and their
// labels, the Codex configuration's servers, and the checks of a saved server.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "desktop/mcp-server/access.h"
#include "desktop/mcp-server/client.h"
#include "desktop/mcp-server/commands.h"
#include "desktop/mcp-server/proxy.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/files.h"

namespace orvex_mcp_server {
namespace {

namespace mcp = orvex_settings::mcp;
using orvex_json::Value;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

mcp::McpServer server_of(std::string_view text) {
  return orvex_json::from_value<mcp::McpServer>(json(text)).value();
}

TEST(ProxySplit, TheFirstDoubleUnderscoreSeparatesAValidIdFromATool) {
  struct Case {
    std::string_view name;
    std::optional<std::pair<std::string, std::string>> split;
  };
  const Case cases[] = {
      {"github__create_issue", std::pair<std::string, std::string>{"github", "create_issue"}},
      {"a__b__c", std::pair<std::string, std::string>{"a", "b__c"}},
      {"Github__x", std::nullopt},
      {"github__", std::nullopt},
      {"github", std::nullopt},
      {"__x", std::nullopt},
      {"my-srv__t", std::pair<std::string, std::string>{"my-srv", "t"}},
  };
  for (const Case& c : cases) EXPECT_EQ(proxy::split(c.name), c.split) << c.name;
}

TEST(ProxyNamespaceTools, RenamesPrefixesAndFillsTheSchemaKeepingTheRest) {
  struct Case {
    std::string_view server;
    std::string_view tools;
    std::string_view expected;
  };
  const Case cases[] = {
      // A blank name labels the server by its id; no description leaves the prefix alone.
      {R"({"id": "docs", "name": "  ", "transport": {"kind": "http", "url": "https://d.example"}})",
       R"([{"name": "search"}])",
       R"([{"name":"docs__search","description":"[docs, via Orvex] ","inputSchema":{"type":"object"}}])"},
      {R"({"id": "gh", "name": "GitHub", "transport": {"kind": "http", "url": "https://g.example"}})",
       R"([{"name": "open", "description": "Opens", "inputSchema": {"type": "object", "required": ["a"]}, "annotations": {"x": 1}},
           {"description": "no name"}, {"name": 7}])",
       R"([{"name":"gh__open","description":"[GitHub, via Orvex] Opens","inputSchema":{"type":"object","required":["a"]},"annotations":{"x":1}}])"},
  };
  for (const Case& c : cases) {
    const Value tools = json(c.tools);
    const orvex_json::Array named = proxy::namespace_tools(server_of(c.server), tools.as_array());
    EXPECT_EQ(orvex_json::to_string(Value(named)), c.expected);
  }
}

TEST(SseMessages, OnlyClosedEventsCountTheirDataLinesJoined) {
  struct Case {
    std::string_view body;
    std::string_view messages;
  };
  const Case cases[] = {
      {"event: message\ndata: {\"id\":1}\n\n", R"([{"id":1}])"},
      {"data: {\"id\":1}\n\ndata: {\"id\":2}", R"([{"id":1}])"},  // the last event is not closed
      {"data: {\"id\":1}", "[]"},
      {"data:{\"a\":\r\ndata:   1}\r\n\r\n", R"([{"a":1}])"},  // CRLF, and white space after "data:"
      {"id: 4\nretry: 10\n\ndata: not json\n\ndata: [1]\n\n", "[[1]]"},
      {": comment\n\n\n\ndata: 2\n\n", "[2]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_json::to_string(Value(orvex_json::Array(client::sse_messages(c.body)))), c.messages) << c.body;
    // Fed a byte at a time, the stream reads the same.
    client::SseReader reader;
    for (char byte : c.body) reader.feed(std::string_view(&byte, 1));
    EXPECT_EQ(orvex_json::to_string(Value(orvex_json::Array(reader.messages()))), c.messages) << c.body;
  }
}

TEST(HttpReplyResultFor, StatusesRepliesAndErrorsAsThePersonReadsThem) {
  struct Case {
    std::uint16_t status;
    std::string_view messages;
    std::string_view excerpt;
    std::string_view expected;  // the result's JSON, or "auth: …" / "other: …"
  };
  const Case cases[] = {
      {200, R"([{"id": 3, "result": {"ok": true}}])", "", R"({"ok":true})"},
      {200, R"([{"id": 2, "result": 1}, {"id": 3}])", "", "null"},
      {202, R"([])", "", "other: the server sent no reply"},
      {200, R"([{"id": 3, "error": {"message": "boom", "data": {"code": "E42"}}}])", "", "other: the server said: E42: boom"},
      {200, R"([{"id": 3, "error": "bad"}])", "", "other: the server said: error"},
      {401, R"([])", "", "auth: the server refused the credentials (401)"},
      {403, R"([{"id": 3, "result": 1}])", "", "auth: the server refused the credentials (403)"},
      {500, R"([{"error": {"message": "down"}}])", "", "other: the server answered 500: down"},
      {400, R"([{"code": "BAD", "message": "no"}])", "", "other: the server answered 400: BAD: no"},
      {404, R"([])", "  Not Found \n", "other: the server answered 404: Not Found"},
      {502, R"([])", "   ", "other: the server answered 502"},
  };
  for (const Case& c : cases) {
    client::HttpReply reply;
    reply.status = c.status;
    for (Value& message : json(c.messages).as_array()) reply.messages.push_back(std::move(message));
    reply.excerpt = std::string(c.excerpt);
    const client::Outcome<Value> got = reply.result_for(3);
    const std::string seen = got ? orvex_json::to_string(*got)
                                 : std::string(got.error().kind == client::Failure::Kind::auth ? "auth: " : "other: ") +
                                       got.error().message;
    EXPECT_EQ(seen, c.expected) << c.status << " " << c.messages;
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  client::Registry registry_{std::make_shared<orvex_clock::SystemClock>()};
};

TEST_F(RegistryTest, ANewConnectionDropsWhatWasKnownAndTheRestKeepsIt) {
  const std::string base =
      R"({"id": "s", "name": "S", "transport": {"kind": "stdio", "command": "srv", "args": ["a"], "envKeys": ["K"]}})";
  struct Case {
    std::string_view change;
    bool keeps;
  };
  const Case cases[] = {
      {R"({"id": "s", "name": "Other", "transport": {"kind": "stdio", "command": "srv", "args": ["a"], "envKeys": ["K"]}})", true},
      {R"({"id": "s", "name": "S", "trusted": true, "access": {"system": true}, "transport": {"kind": "stdio", "command": "srv", "args": ["a"], "envKeys": ["K"]}})", true},
      {R"({"id": "s", "name": "S", "transport": {"kind": "stdio", "command": "other", "args": ["a"], "envKeys": ["K"]}})", false},
      {R"({"id": "s", "name": "S", "transport": {"kind": "stdio", "command": "srv", "args": ["b"], "envKeys": ["K"]}})", false},
      {R"({"id": "s", "name": "S", "transport": {"kind": "stdio", "command": "srv", "args": ["a"], "envKeys": ["L"]}})", false},
      {R"({"id": "s", "name": "S", "auth": {"kind": "bearer"}, "transport": {"kind": "stdio", "command": "srv", "args": ["a"], "envKeys": ["K"]}})", false},
      {R"({"id": "s", "name": "S", "transport": {"kind": "http", "url": "https://s.example"}})", false},
  };
  for (const Case& c : cases) {
    const mcp::McpServer first = server_of(base);
    registry_.forget("s");
    registry_.record(first, nullptr);
    registry_.update(first, [](client::Known& known) {
      known.session = "sess";
      known.tools = std::vector<Value>{Value("t")};
    });
    const client::Known known = registry_.known(server_of(c.change));
    EXPECT_EQ(known.status, c.keeps ? client::Status::connected : client::Status::unknown) << c.change;
    EXPECT_EQ(known.session.has_value(), c.keeps) << c.change;
    EXPECT_EQ(known.tools.has_value(), c.keeps) << c.change;
    EXPECT_EQ(known.checked_at.has_value(), c.keeps) << c.change;
  }
}

TEST_F(RegistryTest, ASwitchedOffServerReadsDisabledAndItsStatusComesBack) {
  mcp::McpServer server = server_of(R"({"id": "s", "transport": {"kind": "http", "url": "https://s.example"}})");
  const client::Failure refused = client::Failure::auth("no");
  registry_.record(server, &refused);
  EXPECT_EQ(registry_.known(server).status, client::Status::auth_needed);
  EXPECT_EQ(registry_.known(server).error, "no");
  server.enabled = false;
  EXPECT_EQ(registry_.known(server).status, client::Status::disabled);
  server.enabled = true;
  EXPECT_EQ(registry_.known(server).status, client::Status::auth_needed);
  registry_.record(server, nullptr);
  EXPECT_EQ(registry_.known(server).status, client::Status::connected);
  EXPECT_FALSE(registry_.known(server).error.has_value());
  EXPECT_FALSE(registry_.running("s"));
  EXPECT_EQ(registry_.next_id() + 1, registry_.next_id());
}

TEST(AccessAllows, TheRuleAdmitsTheCallersItNames) {
  const std::string prefix = R"({"id": "s", "transport": {"kind": "http", "url": "https://s.example"}, )";
  using Kind = access::Who::Kind;
  const access::Who person{.kind = Kind::person, .package = {}, .name = {}, .role = {}};
  const access::Who system{.kind = Kind::system, .package = {}, .name = {}, .role = {}};
  const access::Who nobody{.kind = Kind::nobody, .package = {}, .name = {}, .role = {}};
  const access::Who codex{.kind = Kind::agent, .package = "codex", .name = "milo", .role = "Code Reviewer"};
  const access::Who plain{.kind = Kind::agent, .package = "claude", .name = "ada", .role = std::nullopt};
  struct Case {
    std::string_view rest;
    std::vector<bool> admits;  // person, system, nobody, codex, plain
  };
  const Case cases[] = {
      {R"("access": {"system": false, "agents": {"kind": "all"}}})", {true, false, false, true, true}},
      {R"("enabled": false, "access": {"system": true, "agents": {"kind": "all"}}})", {false, false, false, false, false}},
      {R"("access": {"system": true, "agents": {"kind": "none"}}})", {true, true, false, false, false}},
      {R"("access": {"agents": {"kind": "only", "targets": [{"kind": "package", "value": "Codex"}]}}})", {true, false, false, true, false}},
      {R"("access": {"agents": {"kind": "only", "targets": [{"kind": "agent", "value": "ADA"}]}}})", {true, false, false, false, true}},
      {R"("access": {"agents": {"kind": "only", "targets": [{"kind": "role", "value": "Review"}]}}})", {true, false, false, true, false}},
      {R"("access": {"agents": {"kind": "only", "targets": [{"kind": "role", "value": "   "}]}}})", {true, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const mcp::McpServer server = server_of(prefix + std::string(c.rest));
    const std::vector<bool> seen = {access::allows(server, person), access::allows(server, system),
                                    access::allows(server, nobody), access::allows(server, codex),
                                    access::allows(server, plain)};
    EXPECT_EQ(seen, c.admits) << c.rest;
  }
}

TEST(AccessChips, LabelTheAssistantAndEachTarget) {
  const mcp::McpServer server = server_of(
      R"({"id": "s", "transport": {"kind": "http", "url": "https://s.example"}, "access": {"system": true, "agents":
          {"kind": "only", "targets": [{"kind": "package", "value": "claude"}, {"kind": "package", "value": "CLAUDE"},
           {"kind": "package", "value": "codex"}, {"kind": "agent", "value": "milo"}, {"kind": "role", "value": "review"}]}}})");
  EXPECT_EQ(access::chips(server, "Ruza"), (std::vector<std::string>{"Ruza", "All Claude agents", "All CLAUDE agents",
                                                                     "All Codex agents", "milo", "Role: review"}));
  const mcp::McpServer all = server_of(
      R"({"id": "s", "transport": {"kind": "http", "url": "https://s.example"}, "access": {"agents": {"kind": "all"}}})");
  EXPECT_EQ(access::chips(all, "Ruza"), (std::vector<std::string>{"All agents"}));
}

TEST(CodexUnmanaged, ALineScanOfItsServersLeavesOutOrvexAndConfiguredOnes) {
  struct Case {
    std::string_view text;
    std::vector<std::string> configured;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"[mcp_servers]\ngithub = { command = \"gh\" }\n[mcp_servers.\"my server\"]\ncommand = \"x\"\n", {}, {"github", "my server"}},
      {"[mcp_servers.github]\ncommand = \"gh\"\n[mcp_servers.github.env]\nTOKEN = \"t\"\n[other]\nkey = 1\n", {}, {"github"}},
      {"[mcp_servers]\r\n# a comment\r\norvex = {}\r\ndocs = {}\r\nzeta-1 = {}\r\n", {"docs"}, {"zeta-1"}},
      {"model = \"x\"\n[[mcp_servers]]\nb_2 = 1\n[profiles]\nnot_a_server = 1\n", {}, {"b_2"}},
      {"[mcp_servers]\n\"unclosed = 1\n= 2\n", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(codex::unmanaged_in(c.text, c.configured), c.names) << c.text;
}

TEST(CodexUnmanaged, ReadsCodexHomeBeforeTheHomeFolder) {
  orvex_testing::TempDir dir{"orvex-codex-unmanaged"};
  orvex_testing::SavedEnv saved{"HOME", "CODEX_HOME"};
  orvex_testing::write_file(dir.path() / "home" / ".codex" / "config.toml", "[mcp_servers.from-home]\n");
  orvex_testing::write_file(dir.path() / "codex" / "config.toml", "[mcp_servers.from-codex-home]\n");
  setenv("HOME", (dir.path() / "home").c_str(), 1);
  unsetenv("CODEX_HOME");
  EXPECT_EQ(codex::unmanaged({}), (std::vector<std::string>{"from-home"}));
  setenv("CODEX_HOME", (dir.path() / "codex").c_str(), 1);
  EXPECT_EQ(codex::unmanaged({}), (std::vector<std::string>{"from-codex-home"}));
  setenv("CODEX_HOME", (dir.path() / "missing").c_str(), 1);
  EXPECT_EQ(codex::unmanaged({}), std::vector<std::string>{});
}

TEST(CommandsValidated, CleansAndChecksASavedServer) {
  struct Case {
    std::string_view server;
    std::string_view expected;  // the stored JSON, or the refusal's message
  };
  const Case cases[] = {
      {R"({"id": " github ", "name": " GH ", "transport": {"kind": "http", "url": " https://g.example/mcp "}})",
       R"({"id":"github","name":"GH","transport":{"kind":"http","url":"https://g.example/mcp"},"auth":{"kind":"none"},"enabled":true,"trusted":false,"access":{"system":false,"agents":{"kind":"none"}}})"},
      {R"({"id": " Git-Hub ", "transport": {"kind": "http", "url": "https://g.example"}})",
       R"("Git-Hub" cannot be a server id: use lower-case letters, digits and single hyphens, up to 32)"},
      {R"({"id": "g", "transport": {"kind": "http", "url": "ftp://g.example"}})", "an MCP server URL starts with https:// or http://"},
      {R"({"id": "g", "transport": {"kind": "stdio", "command": "  "}})", "a stdio server needs a command to run"},
      {R"({"id": "g", "transport": {"kind": "stdio", "command": "x", "envKeys": ["API_KEY", "1X"]}})",
       R"("1X" is not an environment variable name (A-Z, 0-9 and _))"},
      {R"({"id": "g", "transport": {"kind": "stdio", "command": "x", "envKeys": ["api_key"]}})",
       R"("api_key" is not an environment variable name (A-Z, 0-9 and _))"},
      {R"({"id": "g", "transport": {"kind": "stdio", "command": " x "}, "access": {"agents": {"kind": "only", "targets": [{"kind": "agent", "value": " "}, {"kind": "role", "value": " rev "}]}}})",
       R"({"id":"g","name":"","transport":{"kind":"stdio","command":"x","args":[],"envKeys":[]},"auth":{"kind":"none"},"enabled":true,"trusted":false,"access":{"system":false,"agents":{"kind":"only","targets":[{"kind":"role","value":" rev "}]}}})"},
  };
  for (const Case& c : cases) {
    auto checked = commands::validated(server_of(c.server));
    const std::string seen = checked ? orvex_json::to_string(orvex_json::to_value(*checked)) : checked.error().message;
    EXPECT_EQ(seen, c.expected) << c.server;
  }
  auto unparsable = commands::validated(server_of(R"({"id": "g", "transport": {"kind": "http", "url": "https://"}})"));
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_TRUE(unparsable.error().message.starts_with(R"("https://" is not a URL: )")) << unparsable.error().message;
}

TEST(ChildEnvironment, CarriesOnlyTheBasicsAndTheServersOwnVariables) {
  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_TOKEN", "OPENAI_API_KEY", "LC_TIME", "PATH"};
  setenv("VAVOVEZ_ER_TOKEN", "command-token", 1);
  setenv("OPENAI_API_KEY", "sk-provider", 1);
  setenv("LC_TIME", "C", 1);
  setenv("PATH", "/usr/bin", 1);
  client::Credentials credentials;
  credentials.env = {{"API_KEY", "v"}};
  const auto env = client::child_environment(credentials);
  std::vector<std::string> names;
  for (const auto& [name, value] : env) names.push_back(name);
  EXPECT_NE(std::ranges::find(names, "PATH"), names.end());
  EXPECT_NE(std::ranges::find(names, "LC_TIME"), names.end());
  EXPECT_EQ(std::ranges::find(names, "VAVOVEZ_ER_TOKEN"), names.end());
  EXPECT_EQ(std::ranges::find(names, "OPENAI_API_KEY"), names.end());
  EXPECT_EQ(env.back(), (std::pair<std::string, std::string>{"API_KEY", "v"}));
}

}  // namespace
}  // namespace orvex_mcp_server
