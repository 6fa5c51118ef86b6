// Bounded body reading: a body of exactly the limit is whole, one byte more is cut there, and a
// body that fails answers its error.
#include "libs/platform/http/body.h"

#include <gtest/gtest.h>

#include <string>

#include "libs/platform/engine/engine.h"
#include "libs/testing/scripted_server.h"

namespace orvex_http {
namespace {

using orvex_testing::Step;

TEST(ReadBounded, WholeCutOrFailed) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::size_t limit;
    std::string bytes;
    bool cut;
    bool fails;
  };
  const Case cases[] = {
      {"shorter than the limit", {Step::write("abc")}, 8, "abc", false, false},
      {"exactly the limit, over two writes", {Step::write("abcd"), Step::write("efgh")}, 8, "abcdefgh", false, false},
      {"one byte past the limit", {Step::write("abcd"), Step::write("efghi")}, 8, "abcdefgh", true, false},
      {"a body that breaks off", {Step::write("abc"), Step::reset()}, 8, "", false, true},
  };
  orvex_engine::Engine engine(2);
  orvex_testing::ScriptedServer server;
  const Client client = *Client::create();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.reply({.steps = c.steps, .content_length = c.fails ? std::optional<std::size_t>(100) : std::nullopt});
    Response response = client.send({.url = server.url("/body")});
    const auto read = orvex_engine::block_on(
        engine, [](Response response, std::size_t limit) -> orvex_engine::Task<std::expected<BoundedBody, Error>> {
          if (!(co_await response.head())) co_return std::unexpected(Error::other_error("no head"));
          co_return co_await read_bounded(response, limit);
        }(std::move(response), c.limit));
    ASSERT_EQ(read.has_value(), !c.fails);
    if (!read) continue;
    EXPECT_EQ(read->bytes, c.bytes);
    EXPECT_EQ(read->cut, c.cut);
  }
}

// With a deadline, a body that stalls past it is a time-out, whatever came before.
TEST(ReadBounded, ABodyThatStallsPastTheDeadlineTimesOut) {
  orvex_engine::Engine engine(2);
  orvex_testing::ScriptedServer server;
  const Client client = *Client::create();
  orvex_testing::Gate gate;
  server.reply({.steps = {Step::write("abc"), Step::wait(gate)}, .content_length = 100});
  Response response = client.send({.url = server.url("/stall")});
  const auto read = orvex_engine::block_on(
      engine, [](Response response) -> orvex_engine::Task<std::expected<BoundedBody, Error>> {
        if (!(co_await response.head())) co_return std::unexpected(Error::other_error("no head"));
        co_return co_await read_bounded(response, 1024,
                                        std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
      }(std::move(response)));
  gate.open();
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().kind, Error::Kind::timeout);
}

}  // namespace
}  // namespace orvex_http
