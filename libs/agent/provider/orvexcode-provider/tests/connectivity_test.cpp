// The adapters' client and send against real servers on 127.0.0.1: redirects by route, what a
// failed connection says, the watch over a native send, and credentials kept out of the logs.
#include "libs/agent/provider/orvexcode-provider/connectivity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/fake_suspend_source.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"

namespace orvexcode_provider::connectivity {
namespace {

using namespace std::chrono_literals;
using error::ProviderError;
using orvex_http::native_watch::Answered;
using orvex_testing::Reply;
using orvex_testing::Step;
using ::testing::HasSubstr;
using ::testing::Not;
namespace pe = error::provider_error;

const char* route(bool native) { return native ? "native" : "not native"; }

class ConnectivityTest : public ::testing::Test {
 protected:
  // The adapter's headers: a credential and a version header.
  Client made(bool native) {
    auto built = client({{"x-api-key", "sk-secret-123", true}, {"anthropic-version", "2023-06-01"}}, native);
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  std::expected<Answered, ProviderError> sent(bool native, std::string url) {
    orvex_http::Request request = made(native).request("POST", std::move(url));
    request.body = R"({"model":"m"})";
    return orvex_engine::block_on(engine_, send(std::move(request), native, clocks_));
  }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  std::shared_ptr<orvex_testing::FakeSuspendSource> clocks_ = std::make_shared<orvex_testing::FakeSuspendSource>();
};

// Any status is a successful send, and the request carries the default headers and its body.
TEST_F(ConnectivityTest, EveryStatusIsASuccessfulSend) {
  for (const bool native : {false, true}) {
    for (const int status : {200, 404, 503}) {
      SCOPED_TRACE(::testing::Message() << route(native) << ", " << status);
      server_.reply("POST", "/v1/messages", {.status = status, .steps = {Step::write("answer")}});
      const auto answered = sent(native, server_.url("/v1/messages"));
      ASSERT_TRUE(answered.has_value()) << answered.error().to_string();
      EXPECT_EQ(answered->head.status, status);
    }
  }
  for (const orvex_testing::RecordedRequest& request : server_.requests()) {
    EXPECT_EQ(request.header("x-api-key"), "sk-secret-123");
    EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(request.body, R"({"model":"m"})");
  }
}

// The route's settings on each request: a native one follows no redirects and gives connecting
// 30 s; any other keeps the redirect default and fails after 600 s without a byte.
TEST_F(ConnectivityTest, RequestSettingsByRoute) {
  const orvex_http::Request native = made(true).request("GET", "http://127.0.0.1/");
  EXPECT_EQ(native.max_redirects, 0);
  EXPECT_EQ(native.connect_timeout, 30s);
  EXPECT_EQ(native.read_timeout, 0s);
  EXPECT_EQ(native.transfer_timeout, 0ms);

  const orvex_http::Request plain = made(false).request("GET", "http://127.0.0.1/");
  EXPECT_EQ(plain.max_redirects, orvex_http::Request{}.max_redirects);
  EXPECT_EQ(plain.connect_timeout, 0ms);
  EXPECT_EQ(plain.read_timeout, 600s);
  EXPECT_EQ(plain.transfer_timeout, 0ms);
}

// A redirect to another server: followed off the native route, without the credential; handed
// back unchanged on the native route, and the other server never hears of it.
TEST_F(ConnectivityTest, RedirectsByRoute) {
  orvex_testing::ScriptedServer elsewhere;
  const Reply moved{.status = 307, .reason = "Temporary Redirect",
                    .headers = {{"Location", elsewhere.url("/v1/messages")}}};

  server_.reply(moved);
  elsewhere.reply({.status = 200, .steps = {Step::write("there")}});
  const auto followed = sent(false, server_.url("/v1/messages"));
  ASSERT_TRUE(followed.has_value()) << followed.error().to_string();
  EXPECT_EQ(followed->head.status, 200);
  const auto arrived = elsewhere.wait_for_request(0);
  ASSERT_TRUE(arrived.has_value());
  EXPECT_EQ(arrived->header("x-api-key"), std::nullopt);

  server_.reply(moved);
  const auto kept = sent(true, server_.url("/v1/messages"));
  ASSERT_TRUE(kept.has_value()) << kept.error().to_string();
  EXPECT_EQ(kept->head.status, 307);
  EXPECT_EQ(kept->head.header("location"), elsewhere.url("/v1/messages"));
  EXPECT_EQ(elsewhere.requests().size(), 1u);
}

// Nothing listens: only the native route may say the request never left the machine.
TEST_F(ConnectivityTest, ARefusedConnectionByRoute) {
  const orvex_testing::LoopbackSocket bound;  // bound, never listening: connecting is refused
  struct Case {
    bool native;
    std::string prefix;
  };
  const Case cases[] = {
      {true, "Connection unavailable before request delivery: "},
      {false, "Request failed: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(route(c.native));
    const auto answered = sent(c.native, bound.url("/v1/messages"));
    ASSERT_FALSE(answered.has_value());
    const ProviderError& failure = answered.error();
    EXPECT_EQ(failure.is<pe::ConnectionUnavailable>(), c.native);
    EXPECT_EQ(failure.is<pe::RequestFailed>(), !c.native);
    EXPECT_THAT(failure.to_string(), ::testing::StartsWith(c.prefix));
  }
}

// The machine sleeps while a native request waits for its head: the send fails with the resume
// and lets the server go.
TEST_F(ConnectivityTest, ASleepDuringANativeSendIsAnIoError) {
  orvex_testing::Gate gate;
  server_.reply({.steps = {Step::wait(gate), Step::write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")},
                 .framing = Reply::Framing::raw});
  orvex_http::Request request = made(true).request("POST", server_.url("/v1/messages"));
  auto pending = orvex_engine::spawn(engine_, send(std::move(request), true, clocks_));
  // The first sample and a tick after it, so the sleep falls between two samples.
  ASSERT_TRUE(clocks_->wait_for_readings(2));
  clocks_->advance_continuous(30s);
  const std::expected<Answered, ProviderError> answered = pending.get();
  ASSERT_FALSE(answered.has_value());
  ASSERT_TRUE(answered.error().is<pe::Io>()) << answered.error().to_string();
  EXPECT_TRUE(answered.error().get<pe::Io>()->error.is_other());
  EXPECT_EQ(answered.error().to_string(), "IO error: The system resumed during the request");
  EXPECT_TRUE(server_.wait_for_disconnects(1));
}

// A sensitive header's value shows in no log line, from building the client to the reply; the
// other headers do show.
TEST_F(ConnectivityTest, ASensitiveHeaderNeverReachesTheLog) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  log.take();
  for (const bool native : {false, true}) {
    server_.reply({.status = 401, .steps = {Step::write("no")}});
    ASSERT_TRUE(sent(native, server_.url("/v1/messages")).has_value());
  }
  const std::vector<orvex_testing::CapturedLine> lines = log.take();
  ASSERT_FALSE(lines.empty());
  std::string all;
  for (const orvex_testing::CapturedLine& line : lines) {
    EXPECT_THAT(line.text, Not(HasSubstr("sk-secret-123")));
    all += line.text + "\n";
  }
  EXPECT_THAT(all, HasSubstr("anthropic-version: 2023-06-01"));
  EXPECT_THAT(all, HasSubstr("x-api-key: Sensitive"));
  EXPECT_EQ(made(false).debug_string(), "native=false headers=[x-api-key: Sensitive, anthropic-version: 2023-06-01]");
}

}  // namespace
}  // namespace orvexcode_provider::connectivity
