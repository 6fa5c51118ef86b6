// The client against a stdio server that breaks the protocol in the real wire format: a reply
// that cannot be an answer fails the call waiting at once, naming it, while what a server may
// legitimately send meanwhile does not; a server stopped at its memory ceiling says so; and the
// tools a server lists are judged before any agent sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/mcp-server/client.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/eventually.h"

#ifndef ORVEX_MCP_TEST_SCRIPTS
#error "ORVEX_MCP_TEST_SCRIPTS must name the folder of the test servers"
#endif

namespace orvex_mcp_server::client {
namespace {

using orvex_json::Object;
using orvex_json::Value;

const std::string kPeer = std::string(ORVEX_MCP_TEST_SCRIPTS) + "/stdio_peer.py";

Value call_params(std::string_view tool) {
  return Value(Object{{"name", Value(std::string(tool))}, {"arguments", Value(Object{})}});
}

std::chrono::steady_clock::time_point soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(60); }

class StdioPeer {
 public:
  StdioPeer() {
    auto started = orvex_engine::block_on(engine_, [](orvex_settings::mcp::StdioTransport transport)
                                                       -> orvex_engine::Task<Outcome<std::shared_ptr<StdioProcess>>> {
      co_return StdioProcess::start(transport, Credentials{});
    }(orvex_settings::mcp::StdioTransport{.command = "python3", .args = {kPeer}, .env_keys = {}}));
    if (started) process_ = std::move(*started);
    error_ = started ? "" : started.error().message;
  }
  ~StdioPeer() {
    process_.reset();
    engine_.shutdown();
  }

  // The outcome of calling the tool: its result's first text, or "error: " and the failure.
  std::string call(std::string_view tool) {
    Outcome<Value> got = orvex_engine::block_on(engine_, process_->request(++id_, "tools/call", call_params(tool), soon()));
    if (!got) return "error: " + got.error().message;
    const Value* content = got->find("content");
    return content != nullptr ? *content->as_array().at(0).string_at("text") : orvex_json::to_string(*got);
  }

  orvex_engine::Engine engine_{2};
  std::shared_ptr<StdioProcess> process_;
  std::string error_;
  std::uint64_t id_ = 0;
};

TEST(McpStdioReplies, AReplyThatCannotBeAnAnswerFailsTheCallAtOnceNamingIt) {
  struct Case {
    std::string_view tool;
    std::string_view starts;
    std::string_view ends;
  };
  const Case cases[] = {
      {"garbage", "the server sent a line that is not JSON (", R"(: "log: starting up")"},
      {"broken", "the server sent a line that is not JSON (", R"(: "{\"jsonrpc\": \"2.0\", \"id\": 1, \"result\": {\"content\": [")"},
      {"string-id", R"(the server answered a request it was never sent (id "1"): )", R"("{\"jsonrpc\": \"2.0\", \"id\": \"1\", \"result\": {}}")"},
      {"unknown-id", "the server answered a request it was never sent (id 1001): ", R"(\"id\": 1001, \"result\": {}}")"},
      // Nested past the one JSON reader's limit: refused by it, not read.
      {"deep", "the server sent a line that is not JSON (recursion limit exceeded", "[[[[[[[[[[[[[[[[[[[[…\""},
      {"null-id", "the server said: Parse error", "Parse error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    StdioPeer peer;
    ASSERT_TRUE(peer.process_) << peer.error_;
    // The server stays up and silent after the line: only the line can have failed the call.
    const std::string said = peer.call(c.tool);
    EXPECT_TRUE(said.starts_with("error: " + std::string(c.starts))) << said;
    EXPECT_TRUE(said.ends_with(c.ends)) << said;
    // A server that broke the protocol is stopped.
    EXPECT_TRUE(orvex_testing::eventually([&] { return !peer.process_->alive(); }));
  }
}

TEST(McpStdioReplies, WhatAServerMaySendWhileARequestWaitsStandsNotInTheWay) {
  StdioPeer peer;
  ASSERT_TRUE(peer.process_) << peer.error_;
  // Notifications, a request of the server's own, a log message: then the answer.
  EXPECT_EQ(peer.call("chatty"), "chatty");

  // A request given up before its answer came: the late answer is dropped, not taken for a fault.
  orvex_clock::ManualClock clock;
  auto giving_up = orvex_engine::spawn(peer.engine_, [](std::shared_ptr<StdioProcess> process,
                                                        const orvex_clock::ManualClock& clock) -> orvex_engine::Task<bool> {
    orvex_engine::Race<Outcome<Value>> race(clock);
    race.add(process->request(100, "tools/call", call_params("hold"), soon()));
    auto ended = co_await race.next(orvex_clock::deadline_after(clock, std::chrono::seconds(1)));
    co_return !ended.has_value();
  }(peer.process_, clock));
  ASSERT_TRUE(orvex_testing::eventually([&] { return peer.process_->waiting() == 1 && clock.alarms() == 1; }));
  clock.advance(std::chrono::seconds(1));
  ASSERT_TRUE(giving_up.get());
  EXPECT_EQ(peer.call("release"), "released");
  EXPECT_TRUE(peer.process_->alive());
  EXPECT_EQ(peer.call("echo"), "echo");
}

TEST(McpStdioReplies, AServerStoppedAtItsMemoryCeilingSaysSo) {
  StdioPeer peer;
  ASSERT_TRUE(peer.process_) << peer.error_;
  auto clock = std::make_shared<orvex_clock::SystemClock>();
  orvex_engine::block_on(peer.engine_, [](std::shared_ptr<StdioProcess> process,
                                          std::shared_ptr<const orvex_clock::Clock> clock) -> orvex_engine::Task<void> {
    watch_memory(process, "peer", std::move(clock), MemoryWatch{.every = std::chrono::milliseconds(20), .ceiling_kb = 64 * 1024});
    co_return;
  }(peer.process_, clock));
  // Under the ceiling it answers; grown past it while the call waits, the call hears why.
  EXPECT_EQ(peer.call("echo"), "echo");
  EXPECT_EQ(peer.call("grow"), "error: the server was stopped: it grew past its memory ceiling of 64 MiB");
  // The waiting call hears why before the child's death can be seen; the death follows.
  EXPECT_TRUE(orvex_testing::eventually([&] { return !peer.process_->alive(); }));
}

// ---- the tools a server lists ----

TEST(McpListedTools, ToolsWithoutASoundNameOrSchemaAreLeftOutAndTheFirstOfANameKept) {
  const std::string longest(kToolNameLimit, 'a');
  const std::string tools = R"([{"name": "ok.tool-1_x", "inputSchema": {"type": "object"}},
    {"name": "nul\u0000x"}, {"name": "esc\u001b[31m"}, {"name": "bell\u0007"}, {"name": "rtl\u202etxt"},
    {"name": ""}, {"name": "a/../../b"}, {"name": "with space"}, {"name": 7}, {"description": "nameless"}, "text",
    {"name": ")" + longest + R"("}, {"name": ")" + longest + R"(b"},
    {"name": "ok.tool-1_x", "description": "the second of the name"},
    {"name": "schema-text", "inputSchema": "{\"type\": \"object\"}"},
    {"name": "no-schema"}])";
  std::vector<Value> listed = orvex_json::read(tools).value().as_array();
  std::vector<std::string> kept;
  for (const Value& tool : sound_tools("peer", std::move(listed))) kept.push_back(*tool.string_at("name"));
  EXPECT_EQ(kept, (std::vector<std::string>{"ok.tool-1_x", longest, "no-schema"}));
}

}  // namespace
}  // namespace orvex_mcp_server::client
