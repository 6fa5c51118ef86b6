// The whole-transfer limit of a request: a server that stalls, before the head or in the middle of
// the body, cannot hold a transfer past it even though no read limit is set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/http/client.h"
#include "libs/testing/scripted_server.h"

namespace orvex_http {
namespace {

using namespace std::chrono_literals;
using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_engine::Task;
using orvex_testing::Gate;
using orvex_testing::Reply;
using orvex_testing::ScriptedServer;
using orvex_testing::Step;
using ::testing::HasSubstr;

struct Outcome {
  std::string head_error;  // empty when the head came
  std::string body;
  std::string body_error;  // empty when the body ended
};

Task<Outcome> fetch(Response response) {
  Outcome out;
  auto head = co_await response.head();
  if (!head) {
    out.head_error = head.error().text;
    co_return out;
  }
  for (;;) {
    Chunk chunk = co_await response.next_chunk();
    if (chunk.is_end()) break;
    if (chunk.is_error()) {
      out.body_error = chunk.error().text;
      break;
    }
    out.body.append(chunk.bytes());
  }
  co_return out;
}

TEST(TransferLimitTest, StalledServerIsCutAtTheLimit) {
  struct Case {
    const char* name;
    bool stall_before_head;
  };
  const std::vector<Case> cases = {{"before the head", true}, {"in the body", false}};
  Engine engine(1);
  auto client = Client::create();
  ASSERT_TRUE(client) << client.error();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    Gate gate;
    if (c.stall_before_head) {
      server.reply({.steps = {Step::wait(gate), Step::write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
                    .framing = Reply::Framing::raw});
    } else {
      server.reply({.steps = {Step::write("partial,"), Step::wait(gate), Step::write("rest")}});
    }
    // No read limit: only the whole-transfer limit can end the stall.
    const Outcome out = block_on(engine, fetch(client->send({.url = server.url("/slow"), .transfer_timeout = 300ms})));
    gate.open();
    if (c.stall_before_head) {
      EXPECT_THAT(out.head_error, HasSubstr("timed out"));
    } else {
      EXPECT_EQ(out.head_error, "");
      EXPECT_EQ(out.body, "partial,");
      EXPECT_THAT(out.body_error, HasSubstr("timed out"));
    }
  }
}

TEST(TransferLimitTest, TransferWithinTheLimitCompletes) {
  Engine engine(1);
  auto client = Client::create();
  ASSERT_TRUE(client) << client.error();
  ScriptedServer server;
  server.reply({.steps = {Step::write("one,"), Step::write("two")}});
  const Outcome out = block_on(engine, fetch(client->send({.url = server.url("/quick"), .transfer_timeout = 20s})));
  EXPECT_EQ(out.head_error, "");
  EXPECT_EQ(out.body, "one,two");
  EXPECT_EQ(out.body_error, "");
}

}  // namespace
}  // namespace orvex_http
