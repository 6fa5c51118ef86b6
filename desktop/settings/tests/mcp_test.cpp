#include "desktop/settings/mcp.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/json/read.h"

namespace orvex_settings::mcp {
namespace {

McpServer stdio_server() {
  McpServer s;
  s.id = "files";
  s.name = "Files";
  s.transport.value = StdioTransport{"npx", {"-y", "srv"}, {"API_KEY"}};
  s.auth.value = BearerAuth{};
  s.enabled = false;
  s.trusted = true;
  s.access = McpAccess{true, AgentScope{OnlyAgents{{Target{TargetKind::Role, "review"},
                                                   Target{TargetKind::Package, "notes"}}}}};
  return s;
}

TEST(McpJson, WrittenInFixedOrder) {
  struct Case {
    std::string written;
    std::string expected;
  } cases[] = {
      // No servers: an empty object.
      {orvex_json::to_json(McpSettings{}), "{}"},
      {orvex_json::to_json(McpSettings{{stdio_server()}}),
       R"({"servers":[{"id":"files","name":"Files","transport":{"kind":"stdio","command":"npx","args":["-y","srv"],)"
       R"("envKeys":["API_KEY"]},"auth":{"kind":"bearer"},"enabled":false,"trusted":true,"access":{"system":true,)"
       R"("agents":{"kind":"only","targets":[{"kind":"role","value":"review"},)"
       R"({"kind":"package","value":"notes"}]}}}]})"},
      // A fresh server carries every member.
      {orvex_json::to_json(McpServer{"web", "", {HttpTransport{"https://x.test/mcp"}}, {}, true, false, {}}),
       R"({"id":"web","name":"","transport":{"kind":"http","url":"https://x.test/mcp"},"auth":{"kind":"none"},)"
       R"("enabled":true,"trusted":false,"access":{"system":false,"agents":{"kind":"none"}}})"},
      {orvex_json::to_json(McpAuth{OAuth{"github"}}), R"({"kind":"oAuth","provider":"github"})"},
      {orvex_json::to_json(AgentScope{AllAgents{}}), R"({"kind":"all"})"},
      {orvex_json::to_json(AgentScope{OnlyAgents{}}), R"({"kind":"only","targets":[]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.written, c.expected);
  // A JSON value holds the same members in the same order as the text.
  const McpSettings full{{stdio_server()}};
  EXPECT_EQ(orvex_json::to_value(full), *orvex_json::read(orvex_json::to_json(full)));
}

TEST(McpJson, EveryAlternativeRoundTrips) {
  McpServer base = stdio_server();
  std::vector<McpServer> servers;
  for (McpTransport t :
       {McpTransport{HttpTransport{"http://127.0.0.1:9/mcp"}}, McpTransport{StdioTransport{"srv", {}, {}}}}) {
    for (McpAuth a : {McpAuth{NoAuth{}}, McpAuth{BearerAuth{}}, McpAuth{OAuth{"google"}}}) {
      for (AgentScope scope : {AgentScope{NoAgents{}}, AgentScope{AllAgents{}}, AgentScope{OnlyAgents{}},
                               AgentScope{OnlyAgents{{Target{TargetKind::Agent, "Ada"}}}}}) {
        McpServer s = base;
        s.id = "s" + std::to_string(servers.size());
        s.transport = t;
        s.auth = a;
        s.access.agents = scope;
        servers.push_back(s);
      }
    }
  }
  const McpSettings all{servers};
  auto back = orvex_json::from_text<McpSettings>(orvex_json::to_json(all));
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, all);
  auto from_value = orvex_json::from_value<McpSettings>(orvex_json::to_value(all));
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, all);
}

TEST(McpJson, ReadingDefaultsAndForms) {
  // Only an id and a transport: everything else takes its default.
  auto bare = orvex_json::from_text<McpServer>(R"({"transport":{"kind":"stdio","command":"srv"},"id":"a"})");
  ASSERT_TRUE(bare) << bare.error().to_string();
  EXPECT_EQ(*bare, (McpServer{"a", "", McpTransport{StdioTransport{"srv", {}, {}}}, {}, true, false, {}}));
  // Written again, the stdio transport carries both lists.
  EXPECT_EQ(orvex_json::to_json(bare->transport), R"({"kind":"stdio","command":"srv","args":[],"envKeys":[]})");

  EXPECT_TRUE(orvex_json::from_text<McpSettings>("{}")->servers.empty());

  // The tag may stand anywhere; unknown members are skipped.
  auto tagged_last = orvex_json::from_text<McpTransport>(R"({"url":"https://h/m","later":1,"kind":"http"})");
  ASSERT_TRUE(tagged_last) << tagged_last.error().to_string();
  EXPECT_EQ(*tagged_last, McpTransport{HttpTransport{"https://h/m"}});

  // A target reads the same in either member order and as a pair.
  const Target role{TargetKind::Role, "ops"};
  for (const char* text :
       {R"({"kind":"role","value":"ops"})", R"({"value":"ops","kind":"role"})", R"(["role","ops"])"}) {
    auto t = orvex_json::from_text<Target>(text);
    ASSERT_TRUE(t) << text << ": " << t.error().to_string();
    EXPECT_EQ(*t, role) << text;
    EXPECT_EQ(orvex_json::to_json(*t), R"({"kind":"role","value":"ops"})");
  }

  auto access = orvex_json::from_text<McpAccess>(R"({"agents":{"kind":"all"}})");
  ASSERT_TRUE(access);
  EXPECT_EQ(*access, (McpAccess{false, AgentScope{AllAgents{}}}));
}

TEST(McpJson, ReadingRefusals) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"transport":{"kind":"http","url":"u"}})", "missing field `id`"},
      {R"({"id":"a"})", "missing field `transport`"},
      {R"({"id":"a","id":"b","transport":{"kind":"http","url":"u"}})", "duplicate field `id`"},
      {R"({"id":"a","transport":{"url":"u"}})", "missing field `kind`"},
      {R"({"id":"a","transport":{"kind":"http","kind":"http","url":"u"}})", "duplicate field `kind`"},
      {R"({"id":"a","transport":{"kind":"ws","url":"u"}})", "unknown variant `ws`, expected `http` or `stdio`"},
      {R"({"id":"a","transport":{"kind":"http"}})", "missing field `url`"},
      {R"({"id":"a","transport":{"kind":"stdio","args":[]}})", "missing field `command`"},
      {R"({"id":"a","transport":{"kind":"http","url":"u"},"auth":{"kind":"OAuth","provider":"p"}})",
       "unknown variant `OAuth`, expected one of `none`, `bearer`, `oAuth`"},
      {R"({"id":"a","transport":{"kind":"http","url":"u"},"auth":{"kind":"oAuth"}})", "missing field `provider`"},
      {R"({"id":"a","transport":{"kind":"http","url":"u"},"access":{"agents":{"kind":"only"}}})",
       "missing field `targets`"},
      {R"({"id":"a","transport":{"kind":"http","url":"u"},)"
       R"("access":{"agents":{"kind":"only","targets":[{"kind":"team","value":"x"}]}}})",
       "unknown variant `team`, expected one of `package`, `agent`, `role`"},
      {R"({"id":"a","transport":{"kind":"http","url":"u"},)"
       R"("access":{"agents":{"kind":"only","targets":[["role"]]}}})",
       "invalid length 1, expected struct Target with 2 elements"},
      {R"({"id":"a","transport":{"kind":"http","url":"u"},)"
       R"("access":{"agents":{"kind":"only","targets":[{"kind":"role"}]}}})",
       "missing field `value`"},
      {R"({"id":7,"transport":{"kind":"http","url":"u"}})", "invalid type: integer `7`, expected a string"},
      {R"({"id":"a","transport":{"kind":1,"url":"u"}})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"id":"a","transport":"http"})", "expected internally tagged enum McpTransport"},
      {R"({"id":"a","transport":{"kind":"http","url":"u"},"enabled":null})", "invalid type: null, expected a boolean"},
  };
  for (const Case& c : cases) {
    auto r = orvex_json::from_text<McpServer>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.text << ": " << r.error().message;
  }
}

TEST(McpServers, LookupIsExactAndCopies) {
  McpSettings settings{{stdio_server()}};
  auto found = settings.server("files");
  ASSERT_TRUE(found);
  found->name = "changed";
  EXPECT_EQ(settings.servers[0].name, "Files");
  EXPECT_FALSE(settings.server("Files"));
  EXPECT_FALSE(settings.server("file"));
  EXPECT_FALSE(McpSettings{}.server(""));
}

TEST(McpServers, FingerprintFollowsTransportAndAuthOnly) {
  const McpServer base = stdio_server();
  const std::string print = connection_fingerprint(base);
  EXPECT_EQ(print, R"([{"kind":"stdio","command":"npx","args":["-y","srv"],"envKeys":["API_KEY"]},{"kind":"bearer"}])");

  auto changed = [&](auto edit) {
    McpServer s = base;
    edit(s);
    return connection_fingerprint(s) != print;
  };
  EXPECT_FALSE(changed([](McpServer& s) { s.name = "Other"; }));
  EXPECT_FALSE(changed([](McpServer& s) { s.enabled = !s.enabled; }));
  EXPECT_FALSE(changed([](McpServer& s) { s.trusted = !s.trusted; }));
  EXPECT_FALSE(changed([](McpServer& s) { s.access = McpAccess{}; }));
  EXPECT_TRUE(changed([](McpServer& s) { s.transport.value = HttpTransport{"https://h/mcp"}; }));
  EXPECT_TRUE(changed([](McpServer& s) { std::get<StdioTransport>(s.transport.value).command = "node"; }));
  EXPECT_TRUE(changed([](McpServer& s) { std::get<StdioTransport>(s.transport.value).args[1] = "other"; }));
  EXPECT_TRUE(changed([](McpServer& s) { std::get<StdioTransport>(s.transport.value).env_keys[0] = "TOKEN"; }));
  EXPECT_TRUE(changed([](McpServer& s) { s.auth.value = NoAuth{}; }));
  EXPECT_TRUE(changed([](McpServer& s) { s.auth.value = OAuth{"github"}; }));
}

TEST(McpServers, AgentScopeMatching) {
  const AgentRef reviewer{"Notes", "Ada", "Code Reviewer"};
  const AgentRef no_role{std::nullopt, "Bob", std::nullopt};
  struct Case {
    Target target;
    const AgentRef* agent;
    bool matches;
  } cases[] = {
      {{TargetKind::Package, "notes"}, &reviewer, true},
      {{TargetKind::Package, "note"}, &reviewer, false},
      {{TargetKind::Package, "notes"}, &no_role, false},  // an agent of no package
      {{TargetKind::Agent, "ADA"}, &reviewer, true},
      {{TargetKind::Agent, " Ada"}, &reviewer, false},  // names are not trimmed
      {{TargetKind::Role, "  REVIEW "}, &reviewer, true},
      {{TargetKind::Role, "code r"}, &reviewer, true},
      {{TargetKind::Role, "writer"}, &reviewer, false},
      {{TargetKind::Role, ""}, &reviewer, false},
      {{TargetKind::Role, " \t"}, &reviewer, false},
      {{TargetKind::Role, "review"}, &no_role, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.target.matches(*c.agent), c.matches) << orvex_json::to_json(c.target) << " " << c.agent->name;
  }
  // Roles compare in full lower case, beyond ASCII.
  EXPECT_TRUE((Target{TargetKind::Role, "ÜBER"}.matches(AgentRef{std::nullopt, "x", "Überprüfer"})));

  EXPECT_FALSE(AgentScope{NoAgents{}}.admits(reviewer));
  EXPECT_TRUE(AgentScope{AllAgents{}}.admits(no_role));
  EXPECT_FALSE(AgentScope{OnlyAgents{}}.admits(reviewer));
  const AgentScope only{OnlyAgents{{Target{TargetKind::Agent, "Zed"}, Target{TargetKind::Role, "review"}}}};
  EXPECT_TRUE(only.admits(reviewer));
  EXPECT_FALSE(only.admits(no_role));
}

TEST(McpNames, IdsAndEnvironmentNames) {
  struct Case {
    std::string text;
    bool id;
    bool env;
  } cases[] = {
      {"a", true, false},
      {std::string(32, 'a'), true, false},
      {std::string(33, 'a'), false, false},
      {"", false, false},
      {"-a", false, false},
      {"a-", false, false},
      {"a--b", false, false},
      {"gh-2-files", true, false},
      {"Files", false, false},
      {"my_files", false, false},
      {"ü", false, false},
      {"API_KEY", false, true},
      {"_TOKEN", false, true},
      {"A1", false, true},
      {"1A", false, false},
      {"9", true, false},
      {"api_key", false, false},
      {"API-KEY", false, false},
      {std::string(64, 'A'), false, true},
      {std::string(65, 'A'), false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_id(c.text), c.id) << c.text;
    EXPECT_EQ(valid_env_name(c.text), c.env) << c.text;
  }
  EXPECT_EQ(vault_namespace("files"), "mcp:files");
  EXPECT_EQ(env_key("API_KEY"), "env:API_KEY");
}

}  // namespace
}  // namespace orvex_settings::mcp
