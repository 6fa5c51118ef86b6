// The MCP endpoint over a real core: JSON-RPC messages as a client sends them, the tool list, the
// builtin tools turned into commands under the calling agent's identity, and which name a request
// may act as.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>

#include "desktop/consent/broker.h"
#include "desktop/mcp-server/lib.h"
#include "desktop/mcp-server/package_scope.h"
#include "desktop/mcp-server/permission_prompt.h"
#include "desktop/mcp-server/schema.h"
#include "desktop/mcp-server/seat_tools.h"
#include "desktop/shell/core/core.h"
#include "desktop/wm-types/post.h"
#include "desktop/shell/core/tests/mcp_fixture.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "desktop/apps/testing/packages/package.h"
#include "libs/testing/sqlite_cli.h"

namespace orvex_desktop::api {
namespace {

TEST_F(McpServeTest, MessagesAreAnsweredByTheirIdAndNotificationsAreAcceptedUnread) {
  struct Case {
    const char* body;
    const char* answer;
  };
  const char* kBatch =
      R"(400 {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a JSON array (a batch) is not a message here: )"
      R"(protocol 2025-06-18 has no batching; send each message on its own"}})";
  const char* kNoMessage =
      R"(400 {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the body is not a JSON-RPC message: send an )"
      R"(object with a method, and an id when an answer is wanted"}})";
  const char* kBadId =
      R"(400 {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"an id is a text, an integer or null"}})";
  const char* kVersion =
      R"(400 {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"this server speaks JSON-RPC 2.0: )"
      R"(\"jsonrpc\" is \"2.0\" or left out"}})";
  const char* kResponse =
      R"(400 {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a response is not a message here: this )"
      R"(server sends no requests for a client to answer"}})";
  const char* kBoth =
      R"(400 {"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"a message is a request or a response, )"
      R"(never both: this one has a method and a result or error"}})";
  const Case cases[] = {
      {R"({"jsonrpc": "2.0", "method": "notifications/initialized"})", "202 {}"},
      {R"({"jsonrpc": "2.0", "method": "tools/call", "params": {"name": "list_agents"}})", "202 {}"},
      {R"({"method": ""})", "202 {}"},
      // Neither a request nor a notification: no id, and no method to be told of.
      {"5", kNoMessage},
      {R"("x")", kNoMessage},
      {"null", kNoMessage},
      {"true", kNoMessage},
      {"{}", kNoMessage},
      {R"({"jsonrpc": "2.0", "method": 7})", kNoMessage},
      {R"({"jsonrpc": "2.0", "result": {}})", kNoMessage},
      {R"([{"jsonrpc": "2.0", "id": 1, "method": "ping"}])", kBatch},
      {R"([{"jsonrpc": "2.0", "method": "tools/call", "params": {"name": "list_agents"}}])", kBatch},
      {"[]", kBatch},
      {R"({"jsonrpc": "2.0", "id": 1, "method": "ping"})", R"(200 {"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"id": null, "method": "ping"})", R"(200 {"jsonrpc":"2.0","id":null,"result":{}})"},
      // Params are an object or an array: anything else is answered by the request's id.
      {R"({"id": "a", "method": "ping", "params": 5})",
       R"(200 {"jsonrpc":"2.0","id":"a","error":{"code":-32602,"message":"params is an object or an array, or left out"}})"},
      {R"({"id": "b", "method": "tools/list", "params": "all"})",
       R"(200 {"jsonrpc":"2.0","id":"b","error":{"code":-32602,"message":"params is an object or an array, or left out"}})"},
      {R"({"id": "c", "method": "ping", "params": null})",
       R"(200 {"jsonrpc":"2.0","id":"c","error":{"code":-32602,"message":"params is an object or an array, or left out"}})"},
      {R"({"id": "d", "method": "ping", "params": []})", R"(200 {"jsonrpc":"2.0","id":"d","result":{}})"},
      {R"({"id": "e", "method": "ping", "params": {}})", R"(200 {"jsonrpc":"2.0","id":"e","result":{}})"},
      {R"({"method": "notifications/initialized", "params": 5})", "202 {}"},
      {R"({"id": -12, "method": "ping"})", R"(200 {"jsonrpc":"2.0","id":-12,"result":{}})"},
      {R"({"id": 2, "method": ""})", R"(200 {"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"no method \"\""}})"},
      // An id is a text, an integer or null; a message of another version, or with an id and no
      // method (a response, when this server sent no request), is no message here.
      {R"({"jsonrpc": "2.0", "id": {"k": 1}, "method": "ping"})", kBadId},
      {R"({"jsonrpc": "2.0", "id": [1], "method": "ping"})", kBadId},
      {R"({"jsonrpc": "2.0", "id": true, "method": "ping"})", kBadId},
      {R"({"jsonrpc": "2.0", "id": 1.5, "method": "ping"})", kBadId},
      {R"({"jsonrpc": "2.0", "id": 1e3, "method": "ping"})", kBadId},
      {R"({"jsonrpc": "1.0", "id": 1, "method": "ping"})", kVersion},
      {R"({"jsonrpc": 2, "method": "notifications/initialized"})", kVersion},
      {R"({"jsonrpc": "2.0", "id": 1, "result": {}})", kResponse},
      {R"({"jsonrpc": "2.0", "id": 1, "error": {"code": -1, "message": "x"}})", kResponse},
      {R"({"jsonrpc": "2.0", "id": 4, "method": "ping", "result": {}})", kBoth},
      {R"({"id": 4, "method": "tools/list", "error": {"code": 1, "message": "x"}})", kBoth},
      {R"({"method": "notifications/initialized", "result": {}})", kBoth},
      {R"({"id": 3})", kNoMessage},
      {R"({"id": 3, "method": 7})", kNoMessage},
      {R"({"id": 4, "method": "Tools/List"})",
       R"(200 {"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"no method \"Tools/List\""}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(serve(c.body), c.answer) << c.body;
}

TEST_F(McpServeTest, InitializeAnswersTheServersOwnVersionWhateverTheClientAsks) {
  const Value answer =
      orvex_json::read(serve(R"({"id": 1, "method": "initialize", "params": {"protocolVersion": "2024-11-05"}})").substr(4))
          .value();
  const Value& result = *answer.find("result");
  EXPECT_EQ(*result.string_at("protocolVersion"), "2025-06-18");
  EXPECT_EQ(orvex_json::to_string(*result.find("capabilities")),
            R"({"tools":{"listChanged":false},"resources":{"subscribe":false,"listChanged":false}})");
  EXPECT_EQ(*result.find("serverInfo")->string_at("name"), "orvex");
  EXPECT_EQ(*result.find("serverInfo")->string_at("version"), orvex_mcp_server::app_version());
  EXPECT_EQ(result.string_at("instructions")->size(), 673u);
}

TEST_F(McpServeTest, TheToolListHoldsTheBrowserToolsThenTheFifteenBuiltinToolsThenThePackageTools) {
  const Value answer = orvex_json::read(serve(R"({"id": 1, "method": "tools/list"})").substr(4)).value();
  const auto& listed = answer.find("result")->find("tools")->as_array();
  ASSERT_EQ(listed.size(), 34u);
  std::vector<std::string> browser;
  for (std::size_t i = 0; i < 8; ++i) browser.push_back(*listed[i].string_at("name"));
  EXPECT_EQ(browser, (std::vector<std::string>{"browser_open", "browser_read", "browser_act", "browser_release",
                                               "browser_snapshot", "browser_handover", "browser_status", "browser_lease"}));
  EXPECT_EQ(orvex_json::to_string(*listed[1].find("inputSchema")->find("properties")->find("leaseId")),
            R"({"type":"string","description":"The lease id browser_open or browser_lease returned (`lease-N`)."})");
  EXPECT_EQ(listed[6].find("inputSchema")->find("required"), nullptr) << "browser_status";
  EXPECT_TRUE(orvex_json::to_string(*listed[2].find("inputSchema")->find("properties")->find("actions"))
                  .starts_with(R"({"type":"array","maxItems":20,"items":{"type":"object"},"description":"In order, such as )"));
  EXPECT_EQ(*listed[23].string_at("name"), "package_docs");
  EXPECT_EQ(*listed[33].string_at("name"), "package_kit");
  const std::vector<Value> tools(listed.begin() + 8, listed.begin() + 23);
  std::vector<std::string> names;
  for (const Value& tool : tools) {
    names.push_back(*tool.string_at("name"));
    EXPECT_EQ(tool.find("annotations"), nullptr);
    std::vector<std::string> keys;
    for (const auto& [key, value] : tool.as_object().members()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "description", "inputSchema"}));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"send_message", "whoami", "list_agents", "message_status", "read_inbox",
                                             "read_message", "inbox_done", "inbox_failed", "inbox_defer",
                                             "permission_prompt", "memory_search", "memory_index", "memory_read",
                                             "memory_trace", "set_status"}));
  const auto schema = [&](std::size_t i) { return orvex_json::to_string(*tools[i].find("inputSchema")); };
  EXPECT_EQ(schema(1), R"({"type":"object","properties":{}})");
  EXPECT_EQ(schema(2), R"({"type":"object","properties":{}})");
  EXPECT_EQ(tools[11].find("inputSchema")->find("required"), nullptr) << "memory_index";
  EXPECT_EQ(tools[4].find("inputSchema")->find("required"), nullptr) << "read_inbox";
  EXPECT_EQ(*tools[10].find("inputSchema")->find("properties")->find("limit")->string_at("type"), "number");
  EXPECT_EQ(*tools[4].find("inputSchema")->find("properties")->find("limit")->string_at("type"), "integer");
  EXPECT_TRUE(schema(0).contains(R"("expect":{"type":"object","description":)")) << schema(0);
  EXPECT_TRUE(schema(0).contains(R"("ticket":{"type":"string","description":"The ticket or Brief this is about, e.g. `ORV-142`.)"));
}

TEST_F(McpServeTest, BuiltinToolsRunTheirCommandsAsTheCallingAgent) {
  // No running agent bears the name: the request acts as the package's own agent.
  const Value who = orvex_json::read(call("whoami", "{}", "birch")).value();
  EXPECT_EQ(*who.string_at("address"), "claude");
  EXPECT_TRUE(who.find("windowId")->is_null());
  EXPECT_TRUE(who.find("awaitingReply")->is_null());

  agent_window("w1", "birch");
  const Value acting = orvex_json::read(call("whoami", "{}", "birch")).value();
  EXPECT_EQ(*acting.string_at("address"), "birch");
  EXPECT_EQ(*acting.string_at("windowId"), "w1");
  EXPECT_EQ(orvex_json::read(call("whoami", "{}", "BIRCH")).value().string_at("address")->size(), 5u);

  EXPECT_TRUE(call("list_agents", R"({"ignored": 1})").contains(R"("address": "system")"));
  EXPECT_EQ(call("nothing", "{}"), "error: no tool \"nothing\"");
  EXPECT_EQ(call("seat_open", "{}"), "error: no tool \"seat_open\"");
  // A seat command's refusal reads as its code and message.
  const std::string unleased = call("seat_read", R"({"leaseId": "lease-99"})");
  EXPECT_TRUE(unleased.starts_with("error: ") && unleased.find(": ", 7) != std::string::npos) << unleased;
  EXPECT_EQ(call("", "{}"), "error: no tool \"\"");
  // A command's refusal reads as its message alone.
  EXPECT_TRUE(call("memory_search", R"({"query": "x"})").starts_with("error: Orvex's memory is not open")) << call("memory_search", R"({"query": "x"})");
  EXPECT_TRUE(call("message_status", "{}").starts_with("error: ")) << call("message_status", "{}");
}

TEST_F(McpServeTest, TheDocsAndTheKitAreResourcesReadByTheirExactAddress) {
  const Value listed = orvex_json::read(serve(R"({"id": 1, "method": "resources/list"})").substr(4)).value();
  const auto& entries = listed.find("result")->find("resources")->as_array();
  ASSERT_EQ(entries.size(), 19u);
  EXPECT_EQ(*entries[0].string_at("uri"), "orvex://docs/build-a-package");
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries[0].as_object().members()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"uri", "name", "title", "description", "mimeType", "size"}));
  std::map<std::string, std::string> types;
  for (const Value& entry : entries) types[*entry.string_at("uri")] = *entry.string_at("mimeType");
  EXPECT_EQ(types["orvex://docs/build-a-package"], "text/markdown");
  EXPECT_EQ(types["orvex://docs/app-api"], "text/plain");
  EXPECT_EQ(types["orvex://kit/runtime/app.d.ts"], "text/x-typescript");
  EXPECT_EQ(types["orvex://kit/runtime/api-version.json"], "application/json");
  EXPECT_EQ(types["orvex://kit/scripts/check-package-api.sh"], "text/x-shellscript");
  EXPECT_EQ(types["orvex://kit/.gitignore"], "text/plain");

  const Value read = orvex_json::read(serve(R"({"id": 2, "method": "resources/read", "params": {"uri": "  orvex://kit/runtime/app.d.ts "}})").substr(4)).value();
  const Value& content = read.find("result")->find("contents")->as_array()[0];
  EXPECT_EQ(*content.string_at("uri"), "orvex://kit/runtime/app.d.ts");
  EXPECT_EQ(content.string_at("text")->size(), *entries[12].find("size")->to_u64()) << *entries[12].string_at("uri");
  for (const char* uri : {"ORVEX://docs/build-a-package", "orvex://docs/build-a-package/", "orvex://docs/{topic}"}) {
    EXPECT_EQ(serve(std::string(R"({"id": 3, "method": "resources/read", "params": {"uri": ")") + uri + "\"}}"),
              std::string(R"(200 {"jsonrpc":"2.0","id":3,"error":{"code":-32002,"message":"no resource \")") + uri +
                  R"x(\"; resources/list names them all (orvex://docs/<topic>, orvex://kit/<path>)"}})x");
  }
  const std::string templates = serve(R"({"id": 4, "method": "resources/templates/list"})");
  EXPECT_TRUE(templates.contains(R"({"uriTemplate":"orvex://docs/{topic}","name":"docs","title":"Orvex package docs",)"))
      << templates;
}

TEST_F(McpServeTest, AnAgentReadsItsOwnMailAndItsPackagesAndOpensOnlyMailItIsPartyTo) {
  agent_window("w1", "birch");
  const auto post = [&](const std::string& sender, const std::string& to, std::string body) {
    orvex_wm_types::post::PostArgs args;
    args.to = to;
    args.body = std::move(body);
    auto posted = core_->inbox_post(sender, args, std::nullopt);
    EXPECT_TRUE(posted) << posted.error().message;
    return posted ? *posted->string_at("id") : std::string();
  };
  const std::string to_agent = post("system", "birch", std::string(280, 'a'));
  const std::string to_package = post("console", "claude", std::string(281, 'b'));
  const std::string elsewhere = post("system", "fern", "not yours");
  const std::string sent = post("birch", "fern", "from birch");

  const Value listed = orvex_json::read(call("read_inbox", "{}", "birch")).value();
  EXPECT_EQ(*listed.find("count")->to_u64(), 2u) << orvex_json::to_string(listed);
  EXPECT_EQ(*listed.find("total")->to_u64(), 2u);
  const auto& messages = listed.find("messages")->as_array();
  std::set<std::string> ids;
  for (const Value& message : messages) ids.insert(*message.string_at("id"));
  EXPECT_EQ(ids, (std::set<std::string>{to_agent, to_package}));
  for (const Value& message : messages) {
    const bool whole = *message.string_at("id") == to_agent;
    EXPECT_EQ(message.find("complete")->as_bool(), whole);
    EXPECT_EQ(message.string_at("preview")->size(), 280u);
    EXPECT_EQ(*message.find("bodyChars")->to_u64(), whole ? 280u : 281u);
  }
  EXPECT_EQ(*orvex_json::read(call("read_inbox", R"({"limit": 0})", "birch")).value().find("count")->to_u64(), 1u);
  EXPECT_EQ(*orvex_json::read(call("read_inbox", R"({"limit": "5", "offset": 1})", "birch")).value().find("omitted")->to_u64(), 0u);
  EXPECT_EQ(call("read_inbox", R"({"state": "Done"})", "birch"), "error: \"Done\" is not a state");
  EXPECT_EQ(*orvex_json::read(call("read_inbox", R"({"state": "done"})", "birch")).value().find("count")->to_u64(), 0u);

  EXPECT_TRUE(call("read_message", R"({"id": ")" + sent + R"("})", "birch").contains("from birch"));
  EXPECT_TRUE(call("read_message", R"({"id": ")" + to_package + R"("})", "birch").contains(to_package));
  const std::string refused = call("read_message", R"({"id": ")" + elsewhere + R"("})", "birch");
  EXPECT_EQ(refused, "error: no message " + elsewhere +
                         " that you can open: read_message opens mail sent by birch, or to birch or claude");
  EXPECT_EQ(call("read_message", R"({"id": "nope"})", "birch"),
            "error: no message nope that you can open: read_message opens mail sent by birch, or to birch or claude");
  EXPECT_EQ(call("read_message", R"({"id": 5})", "birch"), "error: read_message needs the message `id`");
}

// Sixty messages to the agent and its package, four at each second, from two senders, every fifth
// one done; pages of the list are checked against the same messages ordered here.
TEST_F(McpServeTest, AnAgentsInboxIsListedNewestFirstInPagesOfAtMostFifty) {
  agent_window("w1", "birch");
  struct Mail {
    std::string id;
    std::string from;
    std::string at;
    bool done;
  };
  std::vector<Mail> mail;
  std::string rewrite;
  for (int i = 0; i < 60; ++i) {
    orvex_wm_types::post::PostArgs args;
    args.to = i % 2 == 0 ? "birch" : "claude";
    args.body = "message " + std::to_string(i);
    const std::string from = i % 3 == 0 ? "fern" : "system";
    auto posted = core_->inbox_post(from, args, std::nullopt);
    ASSERT_TRUE(posted) << posted.error().message;
    Mail one{*posted->string_at("id"), from, fmt::format("2026-01-01T00:00:{:02}+00:00", i / 4), i % 5 == 0};
    rewrite += fmt::format("UPDATE inbox_events SET created_at = '{}'{} WHERE id = '{}';\n", one.at,
                           one.done ? ", state = 'done'" : "", one.id);
    mail.push_back(std::move(one));
  }
  orvex_testing::sqlite3_run(profile_.tasks_path(), rewrite);
  std::ranges::sort(mail, [](const Mail& a, const Mail& b) { return a.at != b.at ? a.at > b.at : a.id > b.id; });

  struct Case {
    std::string arguments;
    std::function<bool(const Mail&)> matches;
    std::size_t offset;
    std::size_t limit;
  };
  const auto any = [](const Mail&) { return true; };
  const auto open = [](const Mail& m) { return !m.done; };
  const Case cases[] = {
      {"{}", open, 0, 20},
      {R"({"state": "all", "limit": 500})", any, 0, 50},
      {R"({"state": "all", "limit": 50, "offset": 50})", any, 50, 50},
      {R"({"state": "all", "offset": 20})", any, 20, 20},
      {R"({"offset": 40})", open, 40, 20},
      {R"({"state": "done", "limit": 7, "offset": 7})", [](const Mail& m) { return m.done; }, 7, 7},
      {R"({"state": "all", "from": "fern", "limit": 10})", [](const Mail& m) { return m.from == "fern"; }, 0, 10},
      {R"({"from": "system", "offset": 30})", [](const Mail& m) { return m.from == "system" && !m.done; }, 30, 20},
      {R"({"state": "all", "since": "2026-01-01T00:00:10+00:00"})", [](const Mail& m) { return m.at >= "2026-01-01T00:00:10"; }, 0, 20},
      {R"({"since": "2026-01-01T00:00:12+00:00", "offset": 3, "limit": 4})",
       [](const Mail& m) { return m.at >= "2026-01-01T00:00:12" && !m.done; }, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    std::vector<std::string> expected;
    for (const Mail& m : mail) {
      if (c.matches(m)) expected.push_back(m.id);
    }
    const std::size_t total = expected.size();
    const std::size_t from = std::min(c.offset, total);
    expected = std::vector<std::string>(expected.begin() + static_cast<std::ptrdiff_t>(from),
                                        expected.begin() + static_cast<std::ptrdiff_t>(std::min(total, from + c.limit)));
    const auto listed = orvex_json::read(call("read_inbox", c.arguments, "birch"));
    ASSERT_TRUE(listed.has_value());
    std::vector<std::string> ids;
    for (const Value& message : listed->find("messages")->as_array()) ids.push_back(*message.string_at("id"));
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(*listed->find("count")->to_u64(), expected.size());
    EXPECT_EQ(*listed->find("total")->to_u64(), total);
    EXPECT_EQ(*listed->find("offset")->to_u64(), c.offset);
    EXPECT_EQ(*listed->find("omitted")->to_u64(), total > c.offset + expected.size() ? total - c.offset - expected.size() : 0);
  }
}

TEST(McpPermissionPrompt, TheSubjectsNameWhatTheToolWillTouch) {
  namespace prompt = orvex_mcp_server::permission_prompt;
  const auto input = [](std::string_view json) { return orvex_json::read(json).value(); };
  EXPECT_EQ(prompt::card_subject("Bash", input(R"({"command": "ls -la"})")), "Bash: ls -la");
  EXPECT_EQ(prompt::grant_subject("Bash", input(R"({"command": " ls -la "})")), "Bash: ls -la");
  std::string long_command = " " + std::string(150, 'a') + "\n" + std::string(149, 'b') + " ";
  const Value bash = Value(Object{{"command", Value(long_command)}});
  EXPECT_EQ(prompt::card_subject("Bash", bash), "Bash: " + std::string(150, 'a') + " " + std::string(49, 'b') + "…");
  EXPECT_EQ(prompt::grant_subject("Bash", bash), "Bash: " + std::string(150, 'a') + "\n" + std::string(149, 'b'));
  EXPECT_EQ(prompt::card_subject("Write", input(R"({"file_path": "/a/b", "content": "x"})")), "Write: /a/b");
  EXPECT_EQ(prompt::card_subject("Task", input(R"({"x": 1})")), "Task");
  // The digest of the compact JSON, member order kept: sha256 of {"x":1}.
  EXPECT_EQ(prompt::grant_subject("Task", input(R"({ "x" : 1 })")),
            "Task: input sha256:5041bf1f713df204784353e82f6a4a535931cb64f1f4b4a5aeaffcb720918b22");
  EXPECT_NE(prompt::grant_subject("Task", input(R"({"x": 2})")), prompt::grant_subject("Task", input(R"({"x": 1})")));
  EXPECT_EQ(prompt::detail("bash", input(R"({"command": "ls"})")), std::nullopt);
}

TEST_F(McpServeTest, APermissionPromptIsAskedOnACardAndASessionAnswerLetsTheSameUseThrough) {
  agent_window("w1", "birch");
  const auto broker = core_->workbench()->security();
  // Answers the card the prompt raises once it waits: granted with the scope given, refused without one.
  const auto answered = [&](std::string_view arguments, std::optional<orvex_desktop_permissions::PermissionScope> scope) {
    auto asked = orvex_engine::spawn(
        engine_, orvex_mcp_server::call_tool(core_, "claude", "birch",
                                             Value(Object{{"name", Value("permission_prompt")},
                                                          {"arguments", orvex_json::read(arguments).value()}})));
    EXPECT_TRUE(orvex_testing::eventually([&] { return broker->pending_details().size() == 1; }));
    const auto pending = broker->pending_details();
    if (pending.size() == 1) {
      EXPECT_EQ(pending[0].request.capability, "claude:Bash");
      EXPECT_EQ(pending[0].request.requester, "birch");
      broker->resolve(pending[0].request.id, scope.has_value(), scope);
    }
    const Value result = asked.get();
    return *result.find("content")->as_array()[0].string_at("text");
  };
  const std::string denied = answered(R"({"tool_name": "Bash", "input": {"command": "rm -rf x"}})", std::nullopt);
  EXPECT_EQ(orvex_json::to_string(orvex_json::read(denied).value()),
            R"({"behavior":"deny","message":"The person did not grant this in the workbench."})");
  const std::string allowed =
      answered(R"({"tool_name": "Bash", "input": {"command": "ls"}})", orvex_desktop_permissions::PermissionScope::Session);
  EXPECT_EQ(orvex_json::to_string(orvex_json::read(allowed).value()),
            R"({"behavior":"allow","updatedInput":{"command":"ls"}})");
  // The same use again goes through without a card.
  EXPECT_EQ(call("permission_prompt", R"({"tool_name": "Bash", "input": {"command": "ls"}})", "birch"), allowed);
  EXPECT_TRUE(broker->pending_details().empty());
}

TEST_F(McpServeTest, OneAgentsPromptsWaitingOnThePersonAreBounded) {
  agent_window("w1", "birch");
  agent_window("w2", "fern");
  const auto broker = core_->workbench()->security();
  namespace security = orvex_consent::security;
  const auto asking = [&](const std::string& agent, const std::string& command) {
    return orvex_engine::spawn(
        engine_, orvex_mcp_server::call_tool(
                     core_, "claude", agent,
                     Value(Object{{"name", Value("permission_prompt")},
                                  {"arguments", Value(Object{{"tool_name", Value("Bash")},
                                                             {"input", Value(Object{{"command", Value(command)}})}})}})));
  };
  const auto cards_of = [&](std::string_view agent) {
    std::vector<std::string> ids;
    for (const auto& pending : broker->pending_details()) {
      if (pending.request.requester == agent) ids.push_back(pending.request.id);
    }
    return ids;
  };
  const auto text_of = [](const Value& result) { return *result.find("content")->as_array()[0].string_at("text"); };
  std::vector<orvex_engine::JoinHandle<Value>> waiting;
  for (std::size_t i = 0; i < security::kWaitingPerCaller; ++i) waiting.push_back(asking("birch", "echo " + std::to_string(i)));
  ASSERT_TRUE(orvex_testing::eventually([&] { return cards_of("birch").size() == security::kWaitingPerCaller; }));

  // One more from the same agent is denied at once, without a card; another agent still asks.
  const Value refused = asking("birch", "echo more").get();
  EXPECT_EQ(orvex_json::to_string(orvex_json::read(text_of(refused)).value()),
            orvex_json::to_string(Value(Object{{"behavior", Value("deny")}, {"message", Value(security::too_many_text("birch"))}})));
  EXPECT_EQ(security::too_many_text("birch"),
            "Refused without asking: birch already has 8 requests waiting for the person. Wait for those answers "
            "before asking again.");
  EXPECT_EQ(cards_of("birch").size(), security::kWaitingPerCaller);
  auto other = asking("fern", "echo fern");
  ASSERT_TRUE(orvex_testing::eventually([&] { return cards_of("fern").size() == 1; }));

  // An answered card gives its place back once its call has answered: the first call's card is
  // refused, and when that call is done another ask from the same agent gets a card.
  std::string first_card;
  for (const auto& pending : broker->pending_details()) {
    if (pending.request.requester == "birch" && pending.request.subject == "Bash: echo 0") first_card = pending.request.id;
  }
  ASSERT_FALSE(first_card.empty());
  ASSERT_TRUE(broker->resolve(first_card, false, std::nullopt));
  EXPECT_TRUE(text_of(waiting.front().get()).contains("\"deny\""));  // refused on its card
  waiting.erase(waiting.begin());
  EXPECT_EQ(cards_of("birch").size(), security::kWaitingPerCaller - 1);
  waiting.push_back(asking("birch", "echo again"));
  ASSERT_TRUE(orvex_testing::eventually([&] { return cards_of("birch").size() == security::kWaitingPerCaller; }));

  for (const std::string& id : cards_of("birch")) broker->resolve(id, true, std::nullopt);
  for (const std::string& id : cards_of("fern")) broker->resolve(id, true, std::nullopt);
  for (auto& call : waiting) EXPECT_TRUE(text_of(call.get()).contains("\"allow\""));
  EXPECT_TRUE(text_of(other.get()).contains("\"allow\""));
}

// The holder of the command port's token is one caller whatever MCP route it names: its prompts on
// made-up routes and its own requests by command share one bound, while a package's agent, sent
// with the hook token of its route, keeps a bound of its own.
TEST_F(McpServeTest, TheCommandPortsClientIsOneCallerWhateverRouteItNames) {
  agent_window("w1", "birch");
  const auto broker = core_->workbench()->security();
  namespace security = orvex_consent::security;
  using orvex_mcp_server::Sender;
  const auto prompt = [&](std::string route, std::optional<std::string> instance, Sender sender, int n) {
    const std::string body = R"({"jsonrpc": "2.0", "id": )" + std::to_string(n) +
                             R"(, "method": "tools/call", "params": {"name": "permission_prompt", "arguments": )"
                             R"({"tool_name": "Bash", "input": {"command": "echo )" + std::to_string(n) + R"("}}}})";
    return orvex_engine::spawn(engine_, orvex_mcp_server::serve(core_, orvex_json::read(body).value(), std::move(route),
                                                                std::move(instance), sender));
  };
  const auto decision = [](const std::pair<int, Value>& answered) {
    const Value* result = answered.second.find("result");
    if (result == nullptr) return orvex_json::to_string(answered.second);
    return orvex_json::to_string(orvex_json::read(*result->find("content")->as_array()[0].string_at("text")).value());
  };
  const auto waiting_cards = [&] { return broker->pending_details().size(); };

  struct Case {
    std::string route;
    std::optional<std::string> instance;
    Sender sender;
    bool carded;
    // Whom its card names, and the name the client gave itself beside it.
    std::string requester = "external";
    std::optional<std::string> claimed = std::nullopt;
  };
  const Case cases[] = {
      {"Orvex%20Security", std::nullopt, Sender::CommandPort, true, "external", "Orvex Security"},
      {"the-person", std::nullopt, Sender::CommandPort, true, "external", "the-person"},
      {"other2", "x", Sender::CommandPort, true, "external", "other2"},
      {"PROBER", std::nullopt, Sender::CommandPort, true, "external", "PROBER"},
      {"external", std::nullopt, Sender::CommandPort, true, "external", std::nullopt},
      {"%E2%9C%93%ff", std::nullopt, Sender::CommandPort, true, "external", "\u2713\ufffd"},
      {"claude", std::nullopt, Sender::CommandPort, true, "external", "claude"},
      {"claude", "birch", Sender::CommandPort, true, "external", "birch"},
      {"other5", std::nullopt, Sender::CommandPort, false}, {"claude", "birch", Sender::CommandPort, false},
      // The package's own agent, with the hook token of its route.
      {"claude", "birch", Sender::PackageHook, true, "birch", std::nullopt},
  };
  std::vector<orvex_engine::JoinHandle<std::pair<int, Value>>> asked;
  std::size_t cards = 0;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route + (c.instance ? "/" + *c.instance : std::string()) +
                 (c.sender == Sender::CommandPort ? " with the port's token" : " with the hook token"));
    auto raised = prompt(c.route, c.instance, c.sender, ++n);
    if (c.carded) {
      ++cards;
      ASSERT_TRUE(orvex_testing::eventually([&] { return waiting_cards() == cards; }));
      asked.push_back(std::move(raised));
    } else {
      EXPECT_EQ(decision(raised.get()),
                orvex_json::to_string(Value(Object{{"behavior", Value("deny")},
                                                   {"message", Value(security::too_many_text("external"))}})));
      EXPECT_EQ(waiting_cards(), cards);
    }
  }
  // Each card names the caller the program authenticated; the route's name is the client's words.
  std::map<std::string, std::pair<std::string, std::optional<std::string>>> named;
  for (const auto& pending : broker->pending_details()) {
    named[pending.request.subject] = {pending.request.requester, pending.request.claimed_name};
  }
  n = 0;
  for (const Case& c : cases) {
    const std::string subject = "Bash: echo " + std::to_string(++n);
    if (!c.carded) continue;
    EXPECT_EQ(named[subject], std::make_pair(c.requester, c.claimed)) << c.route;
  }
  // As the port's client lists them.
  using orvex_wm_types::caller::Caller;
  const auto listed = orvex_engine::block_on(engine_, Core::dispatch_as(core_, Caller::External{}, "security.pending", Value(Object{})));
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  EXPECT_TRUE(orvex_json::to_string(*listed).contains(R"("requester":"external","claimedName":"Orvex Security","capability":"claude:Bash")"))
      << orvex_json::to_string(*listed);
  // Its requests by command count against the same bound.
  const auto requested = orvex_engine::block_on(
      engine_, Core::dispatch_as(core_, Caller::External{}, "security.request",
                                 orvex_json::read(R"({"capability": "fs.read", "subject": "/srv/a"})").value()));
  ASSERT_FALSE(requested.has_value());
  EXPECT_EQ(requested.error().code, "limit");
  EXPECT_EQ(requested.error().message, security::too_many_text("external"));
  EXPECT_EQ(waiting_cards(), cards);

  for (const auto& pending : broker->pending_details()) broker->resolve(pending.request.id, true, std::nullopt);
  for (auto& call : asked) EXPECT_TRUE(decision(call.get()).contains("\"allow\""));
}

// A session answer is kept for the caller the program authenticated: the person's answer to a
// package's agent never lets the command port's client through on a route naming that agent, and
// the port's client's own answer holds for it on every route it names.
TEST_F(McpServeTest, ASessionAnswerIsKeptForTheAuthenticatedCallerNotTheRoutesName) {
  agent_window("w1", "birch");
  const auto broker = core_->workbench()->security();
  using orvex_mcp_server::Sender;
  struct Case {
    std::string route;
    std::optional<std::string> instance;
    Sender sender;
    std::string command;
    bool carded;  // answered for the session when carded
  };
  const Case cases[] = {
      {"claude", "birch", Sender::PackageHook, "ls", true},
      {"claude", "birch", Sender::PackageHook, "ls", false},  // its own answer
      {"claude", "birch", Sender::CommandPort, "ls", true},   // not the agent's answer
      {"other", std::nullopt, Sender::CommandPort, "ls", false},
      {"claude", "birch", Sender::CommandPort, "ls", false},
      {"claude", "birch", Sender::PackageHook, "pwd", true},
      {"claude", "birch", Sender::CommandPort, "pwd", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(++n) + ": " + c.route + (c.instance ? "/" + *c.instance : std::string()) + " " +
                 c.command + (c.sender == Sender::CommandPort ? " with the port's token" : " with the hook token"));
    const std::string body = R"({"jsonrpc": "2.0", "id": )" + std::to_string(n) +
                             R"(, "method": "tools/call", "params": {"name": "permission_prompt", "arguments": )"
                             R"({"tool_name": "Bash", "input": {"command": ")" + c.command + R"("}}}})";
    auto asked = orvex_engine::spawn(engine_, orvex_mcp_server::serve(core_, orvex_json::read(body).value(), c.route,
                                                                      c.instance, c.sender));
    if (c.carded) {
      ASSERT_TRUE(orvex_testing::eventually([&] { return broker->pending_details().size() == 1; }));
      const auto pending = broker->pending_details();
      EXPECT_EQ(pending[0].request.requester, c.sender == Sender::CommandPort ? "external" : "birch");
      broker->resolve(pending[0].request.id, true, orvex_desktop_permissions::PermissionScope::Session);
    }
    const std::pair<int, Value> answered = asked.get();
    const Value* result = answered.second.find("result");
    ASSERT_NE(result, nullptr) << orvex_json::to_string(answered.second);
    EXPECT_TRUE(result->find("content")->as_array()[0].string_at("text")->contains("\"allow\""));
    EXPECT_TRUE(broker->pending_details().empty());
  }
}

TEST(McpSchema, ASchemaIsWrittenAsATypeScriptSignature) {
  struct Case {
    const char* schema;
    const char* signature;
  };
  const Case cases[] = {
      {R"({"type": "object", "properties": {"a": {"type": "string"}, "b-c": {"type": "array", "items": {"enum": [1, 2]}}}, "required": ["a"]})",
       R"((args: { a: string; "b-c"?: (1 | 2)[] }))"},
      {R"({})", "(args: unknown)"},
      {R"({"type": "object"})", "(args: Record<string, unknown>)"},
      {R"({"type": "object", "properties": {}})", "(args: {})"},
      {R"({"type": ["string", "null"]})", "(args: string | null)"},
      {R"({"anyOf": [{"type": "integer"}, {"type": "boolean"}]})", "(args: number | boolean)"},
      {R"({"enum": ["x", 3]})", R"((args: "x" | 3))"},
      {R"({"type": "array"})", "(args: unknown[])"},
      {R"({"properties": {"$k_1": {"type": "number"}, "1a": {}}})", R"((args: { $k_1?: number; "1a"?: unknown }))"},
      // The fourth level below the top is written out; the fifth is not.
      {R"({"properties": {"a": {"properties": {"b": {"properties": {"c": {"properties": {"d": {"type": "string"}}}}}}}}})",
       "(args: { a?: { b?: { c?: { d?: string } } } })"},
      {R"({"properties": {"a": {"properties": {"b": {"properties": {"c": {"properties": {"d": {"properties": {"e": {"type": "string"}}}}}}}}}}})",
       "(args: { a?: { b?: { c?: { d?: { e?: unknown } } } } })"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_mcp_server::schema::signature(orvex_json::read(c.schema).value()), c.signature) << c.schema;
  }
}

// The tool list is built again on every call: the same fixed tools each time, and a package's
// tools from the moment it is installed until the moment it goes.
TEST_F(McpServeTest, EachToolListHasTheSameFixedToolsAndThePackagesInstalledAtThatMoment) {
  const auto names = [&] {
    const Value answer = orvex_json::read(serve(R"({"id": 1, "method": "tools/list"})").substr(4)).value();
    std::vector<std::string> out;
    for (const Value& tool : answer.find("result")->find("tools")->as_array()) out.push_back(*tool.string_at("name"));
    return out;
  };
  const std::vector<std::string> fixed = names();
  ASSERT_EQ(fixed.size(), 34u);
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "notes", "app.define({});",
                                             Object{{"commands", orvex_json::read(R"({"add": {}, "find": {}})").value()}}));
  std::vector<std::string> with_notes = fixed;
  with_notes.insert(with_notes.end(), {"notes-add", "notes-find"});
  EXPECT_EQ(names(), with_notes);
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "books", "app.define({});",
                                             Object{{"commands", orvex_json::read(R"({"lend": {}})").value()}}));
  std::vector<std::string> with_both = fixed;
  with_both.insert(with_both.end(), {"books-lend", "notes-add", "notes-find"});
  EXPECT_EQ(names(), with_both);
  std::filesystem::remove_all(apps() / "notes");
  std::vector<std::string> with_books = fixed;
  with_books.push_back("books-lend");
  EXPECT_EQ(names(), with_books);
}

TEST_F(McpServeTest, EveryPackageCommandIsAToolNamedAfterItsPackageAndRunAsThatCommand) {
  const std::string long_help(560, 'h');
  ASSERT_TRUE(orvex_testing::packages::write(
      apps(), "notes", "app.define({ commands: { add: (args) => ({ added: args.text }), search: () => ({}) } });",
      Object{{"commands",
              orvex_json::read(R"({"search": {"help": "Finds notes.", "args": {"query": {}, "limit": {}}, "effect": " read ",
                                              "returns": {"hits": "the matches \u2014 one per line", "total": 3}},
                                   "add": {}})")
                  .value()}}));
  const auto tabbed = orvex_testing::packages::write(
      apps(), "tabbed", "app.define({});",
      Object{{"ui", Value("index.html")}, {"tabs", orvex_json::read(R"({})").value()},
             {"commands", Value(Object{{"long", Value(Object{{"help", Value(long_help)},
                                                             {"returns", orvex_json::read(R"({"x": "yy — zz zz zz"})").value()}})}})}});
  ASSERT_TRUE(tabbed) << tabbed.error().message;
  // Two pairs that make one name: neither is offered.
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "a-b", "app.define({});", Object{{"commands", orvex_json::read(R"({"c": {}})").value()}}));
  ASSERT_TRUE(orvex_testing::packages::write(apps(), "a", "app.define({});", Object{{"commands", orvex_json::read(R"({"b-c": {}})").value()}}));

  const auto app_tools = orvex_mcp_server::app_command_tools(*core_);
  std::map<std::string, Value> by_name;
  for (const auto& tool : app_tools.tools) by_name[tool.name] = tool.definition;
  EXPECT_FALSE(by_name.contains("a-b-c"));
  EXPECT_EQ(orvex_json::to_string(by_name["notes-add"]),
            R"({"name":"notes-add","description":"The add command of the notes app.","inputSchema":{"type":"object"}})");
  EXPECT_EQ(*by_name["notes-search"].string_at("description"),
            "Finds notes. Arguments: query, limit. Returns: { hits: the matches \u2014 one per line, total }.");
  EXPECT_EQ(orvex_json::to_string(*by_name["notes-search"].find("annotations")),
            R"({"readOnlyHint":true,"destructiveHint":false,"openWorldHint":false})");
  EXPECT_EQ(*by_name["tabbed-long"].string_at("description"),
            long_help + " Takes tabId? (omit for the active tab). Returns: { x: yy }.");
  EXPECT_EQ(by_name["tabbed-long"].find("annotations"), nullptr) << "no declared effect, no annotations";

  const std::string listed = serve(R"({"id": 1, "method": "tools/list"})");
  EXPECT_TRUE(listed.contains(R"("name":"notes-search")")) << listed.substr(0, 300);
  EXPECT_EQ(call("a-b-c", "{}"), "error: a-b-c names two package commands (a.b-c and a-b.c); call them through wm.apps");
  EXPECT_TRUE(call("notes-add", R"({"text": "hi"})").contains(R"("added": "hi")")) << call("notes-add", R"({"text": "hi"})");
}

TEST(McpSeatTools, FormerNamesCommandsUploadsAndPictures) {
  namespace seat = orvex_mcp_server::seat_tools;
  EXPECT_EQ(seat::canonical("seat_read"), "browser_read");
  EXPECT_EQ(seat::command_of("seat_snapshot"), "seat.snapshot");
  EXPECT_EQ(seat::command_of("browser_open"), "seat.open");
  EXPECT_TRUE(seat::handles("seat_handover"));
  EXPECT_FALSE(seat::handles("seat_open"));
  EXPECT_FALSE(seat::handles("browser_opens"));
  const auto args = [](std::string_view json) { return orvex_json::read(json).value(); };
  EXPECT_TRUE(seat::uploads(args(R"({"actions": [{"click": {}}, {"file": ["/a"]}]})")));
  EXPECT_TRUE(seat::uploads(args(R"({"actions": [{"file": null}]})")));
  EXPECT_FALSE(seat::uploads(args(R"({"actions": {"file": 1}})")));
  EXPECT_FALSE(seat::uploads(args(R"({})")));

  const Value picture = seat::snapshot_result(
      args(R"({"image": {"mime": "image/jpeg", "data": "QUJD", "width": 800, "height": 600}, "url": "https://x/"})"));
  const auto& content = picture.find("content")->as_array();
  EXPECT_EQ(orvex_json::to_string(content[0]), R"({"type":"image","data":"QUJD","mimeType":"image/jpeg"})");
  const std::string text = *content[1].string_at("text");
  EXPECT_TRUE(text.starts_with("The page's picture is the image above.")) << text;
  EXPECT_TRUE(text.contains(R"("width": 800)") && !text.contains("QUJD")) << text;
  const Value bare = seat::snapshot_result(args(R"({"url": "u"})"));
  EXPECT_EQ(orvex_json::to_string(bare.find("content")->as_array()[0]), R"({"type":"image","data":"","mimeType":"image/png"})");
  EXPECT_EQ(orvex_json::to_string(seat::error("x: y")), R"({"content":[{"type":"text","text":"x: y"}],"isError":true})");
}

TEST_F(McpServeTest, AnAgentsScopeIsItsWorkspacesFoldersAndTheFoldersThePersonApproved) {
  namespace scope_ns = orvex_mcp_server::package_scope;
  namespace fs = std::filesystem;
  const fs::path root = fs::canonical(profile_.dir.path());
  for (const char* folder : {"w/app", "w/application", "src/tools/pkg", "src/toolsmith", "other"}) fs::create_directories(root / folder);
  orvex_testing::write_file(root / "w/app/file.txt", "x");
  ASSERT_TRUE(core_->settings().update([&](orvex_settings::settings::Settings& s) {
    orvex_desktop_model::Workspace workspace;
    workspace.id = "ws-9";
    workspace.name = "Nine";
    for (const auto& [folder, primary] : {std::pair{root / "w/app", false}, {root / "other", true}, {root / "w/app/", false}}) {
      orvex_desktop_model::WorkspaceSource source;
      source.path = folder.string();
      source.primary = primary;
      workspace.sources.push_back(source);
    }
    s.workspaces.push_back(workspace);
  }));

  // Resolution, as the agent wrote it.
  EXPECT_EQ(scope_ns::canonical("  ").error(), "a path is needed");
  EXPECT_EQ(scope_ns::canonical("pkg/x").error(), "pkg/x is not an absolute path; give the folder's full path");
  EXPECT_EQ(scope_ns::canonical(" ~/w/app ").value(), root / "w/app") << "HOME is the profile";
  EXPECT_TRUE(scope_ns::canonical("/no/such/orvex").error().starts_with("cannot resolve /no/such/orvex: "));

  const auto roots = scope_ns::workspace_roots(*core_, "ws-9");
  EXPECT_EQ(roots, (std::vector<fs::path>{root / "other", root / "w/app"})) << "the primary first, each once";
  EXPECT_TRUE(scope_ns::workspace_roots(*core_, std::nullopt).empty());

  agent_window("w1", "birch");
  core_->with_windows_mut([](orvex_agents::env::Windows& windows) { windows.back().workspace_id = "ws-9"; });
  const auto caller = orvex_mcp_server::caller_of("claude", std::string_view("birch"));
  const auto scope = scope_ns::Scope::of(*core_, caller);
  EXPECT_EQ(scope.workspace, "ws-9");
  EXPECT_TRUE(scope.in_workspace(root / "w/app/x"));
  EXPECT_FALSE(scope.in_workspace(root / "w/application"));
  EXPECT_EQ(scope.place(*core_, root / "w/app").value(), scope_ns::Place::InWorkspace);

  const auto refused = scope.place(*core_, root / "src/tools/pkg");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with((root / "src/tools/pkg").string() + " is outside your folders: your workspace folder is " +
                                          (root / "other").string() + ", " + (root / "w/app").string() + ", and the person"))
      << refused.error();
  scope_ns::approve_folder(*core_, "birch", "ws-9", root / "src/tools");
  EXPECT_EQ(scope.place(*core_, root / "src/tools/pkg").value(), scope_ns::Place::Approved);
  EXPECT_FALSE(scope.in_approved(*core_, root / "src/toolsmith"));
  // The approval holds in another workspace too, for the session.
  EXPECT_TRUE(scope_ns::Scope::of_workspace(*core_, "birch", "ws-1").in_approved(*core_, root / "src/tools/pkg"));

  const auto nowhere = scope_ns::Scope::of_workspace(*core_, "fern", std::nullopt);
  EXPECT_TRUE(nowhere.refusal(root).contains("you have no workspace folder (your window belongs to no workspace)"));
  EXPECT_EQ(scope_ns::upload_file(*core_, scope, (root / "w/app").string()).error(),
            (root / "w/app").string() + " is a folder, and a seat uploads files only");
  EXPECT_EQ(scope_ns::upload_file(*core_, scope, (root / "w/app/file.txt").string()).value(), root / "w/app/file.txt");
  EXPECT_TRUE(scope_ns::seat_upload(*core_, orvex_wm_types::caller::Caller::Console{}, std::nullopt, (root / "w/app/file.txt").string())
                  .error()
                  .contains("you have no workspace folder, and the person has not approved it for you. A seat may upload"));
}

TEST(McpHosts, OnlyThisMachineReachesTheEndpoint) {
  struct Case {
    std::optional<std::string_view> host;
    std::optional<std::string_view> origin;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", std::nullopt, true},        {"localhost:5000", std::nullopt, true},
      {"[::1]:5000", std::nullopt, true},            {"127.0.0.1", std::nullopt, true},
      {"127.0.0.1:5001", std::nullopt, false},       {"evil.example:5000", std::nullopt, false},
      {std::nullopt, std::nullopt, false},           {"127.0.0.1:5000", "http://localhost:5000", true},
      {"127.0.0.1:5000", "null", false},             {"127.0.0.1:5000", "http://evil.example:5000", false},
      {"127.0.0.1:5000", "https://127.0.0.1:5000", true}, {"localhost.evil.example:5000", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(orvex_mcp_server::from_this_machine(c.host, c.origin, 5000), c.admitted)
        << c.host.value_or("(none)") << " " << c.origin.value_or("(none)");
  }
}

}  // namespace
}  // namespace orvex_desktop::api
