// The person's own MCP servers over a real core: the `mcp` commands, the client against real
// peers (a scripted HTTP server, servers written with the MCP SDK, the SDK's reference server
// over its standard streams and a misbehaving stdio script), the proxy's approvals and records,
// and an agent's MCP configuration.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "desktop/consent/broker.h"
#include "desktop/mcp-server/client.h"
#include "desktop/mcp-server/commands.h"
#include "desktop/mcp-server/lib.h"
#include "desktop/mcp-server/proxy.h"
#include "desktop/shell/core/core.h"
#include "desktop/shell/core/tests/temp_profile.h"
#include "desktop/surface/builtin.h"
#include "desktop/surface/contract.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "libs/testing/files.h"
#include "libs/testing/port_client.h"
#include "libs/testing/ported_child.h"
#include "libs/testing/processes.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

#ifndef ORVEX_MCP_PEERS
#error "ORVEX_MCP_PEERS must name the folder of the MCP peers"
#endif

namespace orvex_desktop::api {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;

const std::string kPeers = ORVEX_MCP_PEERS;
const std::string kScripts = ORVEX_MCP_SCRIPTS;
const std::string kSdk = kPeers + "/node_modules/@modelcontextprotocol/sdk";
const std::string kEverything = kPeers + "/node_modules/@modelcontextprotocol/server-everything/dist/index.js";

Value json(std::string_view text) { return orvex_json::read(text).value(); }

// The JSON-RPC methods an SDK server of the tests saw.
Value seen_by(const orvex_testing::PortedChild& peer) {
  const std::string answer = orvex_testing::http_exchange(*peer.port(), "GET /seen HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const std::size_t body = answer.find("\r\n\r\n");
  auto parsed = orvex_json::read(body == std::string::npos ? std::string_view() : std::string_view(answer).substr(body + 4));
  return parsed ? std::move(*parsed) : Value(orvex_json::Array{});
}

class McpClientTest : public ::testing::Test {
 public:
  // `env` is set before the core starts: its start-up work reads the environment on other
  // threads, and a variable added while they read can move the environment away under them.
  explicit McpClientTest(orvex_testing::SetEnv::Values env = {}) : env_(std::move(env)) {
    orvex_surface::contract::install(orvex_surface::builtin());
    orvex_engine::Engine::install(engine_);
    core_ = Core::new_arc();
  }
  ~McpClientTest() override {
    core_.reset();
    engine_.shutdown();
  }

  // "<code>: <message>" of a failure, else the answer's JSON.
  std::string run(std::string_view name, std::string_view args, Caller caller = Caller::Console{}) {
    auto answer = orvex_engine::block_on(engine_, orvex_mcp_server::commands::command(core_, std::move(caller),
                                                                                     std::string(name), json(args)));
    return answer ? orvex_json::to_string(*answer) : answer.error().code + ": " + answer.error().message;
  }
  void save(std::string_view server) {
    const std::string saved = run("mcp.save", R"({"server": )" + std::string(server) + "}");
    ASSERT_TRUE(saved.starts_with(R"({"saved":)")) << saved;
  }
  std::string http_server(std::string_view id, std::string_view url, std::string_view rest = "") {
    return R"({"id": ")" + std::string(id) + R"(", "transport": {"kind": "http", "url": ")" + std::string(url) + "\"}" +
           std::string(rest) + "}";
  }
  std::string stdio_server(std::string_view id, std::string_view command, const std::vector<std::string>& args,
                           std::string_view rest = "") {
    orvex_json::Array list;
    for (const std::string& arg : args) list.push_back(Value(arg));
    return R"({"id": ")" + std::string(id) + R"(", "transport": {"kind": "stdio", "command": ")" + std::string(command) +
           R"(", "args": )" + orvex_json::to_string(Value(std::move(list))) + "}" + std::string(rest) + "}";
  }
  // A tool call through the MCP route, running.
  orvex_engine::JoinHandle<Value> agent_calling(std::string_view tool, std::string_view arguments,
                                                std::string package = "claude") {
    return orvex_engine::spawn(
        engine_, orvex_mcp_server::call_tool(core_, std::move(package), std::nullopt,
                                             Value(Object{{"name", Value(std::string(tool))}, {"arguments", json(arguments)}})));
  }
  // The text of a proxied tool's call through the MCP route, "error: " first for an error.
  std::string agent_call(std::string_view tool, std::string_view arguments, std::string package = "claude") {
    return text_of(agent_calling(tool, arguments, std::move(package)).get());
  }
  static std::string text_of(const Value& result) {
    const Value* content = result.find("content");
    const std::string text = content != nullptr && !content->as_array().empty() && content->as_array()[0].string_at("text")
                                 ? *content->as_array()[0].string_at("text")
                                 : orvex_json::to_string(result);
    const Value* is_error = result.find("isError");
    return (is_error != nullptr && is_error->as_bool() ? "error: " : "") + text;
  }
  std::vector<std::string> listed_names(std::string package, std::optional<std::string> instance = std::nullopt) {
    auto [status, answer] = orvex_engine::block_on(
        engine_, orvex_mcp_server::serve(core_, json(R"({"jsonrpc": "2.0", "id": 1, "method": "tools/list"})"),
                                         std::move(package), std::move(instance), orvex_mcp_server::Sender::PackageHook));
    std::vector<std::string> names;
    for (const Value& tool : answer.find("result")->find("tools")->as_array()) {
      if (tool.string_at("name")->contains("__")) names.push_back(*tool.string_at("name"));
    }
    return names;
  }
  // A running coding agent: the window of a package that shows it.
  void agent_window(const std::string& id, const std::string& package, const std::string& name) {
    core_->with_windows_mut([&](orvex_agents::env::Windows& windows) {
      orvex_desktop_model::WindowInfo window;
      window.id = id;
      window.kind = orvex_desktop_model::WindowKind::App;
      window.app_id = package;
      window.agent = name;
      windows.push_back(window);
    });
  }
  std::shared_ptr<orvex_consent::security::PermissionBroker> broker() { return core_->workbench()->security(); }
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& record : broker()->decisions().recent(20)) {
      out.push_back(record.requester + " " + std::string(record.decision == orvex_policy::permissions::Decision::Granted ? "granted" : "denied") +
                    " " + record.note.value_or(""));
    }
    return out;
  }

  orvex_testing::SetEnv env_;  // put back once the engine has stopped
  testing::TempProfile profile_{"orvex-mcp-client"};
  orvex_engine::Engine engine_{2};
  std::shared_ptr<Core> core_;
};

// ---- the client over HTTP: a scripted server for the edge cases of the wire ----

orvex_testing::Reply rpc(std::string body, std::vector<orvex_testing::Header> headers = {}, int status = 200) {
  headers.push_back({"Content-Type", "application/json"});
  return orvex_testing::Reply{.status = status,
                              .reason = "",
                              .headers = std::move(headers),
                              .steps = {orvex_testing::Step::write(std::move(body))}};
}

std::string result_of(const orvex_testing::RecordedRequest& request, std::string_view result) {
  const std::string id = orvex_json::to_string(*request.json()->find("id"));
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + std::string(result) + "}";
}

// A JSON reply to the request padded to exactly `size` bytes.
std::string padded(const orvex_testing::RecordedRequest& request, std::size_t size) {
  std::string body = result_of(request, R"({"tools":[],"pad":""})");
  body.insert(body.size() - 3, size - body.size(), 'x');
  return body;
}

TEST_F(McpClientTest, TheHttpWireEdgeCases) {
  using Make = std::function<orvex_testing::Reply(const orvex_testing::RecordedRequest&)>;
  struct Case {
    std::string_view name;
    Make list;  // the answer to "tools/list"
    std::string_view test;
    bool session = true;  // the handshake issues a session id
    int initialize_status = 200;
  };
  const Case cases[] = {
      {"401 in the handshake", nullptr,
       R"j({"ok":false,"status":"authNeeded","error":"the server refused the credentials (401)","tools":[]})j", true, 401},
      {"404 twice", [](const auto&) { return rpc(R"({"error": "gone"})", {}, 404); },
       R"({"ok":false,"status":"error","error":"the server answered 404: gone","tools":[]})"},
      {"exactly 4 MiB", [](const auto& request) { return rpc(padded(request, 4'194'304)); },
       R"({"ok":true,"status":"connected","tools":[]})"},
      {"a byte more", [](const auto& request) { return rpc(padded(request, 4'194'305)); },
       R"({"ok":false,"status":"error","error":"the server's reply was too large","tools":[]})"},
      {"not JSON", [](const auto&) { return rpc("<html>hello</html>"); },
       R"({"ok":false,"status":"error","error":"the server sent no reply","tools":[]})"},
      {"a batch", [](const auto& request) { return rpc("[" + result_of(request, R"({"tools":[{"name":"t"}]})") + "]"); },
       R"({"ok":true,"status":"connected","tools":[{"name":"t","description":""}]})"},
      {"an error with a code",
       [](const auto& request) {
         const std::string id = orvex_json::to_string(*request.json()->find("id"));
         return rpc(R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-1,"message":"boom","data":{"code":"E42"}}})");
       },
       R"({"ok":false,"status":"error","error":"the server said: E42: boom","tools":[]})"},
      {"no session", [](const auto& request) { return rpc(result_of(request, R"({"tools":[]})")); },
       R"({"ok":true,"status":"connected","tools":[]})", false},
      // A name given twice keeps its first tool; a name that is none never reaches an agent.
      {"names judged",
       [](const auto& request) {
         return rpc(result_of(request, R"({"tools":[{"name":"t"},{"name":"t","description":"again"},{"name":"a/../b"}]})"));
       },
       R"({"ok":true,"status":"connected","tools":[{"name":"t","description":""}]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::ScriptedServer server;
    int sessions = 0;
    server.answer("POST", "/mcp", [&](const orvex_testing::RecordedRequest& request) {
      const std::string method = *request.json()->string_at("method");
      if (method == "initialize") {
        std::vector<orvex_testing::Header> headers;
        if (c.session) headers.push_back({"Mcp-Session-Id", "s" + std::to_string(++sessions)});
        return rpc(result_of(request, R"({"protocolVersion":"2025-06-18","capabilities":{}})"), headers, c.initialize_status);
      }
      if (method == "notifications/initialized") return orvex_testing::Reply{.status = 202, .reason = ""};
      return c.list(request);
    });
    save(http_server("wire", server.url("/mcp")));
    EXPECT_EQ(run("mcp.test", R"({"id": "wire"})"), c.test);
    std::vector<std::string> seen;
    for (const auto& request : server.requests()) {
      seen.push_back(*request.json()->string_at("method") + " " + std::string(request.header("Mcp-Session-Id").value_or("-")));
    }
    if (c.name == std::string_view("404 twice")) {
      // One fresh handshake and one repeat, then the second 404 is the answer.
      EXPECT_EQ(seen, (std::vector<std::string>{"initialize -", "notifications/initialized s1", "tools/list s1",
                                                "initialize -", "notifications/initialized s2", "tools/list s2"}));
    }
    if (c.name == std::string_view("no session")) {
      EXPECT_EQ(run("mcp.test", R"({"id": "wire"})"), c.test);
      // Without a session the handshake comes before every request.
      EXPECT_EQ(std::ranges::count(seen, std::string("initialize -")), 1);
      EXPECT_EQ(server.requests().size(), 6u);
    }
  }
}

TEST_F(McpClientTest, ATokenGoesOnlyOverHttpsOrToThisMachine) {
  save(http_server("far", "http://far.example/mcp", R"(, "auth": {"kind": "bearer"})"));
  EXPECT_EQ(run("mcp.test", R"({"id": "far"})"),
            R"({"ok":false,"status":"authNeeded","error":"far needs a token: add one in Settings ▸ MCP","tools":[]})");
  EXPECT_EQ(run("mcp.setSecret", R"({"id": "far", "key": "token", "value": "tok-secret"})"),
            R"({"id":"far","key":"token","set":true})");
  EXPECT_EQ(run("mcp.test", R"({"id": "far"})"),
            R"j({"ok":false,"status":"authNeeded","error":"far sends its token only over https (or to this machine)","tools":[]})j");

  orvex_testing::ScriptedServer server;
  server.answer("POST", "/mcp", [](const orvex_testing::RecordedRequest& request) {
    if (request.header("Authorization") != "Bearer tok-secret") return rpc("{}", {}, 401);
    if (!request.json()->find("id")) return orvex_testing::Reply{.status = 202, .reason = ""};
    return rpc(result_of(request, R"({"tools":[{"name":"a"}]})"));
  });
  save(http_server("near", server.url("/mcp"), R"(, "auth": {"kind": "bearer"})"));
  run("mcp.setSecret", R"({"id": "near", "key": "token", "value": "tok-secret"})");
  EXPECT_EQ(run("mcp.test", R"({"id": "near"})"), R"({"ok":true,"status":"connected","tools":[{"name":"a","description":""}]})");
  save(http_server("oauth", "https://o.example/mcp", R"(, "auth": {"kind": "oAuth", "provider": "github"})"));
  EXPECT_EQ(run("mcp.test", R"({"id": "oauth"})"),
            R"({"ok":false,"status":"authNeeded","error":"oauth uses OAuth, which Orvex cannot connect to MCP servers yet; use a token","tools":[]})");
  // No answer holds the secret's value.
  EXPECT_FALSE(run("mcp.servers", "{}").contains("tok-secret"));
  EXPECT_TRUE(run("mcp.servers", "{}").contains(R"("tokenSet":true)"));
}

TEST_F(McpClientTest, AServerThatEchoesItsTokenHasItMasked) {
  orvex_testing::ScriptedServer server;
  server.answer("POST", "/mcp", [](const orvex_testing::RecordedRequest& request) {
    if (!request.json()->find("id")) return orvex_testing::Reply{.status = 202, .reason = ""};
    if (*request.json()->string_at("method") == "initialize") {
      return rpc(result_of(request, R"({"protocolVersion":"2025-06-18","capabilities":{}})"));
    }
    const std::string echoed(request.header("Authorization").value_or(""));
    return rpc(R"({"error": "rejected )" + echoed + R"("})", {}, 500);
  });
  save(http_server("echo", server.url("/mcp"), R"(, "auth": {"kind": "bearer"})"));
  run("mcp.setSecret", R"({"id": "echo", "key": "token", "value": "tok-secret-0123456789"})");
  EXPECT_EQ(run("mcp.test", R"({"id": "echo"})"),
            R"({"ok":false,"status":"error","error":"the server answered 500: rejected Bearer [redacted key]","tools":[]})");
  // Nor is it kept where the person's list reads it.
  const std::string servers = run("mcp.servers", "{}");
  EXPECT_FALSE(servers.contains("tok-secret-0123456789")) << servers;
  EXPECT_TRUE(servers.contains("rejected Bearer [redacted key]")) << servers;
}

TEST_F(McpClientTest, AListingPastItsBoundsFailsNamingThem) {
  // Pages of one tool each, the first ones with a cursor; each page's result is padded so its
  // compact JSON is exactly `bytes` long.
  const auto page = [](std::size_t tools, std::size_t bytes, bool more) {
    std::string result = R"({"tools":[)";
    for (std::size_t i = 0; i < tools; ++i) result += (i ? "," : "") + std::string(R"({"name":"t)") + std::to_string(i) + R"("})";
    result += R"(],"pad":"")";
    if (more) result += R"(,"nextCursor":"c")";
    result += "}";
    if (bytes > result.size()) result.insert(result.find(R"("pad":"")") + 7, bytes - result.size(), 'x');
    return result;
  };
  struct Case {
    std::string_view name;
    std::vector<std::string> pages;
    std::string_view error;  // empty for a listing that succeeds
  };
  const std::size_t limit = orvex_mcp_server::client::kListedBytesLimit;
  const Case cases[] = {
      {"1000 tools", {page(1000, 0, false)}, ""},
      {"1001 tools", {page(1000, 0, true), page(1, 0, false)},
       "wire listed more than 1000 tools, the most Orvex takes from one server"},
      {"8 MiB of tools", {page(1, limit / 3, true), page(1, limit / 3, true), page(1, limit - 2 * (limit / 3), false)}, ""},
      {"a byte more", {page(1, limit / 3, true), page(1, limit / 3, true), page(1, limit - 2 * (limit / 3) + 1, false)},
       "wire listed more than 8 MiB of tools, the most Orvex takes from one server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::ScriptedServer server;
    std::size_t asked = 0;
    server.answer("POST", "/mcp", [&](const orvex_testing::RecordedRequest& request) {
      if (!request.json()->find("id")) return orvex_testing::Reply{.status = 202, .reason = ""};
      if (*request.json()->string_at("method") == "initialize") {
        return rpc(result_of(request, R"({"protocolVersion":"2025-06-18","capabilities":{}})"));
      }
      return rpc(result_of(request, c.pages.at(asked++)));
    });
    save(http_server("wire", server.url("/mcp")));
    const std::string tested = run("mcp.test", R"({"id": "wire"})");
    if (c.error.empty()) {
      EXPECT_TRUE(tested.starts_with(R"({"ok":true,"status":"connected")")) << tested.substr(0, 300);
    } else {
      EXPECT_EQ(tested, R"({"ok":false,"status":"error","error":")" + std::string(c.error) + R"(","tools":[]})");
    }
    EXPECT_EQ(asked, c.pages.size());
  }
}

// ---- the client against servers written with the SDK ----

TEST_F(McpClientTest, ServersWrittenWithTheSdk) {
  struct Case {
    std::string_view mode;
    std::string_view test;
    std::size_t requests;  // what the server saw after two tests
  };
  const std::string twenty_pages = [] {
    std::string tools;
    for (int page = 0; page < 20; ++page) tools += std::string(page ? "," : "") + R"({"name":"p)" + std::to_string(page) + R"(","description":""})";
    return R"({"ok":true,"status":"connected","tools":[)" + tools + "]}";
  }();
  const Case cases[] = {
      {"json", R"({"ok":true,"status":"connected","tools":[{"name":"echo","description":"Echoes"}]})", 6},
      {"events", R"({"ok":true,"status":"connected","tools":[{"name":"echo","description":"Echoes"}]})", 6},
      // The reply ends the call although the stream stays open.
      {"held", R"({"ok":true,"status":"connected","tools":[{"name":"held","description":""}]})", 6},
      // Twenty pages, then the listing is complete.
      {"pages", twenty_pages, 2 * (20 * 3)},
      {"refuse", R"j({"ok":false,"status":"authNeeded","error":"the server refused the credentials (401)","tools":[]})j", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    orvex_testing::PortedChild peer("node", {kScripts + "/sdk_server.mjs", kSdk, std::string(c.mode)});
    ASSERT_TRUE(peer.port()) << "the SDK server did not start";
    save(http_server("sdk", peer.url("/mcp")));
    EXPECT_EQ(run("mcp.test", R"({"id": "sdk"})"), c.test);
    EXPECT_EQ(run("mcp.test", R"({"id": "sdk"})"), c.test);
    const Value seen = seen_by(peer);
    EXPECT_EQ(seen.as_array().size(), c.requests) << orvex_json::to_string(seen);
  }
}

TEST_F(McpClientTest, ASessionThatExpiresIsOpenedAgainOnce) {
  orvex_testing::PortedChild peer("node", {kScripts + "/sdk_server.mjs", kSdk, "expiring"});
  ASSERT_TRUE(peer.port());
  save(http_server("sess", peer.url("/mcp"), R"(, "access": {"system": true})"));
  EXPECT_EQ(run("mcp.call", R"({"server": "sess", "tool": "echo", "args": {"text": "one"}})"),
            R"({"content":[{"type":"text","text":"echo: one"}],"structuredContent":null,"isError":false,"text":"echo: one"})");
  EXPECT_TRUE(run("mcp.call", R"({"server": "sess", "tool": "echo", "args": {"text": "two"}})").contains("echo: two"));
  const Value seen = seen_by(peer);
  std::vector<std::string> methods;
  std::vector<std::string> sessions;
  for (const Value& line : seen.as_array()) {
    const std::string text = line.as_string();
    methods.push_back(text.substr(0, text.find(' ')));
    sessions.push_back(text.substr(text.find(' ') + 1));
  }
  ASSERT_EQ(methods, (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call", "tools/call",
                                               "initialize", "notifications/initialized", "tools/call"}));
  // The session was remembered for the second call, and a fresh one made after its 404.
  EXPECT_EQ(sessions[2], sessions[3]);
  EXPECT_NE(sessions[3], sessions[6]);
}

// ---- stdio servers ----

TEST_F(McpClientTest, TheReferenceServerOverItsStandardStreams) {
  save(stdio_server("everything", "node", {kEverything, "stdio"}));
  const std::string echo = R"({"server": "everything", "tool": "echo", "args": {"message": "hi"}})";
  EXPECT_TRUE(run("mcp.call", echo).contains(R"("text":"Echo: hi")")) << run("mcp.call", echo);
  orvex_mcp_server::client::Registry& registry = core_->mcp();
  EXPECT_TRUE(registry.running("everything"));
  const auto first = registry.live_process("everything")->pid();
  ASSERT_TRUE(first);

  // Killed while a call waits: the call ends, and the next call starts it again.
  auto waiting = orvex_engine::spawn(engine_, orvex_mcp_server::commands::command(
                                                  core_, Caller::Console{}, "mcp.call",
                                                  json(R"({"server": "everything", "tool": "trigger-long-running-operation",
                                                           "args": {"duration": 60, "steps": 2}})")));
  ASSERT_TRUE(orvex_testing::eventually([&] { return registry.live_process("everything")->waiting() == 1; }));
  ::kill(*first, SIGKILL);
  auto ended = waiting.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().message, "the server exited");
  EXPECT_TRUE(orvex_testing::eventually([&] { return !registry.running("everything"); }));
  EXPECT_TRUE(run("mcp.call", echo).contains(R"("text":"Echo: hi")"));
  const auto second = registry.live_process("everything")->pid();
  EXPECT_NE(second, first);

  // The clean-up's stop takes every child; the next call starts a fresh one.
  registry.stop_all();
  EXPECT_FALSE(registry.running("everything"));
  EXPECT_TRUE(orvex_testing::eventually([&] { return orvex_testing::process_ended(*second); }));
  EXPECT_TRUE(run("mcp.call", echo).contains(R"("text":"Echo: hi")"));
  EXPECT_NE(registry.live_process("everything")->pid(), second);
}

TEST_F(McpClientTest, TheReferenceServerOverStreamableHttp) {
  // The server's port is chosen free by asking a listener of our own for one.
  std::uint16_t port = 0;
  {
    const orvex_testing::LoopbackSocket probe;
    port = probe.port();
  }
  orvex_testing::PortedChild peer("sh", {"-c", "echo " + std::to_string(port) + "; exec node " + kEverything + " streamableHttp"},
                                  {{"PORT", std::to_string(port)}});
  ASSERT_TRUE(peer.port());
  save(http_server("everything", "http://127.0.0.1:" + std::to_string(port) + "/mcp", R"(, "access": {"system": true})"));
  const std::string echo = R"({"server": "everything", "tool": "echo", "args": {"message": "over http"}})";
  std::string answered;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    answered = run("mcp.call", echo);
    return answered.contains("Echo: over http");
  })) << answered;
  const std::optional<std::string> session = core_->mcp().known(*core_->settings().get()->mcp.server("everything")).session;
  ASSERT_TRUE(session);
  EXPECT_TRUE(run("mcp.call", echo).contains("Echo: over http"));
  EXPECT_EQ(core_->mcp().known(*core_->settings().get()->mcp.server("everything")).session, session);
  EXPECT_FALSE(core_->mcp().running("everything"));
  // A change of secret forgets the session.
  run("mcp.setSecret", R"({"id": "everything", "key": "token", "value": ""})");
  EXPECT_FALSE(core_->mcp().known(*core_->settings().get()->mcp.server("everything")).session);
}

// A provider's key and the command port's token in the program's environment.
class McpClientSecretsTest : public McpClientTest {
 public:
  McpClientSecretsTest() : McpClientTest({{"OPENAI_API_KEY", "sk-provider-key"}, {"VAVOVEZ_ER_TOKEN", "command-port-token"}}) {}
};

TEST_F(McpClientSecretsTest, AStdioServerThatMisbehaves) {
  save(stdio_server("odd", "python3", {kScripts + "/stdio_server.py"}, R"(, "access": {"system": true})"));
  // Noise on standard error does not stand in the way.
  const std::string env = run("mcp.call", R"({"server": "odd", "tool": "env"})");
  EXPECT_TRUE(env.contains("PATH")) << env;
  EXPECT_FALSE(env.contains("sk-provider-key")) << env;
  EXPECT_FALSE(env.contains("command-port-token")) << env;
  // A line past the cap stops the server and fails the call waiting on it.
  EXPECT_EQ(run("mcp.call", R"({"server": "odd", "tool": "big"})"), "mcp: the server sent a line over 4 MiB");
  EXPECT_TRUE(orvex_testing::eventually([&] { return !core_->mcp().running("odd"); }));
  EXPECT_TRUE(run("mcp.call", R"({"server": "odd", "tool": "echo"})").contains(R"("text":"echo")"));

  // Past a (small) memory ceiling the watch stops it.
  core_->mcp().set_memory_watch({.every = std::chrono::milliseconds(20), .ceiling_kb = 64 * 1024});
  run("mcp.setSecret", R"({"id": "odd", "key": "token", "value": ""})");  // forgets: the next child is watched anew
  const std::string grown = run("mcp.call", R"({"server": "odd", "tool": "grow"})");
  EXPECT_TRUE(grown.contains("growing")) << grown;
  EXPECT_TRUE(orvex_testing::eventually([&] { return !core_->mcp().running("odd"); }));
}

TEST_F(McpClientTest, AStdioServerThatCannotStartOrLacksItsVariables) {
  save(stdio_server("none", "orvex-no-such-program", {}, R"(, "access": {"system": true})"));
  EXPECT_TRUE(run("mcp.test", R"({"id": "none"})").contains(R"("error":"could not start orvex-no-such-program: )"));
  run("mcp.save", R"({"server": {"id": "keyed", "transport": {"kind": "stdio", "command": "python3", "envKeys": ["API_KEY"]}}})");
  EXPECT_EQ(run("mcp.test", R"({"id": "keyed"})"),
            R"({"ok":false,"status":"authNeeded","error":"keyed needs API_KEY: set it in Settings ▸ MCP","tools":[]})");
  EXPECT_TRUE(run("mcp.servers", "{}").contains(R"("envSet":{"API_KEY":false})"));
}

// ---- the proxy ----

TEST_F(McpClientTest, ApprovalsAndRecordsOfProxiedCalls) {
  save(stdio_server("odd", "python3", {kScripts + "/stdio_server.py"},
                    R"(, "name": "Odd", "access": {"agents": {"kind": "only", "targets": [{"kind": "package", "value": "claude"}]}})"));
  // The person is never asked.
  EXPECT_TRUE(run("mcp.call", R"({"server": "odd", "tool": "echo"})").contains("echo"));
  EXPECT_EQ(notes().front(), "console granted mcp: called by the person");

  // An agent's first call puts a card before the person; "session" lets that tool through after.
  auto asking = agent_calling("odd__echo", "{}");
  std::string id;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const auto waiting = broker()->snapshot();
    if (waiting.empty()) return false;
    id = waiting.front().id;
    EXPECT_EQ(waiting.front().capability, "mcp:odd");
    EXPECT_EQ(waiting.front().subject, "odd__echo");
    EXPECT_EQ(waiting.front().title, "Odd: echo");
    return true;
  }));
  ASSERT_TRUE(broker()->resolve(id, true, orvex_desktop_permissions::PermissionScope::Session));
  EXPECT_EQ(text_of(asking.get()), "echo");
  EXPECT_EQ(agent_call("odd__echo", "{}"), "echo");
  EXPECT_EQ(notes().front(), "claude granted mcp: an earlier answer for this session");
  // Another tool of the same server asks again; declined, it says so.
  auto other = agent_calling("odd__env", "{}");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const auto waiting = broker()->snapshot();
    if (waiting.empty()) return false;
    id = waiting.front().id;
    return true;
  }));
  ASSERT_TRUE(broker()->resolve(id, false, std::nullopt));
  EXPECT_EQ(text_of(other.get()), "error: env on odd was not approved: the person declined");

  // A package the person did not list is refused, named by its address, and that is recorded.
  EXPECT_EQ(agent_call("odd__echo", "{}", "codex"),
            "error: codex has not been given access to the MCP server \"odd\". The person can change that in Settings ▸ MCP.");
  EXPECT_EQ(notes().front(), "codex denied mcp: not given access in Settings");
  EXPECT_EQ(agent_call("ghost__echo", "{}"), "error: there is no MCP server \"ghost\" in Settings ▸ MCP");

  // Switched off: refused for everyone, the person too, with a "denied" record.
  save(stdio_server("odd", "python3", {kScripts + "/stdio_server.py"}, R"(, "enabled": false)"));
  EXPECT_EQ(run("mcp.call", R"({"server": "odd", "tool": "echo"})"),
            "mcp: the MCP server \"odd\" is switched off in Settings ▸ MCP");
  EXPECT_EQ(notes().front(), "console denied mcp: not given access in Settings");
  EXPECT_EQ(run("mcp.test", R"({"id": "odd"})"),
            R"({"ok":false,"status":"disabled","error":"switched off","tools":[]})");
}

TEST_F(McpClientTest, EachCallerListsTheToolsItWasGiven) {
  orvex_testing::PortedChild pages("node", {kScripts + "/sdk_server.mjs", kSdk, "json"});
  ASSERT_TRUE(pages.port());
  save(http_server("web", pages.url("/mcp"), R"(, "access": {"agents": {"kind": "all"}})"));
  save(http_server("broken", "http://127.0.0.1:1/mcp", R"(, "access": {"agents": {"kind": "all"}})"));
  save(stdio_server("odd", "python3", {kScripts + "/stdio_server.py"},
                    R"(, "access": {"agents": {"kind": "only", "targets": [{"kind": "package", "value": "codex"}]}})"));
  // A server that fails adds nothing; the others are listed; callers differ in what they get.
  EXPECT_EQ(listed_names("claude"), (std::vector<std::string>{"web__echo"}));
  EXPECT_EQ(listed_names("codex"), (std::vector<std::string>{"web__echo", "odd__env", "odd__big", "odd__grow", "odd__echo"}));
  // Remembered tools are listed without asking the server again.
  const std::size_t asked = seen_by(pages).as_array().size();
  EXPECT_EQ(listed_names("claude"), (std::vector<std::string>{"web__echo"}));
  EXPECT_EQ(seen_by(pages).as_array().size(), asked);

  // The MCP configuration reports what the registry remembers, and for Codex the unmanaged ones.
  orvex_testing::write_file(profile_.dir.path() / ".codex" / "config.toml", "[mcp_servers.web]\n[mcp_servers.other]\n");
  orvex_testing::SavedEnv saved{"CODEX_HOME"};
  unsetenv("CODEX_HOME");
  EXPECT_EQ(orvex_json::to_string(orvex_mcp_server::proxy::for_agent(*core_, "claude", std::nullopt)),
            R"({"servers":[{"id":"web","name":"","tools":["web__echo"]},{"id":"broken","name":"","tools":[]}]})");
  // The same reaches a package window's open payload and a renamed agent through the wiring.
  EXPECT_EQ(orvex_json::to_string(core_->mcp_for_agent("claude", "claude")),
            R"({"servers":[{"id":"web","name":"","tools":["web__echo"]},{"id":"broken","name":"","tools":[]}]})");
  EXPECT_EQ(orvex_json::to_string(orvex_mcp_server::proxy::for_agent(*core_, "codex", "milo")),
            R"({"servers":[{"id":"web","name":"","tools":["web__echo"]},{"id":"broken","name":"","tools":[]},)"
            R"({"id":"odd","name":"","tools":["odd__env","odd__big","odd__grow","odd__echo"]}],"unmanaged":["other"]})");
}

TEST_F(McpClientTest, ARouteListsOnlyTheToolsOfTheAgentItActsAs) {
  agent_window("w1", "claude", "birch");
  agent_window("w2", "codex", "fern");
  save(stdio_server("odd", "python3", {kScripts + "/stdio_server.py"},
                    R"(, "access": {"agents": {"kind": "only", "targets": [{"kind": "agent", "value": "birch"}]}})"));
  const std::vector<std::string> kept = {"odd__env", "odd__big", "odd__grow", "odd__echo"};
  EXPECT_EQ(listed_names("claude", "birch"), kept);
  // Another package's agent naming birch in its route, and a name no agent has, act as the
  // package's own agent, which was given nothing; the call the list would offer is refused alike.
  const struct {
    const char* package;
    const char* instance;
  } claimants[] = {{"codex", "birch"}, {"claude", "fern"}, {"claude", "ghost"}};
  for (const auto& claimant : claimants) {
    EXPECT_EQ(listed_names(claimant.package, claimant.instance), std::vector<std::string>{})
        << claimant.package << "/" << claimant.instance;
  }
  const Value refused = orvex_engine::block_on(
      engine_, orvex_mcp_server::call_tool(core_, "codex", "birch",
                                           Value(Object{{"name", Value("odd__echo")}, {"arguments", Value(Object{})}})));
  EXPECT_EQ(text_of(refused),
            "error: codex has not been given access to the MCP server \"odd\". The person can change that in Settings ▸ MCP.");
}

// ---- the commands ----

TEST_F(McpClientTest, TheCommandsEdgeCases) {
  const std::string refused = "refused: MCP servers and who may use them are the person's to change, in Settings ▸ MCP";
  // The person's commands refuse everyone else before reading the arguments.
  for (std::string_view name : {"mcp.servers", "mcp.save", "mcp.remove", "mcp.setSecret", "mcp.test"}) {
    EXPECT_EQ(run(name, "7", Caller::agent("claude", std::nullopt)), refused) << name;
    EXPECT_EQ(run(name, "7", Caller::System{}), refused) << name;
  }
  EXPECT_EQ(run("mcp.save", "7").substr(0, 13), "invalid_args:");
  save(http_server("gh", "http://127.0.0.1:1/mcp", R"(, "access": {"system": true})"));
  save(stdio_server("st", "true", {}, R"(, "access": {"system": true})"));
  EXPECT_EQ(run("mcp.setSecret", R"({"id": "gh", "key": "token", "value": "   "})"), R"({"id":"gh","key":"token","set":false})");
  EXPECT_EQ(run("mcp.setSecret", R"({"id": "gh", "key": "env:OTHER", "value": "v"})"),
            R"(invalid_args: "env:OTHER" is not a secret gh takes: "token", or "env:<NAME>" for a name it lists)");
  EXPECT_EQ(run("mcp.setSecret", R"({"id": "st", "key": "env:OTHER", "value": "v"})"),
            R"(invalid_args: "env:OTHER" is not a secret st takes: "token", or "env:<NAME>" for a name it lists)");
  EXPECT_EQ(run("mcp.setSecret", R"({"id": "nope", "key": "token"})"), R"(not_found: no MCP server "nope")");
  EXPECT_EQ(run("mcp.remove", R"({"id": "nope"})"), R"(not_found: no MCP server "nope")");
  EXPECT_EQ(run("mcp.test", R"({"id": "nope"})"), R"(not_found: no MCP server "nope")");

  // mcp.list: a filter that is no text is ignored; a task is given nothing.
  const std::string listed = run("mcp.list", R"({"server": 7})", Caller::System{});
  EXPECT_TRUE(listed.contains(R"("id":"gh")") && listed.contains(R"("id":"st")")) << listed;
  EXPECT_EQ(run("mcp.list", "{}", Caller::Task{"t1"}), R"({"servers":[]})");
  EXPECT_EQ(run("mcp.list", R"({"server": "gh"})", Caller::Task{"t1"}),
            R"(not_found: no MCP server "gh" that task:t1 may use; wm.mcp.list() shows the ones there are)");
  EXPECT_EQ(run("mcp.remove", R"({"id": "gh"})"), R"({"removed":"gh"})");
  EXPECT_EQ(run("mcp.list", R"({"server": "gh"})", Caller::System{}).substr(0, 10), "not_found:");
}

TEST_F(McpClientTest, AResultWithoutContentIsAnsweredEmpty) {
  orvex_testing::ScriptedServer server;
  server.answer("POST", "/mcp", [](const orvex_testing::RecordedRequest& request) {
    if (!request.json()->find("id")) return orvex_testing::Reply{.status = 202, .reason = ""};
    return rpc(result_of(request, R"({"isError": "yes"})"));
  });
  save(http_server("bare", server.url("/mcp")));
  EXPECT_EQ(run("mcp.call", R"({"server": "bare", "tool": "x"})"),
            R"({"content":[],"structuredContent":null,"isError":false,"text":""})");
}

}  // namespace
}  // namespace orvex_desktop::api

namespace orvex_desktop::api {
namespace {

TEST(McpClientTimeout, AListingThatDoesNotAnswerEndsAtItsLimitOnTheCoresClock) {
  testing::TempProfile profile{"orvex-mcp-client-timeout"};
  orvex_engine::Engine engine{2};
  orvex_engine::Engine::install(engine);
  auto clock = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<Core> core = Core::new_arc_with_clock(clock);
  orvex_testing::ScriptedServer server;
  orvex_testing::Gate stalled;
  server.answer("POST", "/mcp", [&](const orvex_testing::RecordedRequest& request) {
    const std::string method = *request.json()->string_at("method");
    if (method == "initialize") return rpc(result_of(request, R"({"protocolVersion":"2025-06-18","capabilities":{}})"));
    if (method == "notifications/initialized") return orvex_testing::Reply{.status = 202, .reason = ""};
    return orvex_testing::Reply{.steps = {orvex_testing::Step::wait(stalled)}, .content_length = 10};
  });
  const auto run = [&](std::string_view name, std::string args) {
    return orvex_engine::spawn(engine, orvex_mcp_server::commands::command(core, Caller::Console{}, std::string(name),
                                                                           json(args)));
  };
  ASSERT_TRUE(run("mcp.save", R"({"server": {"id": "slow", "transport": {"kind": "http", "url": ")" + server.url("/mcp") + R"("}}})")
                  .get()
                  .has_value());
  auto testing_it = run("mcp.test", R"({"id": "slow"})");
  ASSERT_TRUE(server.wait_for_request(2).has_value());
  ASSERT_TRUE(stalled.wait_reached());
  clock->advance(std::chrono::seconds(20));
  auto answer = testing_it.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(orvex_json::to_string(*answer),
            R"({"ok":false,"status":"error","error":"slow did not answer tools/list within 20s","tools":[]})");
  stalled.open();
  core.reset();
  engine.shutdown();
}

}  // namespace
}  // namespace orvex_desktop::api
