// The reply check and the line stream of the chat-completions adapters, against a real server.
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/scripted_server.h"

namespace orvexcode_provider::chat_completion_wire {
namespace {

using orvex_testing::Reply;
using orvex_testing::Step;
using ::testing::ElementsAre;

class WireTest : public ::testing::Test {
 protected:
  // The reply to one GET, its head awaited.
  orvex_http::native_watch::Answered answered() {
    orvex_http::Response response = client_.send({.url = server_.url("/chat/completions")});
    auto got = orvex_engine::block_on(engine_, orvex_http::native_watch::patient(std::move(response), false));
    EXPECT_TRUE(got.has_value());
    return std::move(*got);
  }

  // The check's answer: "ok <status>" or the error's display text.
  std::string check(bool native, std::string label = "OpenAI API error") {
    auto checked = orvex_engine::block_on(engine_, check_response(answered(), label, label, native, kSecrets));
    if (checked) return "ok " + std::to_string(checked->head.status);
    return checked.error().to_string();
  }

  std::vector<std::string> lines(bool watched = false) {
    return orvex_engine::block_on(
        engine_, [](LineStream stream) -> orvex_engine::Task<std::vector<std::string>> {
          std::vector<std::string> seen;
          // Lines are cut to 80 bytes, so a failing comparison stays readable.
          while (auto line = co_await stream.next()) {
            seen.push_back((*line ? std::string(**line) : "error " + line->error().text).substr(0, 80));
          }
          co_return seen;
        }(response_lines(answered(), watched)));
  }

  // The adapter's own key, which a refused body may echo.
  static inline const std::string kSecrets[] = {"local-gateway-key-0123456789"};

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  orvex_http::Client client_ = *orvex_http::Client::create();
};

Reply refused(int status, std::string body, std::vector<orvex_testing::Header> headers = {}) {
  return {.status = status, .reason = "", .headers = std::move(headers), .steps = {Step::write(std::move(body))}};
}

TEST_F(WireTest, TheCheckByStatusAndRoute) {
  struct Case {
    const char* name;
    Reply reply;
    bool native;
    std::string answer;
  };
  const Case cases[] = {
      {"204 passes like 200", refused(204, ""), false, "ok 204"},
      {"429 with a delay", refused(429, "slow down", {{"Retry-After", "30"}}), false, "Rate limited, retry after Some(30s)"},
      {"429 with a delay, native", refused(429, "", {{"Retry-After", " 30 "}}), true, "Rate limited, retry after Some(30s)"},
      {"429 with a date", refused(429, "", {{"Retry-After", "Thu, 01 Jan 2026 00:00:00 GMT"}}), false,
       "Rate limited, retry after None"},
      {"503 with a blank body", refused(503, "   "), false, "API error (503): HTTP 503"},
      {"503 with a body", refused(503, "overloaded"), false, "API error (503): overloaded"},
      {"503, native", refused(503, "overloaded"), true, "API error (503): HTTP 503"},
      {"401, native", refused(401, "invalid key"), true, "API error (401): Provider request refused"},
      {"401 with its label", refused(401, "invalid key"), false,
       "Provider error: OpenAI API error 401 Unauthorized: invalid key"},
      {"an echoed key is masked", refused(401, "key local-gateway-key-0123456789 is revoked"), false,
       "Provider error: OpenAI API error 401 Unauthorized: key [redacted key] is revoked"},
      {"a key-shaped token is masked", refused(503, "bad token sk-proj-abcdef0123"), false,
       "API error (503): bad token sk-proj-[redacted]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.reply(c.reply);
    EXPECT_EQ(check(c.native), c.answer);
  }
}

// On a native route the body of a refused reply is never read: the check answers while the
// body is still held back.
TEST_F(WireTest, ANativeRefusalLeavesTheBodyUnread) {
  orvex_testing::Gate gate;
  server_.reply({.status = 401, .reason = "", .steps = {Step::write("held"), Step::wait(gate), Step::write("back")},
                 .content_length = 8});
  EXPECT_EQ(check(true), "API error (401): Provider request refused");
  gate.open();
}

TEST_F(WireTest, LinesOfABody) {
  const std::string body = "a\r\nb\n\nc";
  server_.reply({.steps = {Step::write(body)}});
  EXPECT_THAT(lines(), ElementsAre("a", "b", "", "c"));
  // The same bytes one write at a time (each a chunk of its own), and watched.
  std::vector<Step> bytewise;
  for (const char c : body) bytewise.push_back(Step::write(std::string(1, c)));
  server_.reply({.steps = bytewise, .framing = Reply::Framing::chunked});
  EXPECT_THAT(lines(true), ElementsAre("a", "b", "", "c"));
}

TEST_F(WireTest, ALineStreamEndsAfterItsFirstError) {
  server_.reply({.steps = {Step::write("a\n"), Step::reset()}, .content_length = 100});
  const std::vector<std::string> broken = lines();
  ASSERT_EQ(broken.size(), 2u);
  EXPECT_EQ(broken[0], "a");
  EXPECT_THAT(broken[1], ::testing::StartsWith("error "));

  server_.reply({.steps = {Step::write("ok\nbad \xff\nnever\n")}});
  EXPECT_THAT(lines(), ElementsAre("ok", "error stream did not contain valid UTF-8"));

  server_.reply({.steps = {Step::write(std::string(kMaxLine + 1, 'x') + "\nnever\n")}});
  EXPECT_THAT(lines(), ElementsAre("error a line of the reply is longer than 10485760 bytes"));
}

}  // namespace
}  // namespace orvexcode_provider::chat_completion_wire
