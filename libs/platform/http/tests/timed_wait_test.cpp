// Waits with a deadline: the head or the next chunk, or nothing once the deadline passes, with the
// transfer going on so that the same response can be awaited again.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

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
using orvex_testing::ScriptedServer;
using orvex_testing::Step;

class TimedWaitTest : public ::testing::Test {
 protected:
  Engine engine_{2};
  ScriptedServer server_;
  Client client_ = *Client::create();
};

TEST_F(TimedWaitTest, AHeadThatIsLateLapsesAndStillComes) {
  Gate gate;
  server_.reply({.steps = {Step::wait(gate), Step::write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
                 .framing = orvex_testing::Reply::Framing::raw});
  struct Seen {
    int lapses = 0;
    int status = 0;
    std::string body;
  };
  const Seen seen = block_on(engine_, [](Response response, Gate gate) -> Task<Seen> {
    Seen seen;
    for (;;) {
      auto head = co_await response.head_until(std::chrono::steady_clock::now() + 10ms);
      if (!head) {
        ++seen.lapses;
        gate.open();  // only after a lapse: the head cannot have come before it
        continue;
      }
      EXPECT_TRUE(head->has_value());
      seen.status = (*head)->status;
      break;
    }
    for (;;) {
      Chunk chunk = co_await response.next_chunk();
      if (!chunk.is_bytes()) break;
      seen.body.append(chunk.bytes());
    }
    co_return seen;
  }(client_.send({.url = server_.url("/late")}), gate));
  EXPECT_GE(seen.lapses, 1);
  EXPECT_EQ(seen.status, 200);
  EXPECT_EQ(seen.body, "ok");
}

TEST_F(TimedWaitTest, AChunkThatIsLateLapsesAndTheBodyGoesOn) {
  Gate gate;
  server_.reply({.steps = {Step::write("first"), Step::wait(gate), Step::write("second")}});
  struct Seen {
    int lapses = 0;
    std::string body;
    bool ended = false;
  };
  const Seen seen = block_on(engine_, [](Response response, Gate gate) -> Task<Seen> {
    Seen seen;
    EXPECT_TRUE((co_await response.head()).has_value());
    for (;;) {
      std::optional<Chunk> chunk = co_await response.next_chunk_until(std::chrono::steady_clock::now() + 10ms);
      if (!chunk) {
        ++seen.lapses;
        gate.open();
        continue;
      }
      if (chunk->is_end()) {
        seen.ended = true;
        break;
      }
      EXPECT_TRUE(chunk->is_bytes()) << chunk->error().text;
      if (!chunk->is_bytes()) break;
      seen.body.append(chunk->bytes());
    }
    co_return seen;
  }(client_.send({.url = server_.url("/slow")}), gate));
  EXPECT_GE(seen.lapses, 1);
  EXPECT_EQ(seen.body, "firstsecond");
  EXPECT_TRUE(seen.ended);
}

// A deadline already past answers at once: what is there, else nothing.
TEST_F(TimedWaitTest, APastDeadlineAnswersWhatIsThere) {
  server_.reply(orvex_testing::json_reply(200, "{}"));
  const bool ok = block_on(engine_, [](Response response) -> Task<bool> {
    const auto past = std::chrono::steady_clock::now() - 1s;
    std::optional<std::expected<Head, Error>> head;
    while (!(head = co_await response.head_until(past))) co_await orvex_engine::sleep_for(1ms);
    if (!head->has_value()) co_return false;
    std::string body;
    for (;;) {
      std::optional<Chunk> chunk = co_await response.next_chunk_until(past);
      if (!chunk) {
        co_await orvex_engine::sleep_for(1ms);
        continue;
      }
      if (!chunk->is_bytes()) break;
      body.append(chunk->bytes());
    }
    co_return body == "{}";
  }(client_.send({.url = server_.url("/now")})));
  EXPECT_TRUE(ok);
}

}  // namespace
}  // namespace orvex_http
