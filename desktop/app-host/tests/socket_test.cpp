// Package WebSockets from package code in a real runtime, against a scripted WebSocket server over
// real TLS on 127.0.0.1 (its certificate signed by the test authority that SSL_CERT_FILE names):
// what an open refuses, the messages of every kind and how a socket ends (the service's close, a
// lost connection, the owner's close, two minutes unread on a manual clock), whose sockets a
// package may read, the token in the query, and the queue's bounds.
#include "desktop/app-host/socket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "desktop/app-host/tests/op_runtime.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "desktop/app-host/testing/fake_app_host_env.h"
#include "libs/testing/sockets.h"
#include "libs/testing/watched_clock.h"
#include "libs/testing/ws_server.h"

namespace orvex_app_host {
namespace {

using orvex_json::Value;
using orvex_testing::Door;
using orvex_testing::WsServer;
using orvex_testing::WsStep;

// A read as the package sees it, parsed.
struct Read {
  std::vector<std::string> messages;
  bool open = false;
  bool more = false;
  std::optional<std::string> error;
  std::uint64_t dropped = 0;
  std::uint64_t oversized = 0;
};

Read parsed(std::string_view text) {
  Read read;
  std::expected<Value, orvex_json::Error> value = orvex_json::read(text);
  if (!value || !value->is_object()) {
    ADD_FAILURE() << "not a read answer: " << text;
    return read;
  }
  for (const Value& message : value->find("messages")->as_array()) read.messages.push_back(message.as_string());
  read.open = value->find("open")->as_bool();
  read.more = value->find("more")->as_bool();
  if (const std::string* error = value->string_at("error")) read.error = *error;
  read.dropped = *value->find("dropped")->to_u64();
  read.oversized = *value->find("oversized")->to_u64();
  return read;
}

class SocketTest : public ::testing::Test {
 protected:
  SocketTest() {
    ::setenv("SSL_CERT_FILE", WsServer::ca_file().c_str(), 1);
    ctx_ = context(package_);
    app_ext::Bodies bodies;
    socket::add_to(bodies, clock_);
    runtime_ = std::make_unique<testing::OpRuntime>(std::move(bodies), ctx_, engine_);
  }

  // The calling context of an instance of `package`: it may reach localhost and 127.0.0.1, and
  // holds the credential "feed" (with an OAuth provider) and "bare" (without one).
  std::shared_ptr<AppCtx> context(const std::string& package) {
    auto ctx = std::make_shared<AppCtx>();
    ctx->manifest.id = package;
    ctx->manifest.permissions.http = {" LocalHost ", "127.0.0.1"};
    ctx->manifest.permissions.secrets = {"feed", "bare"};
    ctx->manifest.oauth["feed"].token_url = "https://localhost:1/token";
    ctx->env = env_;
    return ctx;
  }

  // What awaiting the package API call gives: "ok " and the answer, or "threw " and the message
  // (a code's framing shown as "|").
  std::string call(const std::string& expression) { return runtime_->outcome(expression); }
  // The same with the code package code sees on a thrown error, in brackets ("[]" for none).
  std::string coded(const std::string& expression) {
    return call("(async () => { try { return await (" + expression +
                "); } catch (e) { throw new Error('[' + (e.code ?? '') + '] ' + e.message); } })()");
  }

  // Opens through the package API; the socket id, or what the open threw.
  std::string open(const std::string& url, const std::string& options = "undefined") {
    const std::string outcome = call("app.socket.open(" + orvex_json::quoted(url) + ", " + options + ")");
    return outcome.starts_with("ok ") ? outcome.substr(3) : outcome;
  }

  // One read through the package API; a failed read fails the test.
  Read read(const std::string& id) {
    const std::string outcome = call("app.socket.read(" + orvex_json::quoted(id) + ")");
    if (!outcome.starts_with("ok ")) {
      ADD_FAILURE() << outcome;
      return {};
    }
    return parsed(outcome.substr(3));
  }

  // Reads until the socket is no longer open; every message read, and the last read.
  std::pair<std::vector<std::string>, Read> drain(const std::string& id) {
    std::vector<std::string> all;
    Read last;
    const bool closed = orvex_testing::eventually([&] {
      last = read(id);
      all.insert(all.end(), last.messages.begin(), last.messages.end());
      return !last.open;
    });
    EXPECT_TRUE(closed) << id << " stayed open";
    return {all, last};
  }

  // Looks at the socket without reading it (a read would count as use).
  template <class Check>
  bool socket_becomes(const std::string& id, Check check) {
    std::expected<std::shared_ptr<socket::Socket>, std::string> found = socket::owned(package_, id);
    if (!found) return false;
    return orvex_testing::eventually([&] {
      const std::lock_guard lock((*found)->mu);
      return check(**found);
    });
  }
  bool connected(const std::string& id) {
    return socket_becomes(id, [](const socket::Socket& s) { return s.connected; });
  }
  // Its connection ended, for a reason or quietly.
  bool over(const std::string& id) {
    return socket_becomes(id, [](const socket::Socket& s) { return !s.connected && (s.error || s.close_requested); });
  }

  std::size_t sockets_of(const std::string& package) {
    std::size_t count = 0;
    socket::with_sockets([&](socket::Table& table) {
      for (const auto& [id, held] : table) count += held->owner == package ? 1 : 0;
    });
    return count;
  }

  // Sockets outlive tests run in one process: each test is a package of its own.
  const std::string package_ = std::string("feed-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  orvex_engine::Engine engine_{2};
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<orvex_testing::FakeAppHostEnv> env_ = orvex_testing::FakeAppHostEnv::make();
  std::shared_ptr<AppCtx> ctx_;
  std::unique_ptr<testing::OpRuntime> runtime_;
};

std::uint64_t number_of(const std::string& id) {
  EXPECT_TRUE(id.starts_with("s")) << id;
  return std::stoull(id.substr(1));
}

TEST_F(SocketTest, OpenRefusesWhatThePackageMayNotReachAndLeavesNothingBehind) {
  const orvex_testing::LoopbackSocket nobody;  // refuses every connection
  const std::string reachable = "wss://localhost:" + std::to_string(nobody.port()) + "/feed";
  const std::size_t held = sockets_of(package_);  // the table is the process's
  const std::string first = open(reachable);

  struct Case {
    std::string call;
    std::string outcome;
  };
  const Case cases[] = {
      {"app.socket.open('WSS://localhost/feed')", "threw [denied] socket: only wss:// is allowed"},
      {"app.socket.open('ws://localhost/feed')", "threw [denied] socket: only wss:// is allowed"},
      {"app.socket.open('https://localhost/feed')", "threw [denied] socket: only wss:// is allowed"},
      // A URL that is not a string is the empty text.
      {"app.socket.open(42)", "threw [denied] socket: only wss:// is allowed"},
      {"app.socket.open('wss://elsewhere.test/feed?a=1')",
       "threw [denied] socket denied: wss://elsewhere.test/feed?a=1 is not in the manifest's http allowlist"},
      {"app.socket.open('wss://localhost.evil.test/feed')",
       "threw [denied] socket denied: wss://localhost.evil.test/feed is not in the manifest's http allowlist"},
      {"app.socket.open('" + reachable + "', {auth: 'mail\"box'})",
       "threw [denied] socket auth denied: \"mail\\\"box\" is not a declared, approved credential"},
      // Declared and approved, but not an OAuth credential: a plain error.
      {"app.socket.open('" + reachable + "', {auth: 'bare'})", "threw [] socket auth: no oauth provider \"bare\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(coded(c.call), c.outcome);
  }

  // No refusal took an id or left a socket.
  const std::string second = open(reachable);
  EXPECT_EQ(number_of(second), number_of(first) + 1);
  EXPECT_EQ(sockets_of(package_), held + 2);
}

TEST_F(SocketTest, MessagesOfEveryKindArriveInOrderAndTheServicesCloseEndsTheSocket) {
  WsServer server({WsStep::text("hello"), WsStep::text(""), WsStep::binary("caf\xC3\xA9"),
                   WsStep::binary(std::string("\xFF\xFE", 2)), WsStep::ping("are you there"),
                   WsStep::text(R"({"n":1})"), WsStep::close("done")});
  const std::string id = open(server.url("/feed"));
  ASSERT_TRUE(server.wait_for_end(0));
  ASSERT_TRUE(over(id));

  // One read takes all that came before the end: the empty text and the binary message that is
  // not UTF-8 are gone without a trace, the ping's payload and the close reason are messages.
  const Read last = read(id);
  EXPECT_EQ(last.messages, (std::vector<std::string>{"hello", "caf\xC3\xA9", "are you there", R"({"n":1})", "done"}));
  EXPECT_FALSE(last.open);
  EXPECT_FALSE(last.more);
  EXPECT_EQ(last.error, "the service closed the connection");
  EXPECT_EQ(last.dropped, 0u);
  EXPECT_EQ(last.oversized, 0u);

  // That read was the last.
  EXPECT_EQ(call("app.socket.read('" + id + "')"), "threw socket \"" + id + "\" is not one this app opened");
  EXPECT_FALSE(socket::held_by(package_));
}

TEST_F(SocketTest, AReadBeforeTheHandshakeFindsTheSocketOpenAndEmpty) {
  Door handshake;
  WsServer server({WsStep::text("first")}, {.before_handshake = &handshake});
  const std::string id = open(server.url("/feed"));
  ASSERT_TRUE(server.wait_for(0, [](const orvex_testing::WsSeen&) { return true; }));

  const Read early = read(id);
  EXPECT_TRUE(early.messages.empty());
  EXPECT_TRUE(early.open);
  EXPECT_FALSE(early.more);
  EXPECT_EQ(early.error, std::nullopt);

  handshake.open();
  std::vector<std::string> got;
  EXPECT_TRUE(orvex_testing::eventually([&] {
    const Read now = read(id);
    got.insert(got.end(), now.messages.begin(), now.messages.end());
    EXPECT_TRUE(now.open);
    return !got.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{"first"});
}

TEST_F(SocketTest, FailedConnectionsAreReportedByReadsNamingTheHostOnly) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  const orvex_testing::LoopbackSocket nobody;
  WsServer stranger({}, {.untrusted = true});
  WsServer trusted({});
  WsServer dropping({WsStep::text("partial"), WsStep::drop()});

  struct Case {
    std::string url;
    std::vector<std::string> messages;
    std::string error_starts;
    std::string error_holds;
  };
  const std::string secret_query = "/feed?key=hunter2";
  const Case cases[] = {
      {"wss://localhost:" + std::to_string(nobody.port()) + secret_query, {}, "could not connect: localhost: ",
       "refused"},
      {stranger.url(secret_query), {}, "could not connect: localhost: ", "certificate verify failed"},
      // The certificate names localhost, not the address.
      {"wss://127.0.0.1:" + std::to_string(trusted.port()) + secret_query, {}, "could not connect: 127.0.0.1: ",
       "certificate verify failed"},
      {dropping.url(secret_query), {"partial"}, "connection lost: localhost: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::string id = open(c.url);
    const auto [messages, last] = drain(id);
    EXPECT_EQ(messages, c.messages);
    ASSERT_TRUE(last.error);
    EXPECT_TRUE(last.error->starts_with(c.error_starts)) << *last.error;
    EXPECT_NE(last.error->find(c.error_holds), std::string::npos) << *last.error;
    EXPECT_EQ(last.error->find("feed"), std::string::npos) << *last.error;
  }

  // The connections were logged, by host.
  bool named_the_host = false;
  for (const orvex_testing::CapturedLine& line : log.take()) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
    named_the_host = named_the_host || line.text.find("localhost") != std::string::npos;
  }
  EXPECT_TRUE(named_the_host);
}

TEST_F(SocketTest, SocketsBelongToThePackageThatOpenedThem) {
  WsServer server({WsStep::ping("anyone")});
  const std::string id = open(server.url("/feed"));
  ASSERT_TRUE(connected(id));
  EXPECT_TRUE(socket::held_by(package_));
  // The service's ping is answered, as well as queued.
  EXPECT_TRUE(server.wait_for(0, [](const orvex_testing::WsSeen& seen) { return !seen.pongs.empty(); }));

  // Another package can neither read nor close it; its ids count on from the same counter.
  const std::shared_ptr<AppCtx> other = context(package_ + "-other");
  const std::expected<std::string, orvex_v8::OpError> opened =
      orvex_engine::block_on(engine_, socket::op_app_socket_open(other, server.url("/theirs"), "{}", clock_));
  ASSERT_TRUE(opened) << opened.error().message;
  const std::string theirs = *opened;
  EXPECT_EQ(number_of(theirs), number_of(id) + 1);
  const std::expected<std::string, orvex_v8::OpError> refused = socket::op_app_socket_read(*other, id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "socket \"" + id + "\" is not one this app opened");
  socket::op_app_socket_close(*other, id);
  // Closing an unknown id, or a text that converts to one, answers null.
  for (const std::string unknown : {"'s0'", "'nope'", "undefined", "42"}) {
    EXPECT_EQ(call("__ops.op_app_socket_close(" + unknown + ")"), "ok null") << unknown;
  }
  EXPECT_TRUE(read(id).open);

  // A later instance of the same package reads on.
  const std::shared_ptr<AppCtx> later = context(package_);
  EXPECT_TRUE(socket::op_app_socket_read(*later, id));

  // The owner's close ends the connection at the next tick and forgets the socket at once.
  EXPECT_EQ(call("app.socket.close('" + id + "')"), "ok undefined");
  EXPECT_FALSE(socket::held_by(package_));
  EXPECT_TRUE(socket::held_by(package_ + "-other"));
  EXPECT_TRUE(server.wait_for_end(0));
  EXPECT_EQ(call("app.socket.read('" + id + "')"), "threw socket \"" + id + "\" is not one this app opened");
  socket::op_app_socket_close(*other, theirs);
}

TEST_F(SocketTest, ASocketNobodyReadsForTwoMinutesStops) {
  Door later;
  WsServer server({WsStep::wait(later), WsStep::text("still here")});
  const std::string id = open(server.url("/feed"));
  ASSERT_TRUE(connected(id));
  ASSERT_TRUE(later.wait_reached());

  // Two minutes to the nanosecond are not too long: what arrives then is kept.
  clock_->advance(socket::kIdleLimit);
  later.open();
  std::vector<std::string> got;
  ASSERT_TRUE(orvex_testing::eventually([&] {
    const Read now = read(id);
    got.insert(got.end(), now.messages.begin(), now.messages.end());
    return !got.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{"still here"});

  // Past them, the connection stops without an error, and the next read says it is closed.
  clock_->advance(socket::kIdleLimit + std::chrono::seconds(1));
  ASSERT_TRUE(server.wait_for_end(0));
  ASSERT_TRUE(over(id));
  EXPECT_TRUE(socket::held_by(package_));
  const Read last = read(id);
  EXPECT_TRUE(last.messages.empty());
  EXPECT_FALSE(last.open);
  EXPECT_EQ(last.error, std::nullopt);
  EXPECT_FALSE(socket::held_by(package_));
}

TEST_F(SocketTest, TextsUpToTheReadBudgetArriveWholeAndLongerOnesAreOnlyCounted) {
  // The longest text whose one-element JSON array fills the budget, and one byte more.
  const std::string fits(socket::kReadBudget - 4, 'a');
  const std::string too_long(socket::kReadBudget - 3, 'b');
  WsServer server({WsStep::text(too_long), WsStep::binary(fits), WsStep::close("")});
  const std::string id = open(server.url("/feed"));
  ASSERT_TRUE(over(id));

  const std::expected<std::string, orvex_v8::OpError> answer = socket::op_app_socket_read(*ctx_, id);
  ASSERT_TRUE(answer) << answer.error().message;
  const Read last = parsed(*answer);
  ASSERT_EQ(last.messages.size(), 1u);
  EXPECT_EQ(last.messages[0], fits);
  EXPECT_EQ(last.oversized, 1u);
  EXPECT_EQ(last.error, "the service closed the connection");
  EXPECT_LE(answer->size(), env::kAnswerBound);
}

TEST_F(SocketTest, OptionsWithoutACredentialPutNothingIntoTheURL) {
  WsServer server({});
  const std::string cases[] = {
      "__ops.op_app_socket_open(" + orvex_json::quoted(server.url("/feed?a=1")) + ", '{not json')",
      "app.socket.open(" + orvex_json::quoted(server.url("/feed?a=1")) + ", {auth: 5, tokenParam: 'key'})",
      "app.socket.open(" + orvex_json::quoted(server.url("/feed?a=1")) + ", {tokenParam: 'key'})",
  };
  std::size_t index = 0;
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const std::string opened = call(c);
    ASSERT_TRUE(opened.starts_with("ok s")) << opened;
    const std::optional<orvex_testing::WsSeen> seen = server.wait_for_handshake(index++);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->target, "/feed?a=1");
    EXPECT_EQ(call("app.socket.close('" + opened.substr(3) + "')"), "ok undefined");
  }
}

// The access token comes from the package's stored OAuth tokens.
TEST_F(SocketTest, TheAccessTokenGoesIntoTheQueryAndNowhereElse) {
  orvex_testing::CapturedLog& log = orvex_testing::captured_log();
  (void)log.take();
  const std::string token = "hunter2 &=/+";
  env_->on_secret_get = [&](std::string_view ns, std::string_view key) -> std::optional<std::string> {
    if (ns == "oauth:" + package_ + ":feed" && key == "tokens") {
      return R"({"access_token":)" + orvex_json::quoted(token) + "}";
    }
    return std::nullopt;
  };
  WsServer server({WsStep::text("signed in"), WsStep::close("")});
  WsServer lost({WsStep::drop()});

  struct Case {
    const WsServer& server;
    std::string options;
    std::string target;
  };
  const Case cases[] = {
      {server, "{auth: 'feed', tokenParam: 'key'}", "/feed?a=1&key=hunter2+%26%3D%2F%2B"},
      {lost, "{auth: 'feed'}", "/feed?a=1&access_token=hunter2+%26%3D%2F%2B"},
  };
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const std::string id = open(c.server.url("/feed?a=1"), c.options);
    const std::optional<orvex_testing::WsSeen> seen = c.server.wait_for_handshake(0);
    ASSERT_TRUE(seen) << id;
    EXPECT_EQ(seen->target, c.target);
    const auto [messages, last] = drain(id);
    ASSERT_TRUE(last.error);
    EXPECT_EQ(last.error->find("hunter2"), std::string::npos) << *last.error;
    ++at;
  }
  EXPECT_EQ(at, 2u);
  for (const orvex_testing::CapturedLine& line : log.take()) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
  }

  // Nothing stored: the credential is not connected.
  env_->on_secret_get = nullptr;
  EXPECT_EQ(coded("app.socket.open(" + orvex_json::quoted(server.url("/feed")) + ", {auth: 'feed'})"),
            "threw [unauthorized] not connected to feed: call app.oauth.connect(\"feed\") first");
}

TEST(SocketToken, GoesAfterThePairsAlreadyThere) {
  struct Case {
    std::string url;
    std::string param;
    std::string token;
    std::string with;
  };
  const Case cases[] = {
      {"wss://example.test/feed", "access_token", "t0k", "wss://example.test/feed?access_token=t0k"},
      {"wss://example.test/feed?a=1", "key", "a b&c=d/é", "wss://example.test/feed?a=1&key=a+b%26c%3Dd%2F%C3%A9"},
      {"wss://example.test/feed?", "key", "t", "wss://example.test/feed?key=t"},
      {"wss://example.test/feed#top", "key", "t", "wss://example.test/feed?key=t#top"},
      {"wss://example.test:8443/feed?a=1#top", "k y", "t", "wss://example.test:8443/feed?a=1&k+y=t#top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(socket::with_token(c.url, c.param, c.token), c.with);
  }
  const std::expected<std::string, orvex_wm_types::error::ApiError> broken =
      socket::with_token("wss://exa mple.test/feed", "key", "t");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, "invalid_args");
  EXPECT_EQ(broken.error().message, "socket url: invalid domain character");
}

// ---- the queue ----

TEST(SocketQueue, TextsAreMeasuredAsTheJsonWriterWritesThem) {
  const std::string texts[] = {"",        "plain",     R"("quoted")", R"(back\slash)", "\b\t\n\f\r",
                               "\x01\x1F", "\x7F",      "/",          "caf\xC3\xA9",   std::string("nul\0!", 5)};
  for (const std::string& text : texts) {
    SCOPED_TRACE(orvex_json::quoted(text));
    std::string written;
    orvex_json::write_string(written, text);
    EXPECT_EQ(socket::json_size(text), written.size());
  }
}

class SocketQueueTest : public ::testing::Test {
 protected:
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
  socket::Socket socket_{"feed", clock_};
};

TEST_F(SocketQueueTest, ATextFitsWhenItsOneElementArrayFillsTheBudgetExactly) {
  // Each pair: the longest that fits and one byte more, plain and with a six-byte escape.
  const std::string fits(socket::kReadBudget - 4, 'a');
  const std::string escaped_fits = "\x01" + std::string(socket::kReadBudget - 10, 'c');
  socket_.arrived(fits);
  socket_.arrived(std::string(socket::kReadBudget - 3, 'b'));
  socket_.arrived(escaped_fits);
  socket_.arrived("\x01" + std::string(socket::kReadBudget - 9, 'd'));

  socket::Socket::Taken first = socket_.read(socket::kReadBudget);
  EXPECT_EQ(first.messages, std::vector<std::string>{fits});
  EXPECT_TRUE(first.more);
  EXPECT_EQ(first.oversized, 2u);
  socket::Socket::Taken second = socket_.read(socket::kReadBudget);
  EXPECT_EQ(second.messages, std::vector<std::string>{escaped_fits});
  EXPECT_FALSE(second.more);
  EXPECT_EQ(second.oversized, 0u);
  EXPECT_EQ(socket_.queued_bytes, 0u);
}

TEST_F(SocketQueueTest, AReadTakesWhatFitsTheBudgetAndLeavesTheRest) {
  for (const char c : {'x', 'y', 'z'}) socket_.arrived(std::string(4'000'000, c));
  const socket::Socket::Taken first = socket_.read(socket::kReadBudget);
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_EQ(first.messages[1][0], 'y');
  EXPECT_TRUE(first.more);
  EXPECT_EQ(socket_.queued_bytes, 4'000'000u);
  const socket::Socket::Taken second = socket_.read(socket::kReadBudget);
  ASSERT_EQ(second.messages.size(), 1u);
  EXPECT_EQ(second.messages[0][0], 'z');
  EXPECT_FALSE(second.more);
  // The comma between two texts counts: two that fit only without it are taken one at a time.
  socket_.arrived("ab");
  socket_.arrived("cd");
  EXPECT_EQ(socket_.read(10).messages.size(), 1u);
  socket_.arrived("ef");
  EXPECT_EQ(socket_.read(11).messages.size(), 2u);
}

TEST_F(SocketQueueTest, TheOldestTextsGiveWayToKeepTheQueueWithinItsBounds) {
  for (std::size_t i = 0; i <= socket::kQueueTexts; ++i) socket_.arrived(std::to_string(i));
  socket::Socket::Taken taken = socket_.read(socket::kReadBudget);
  ASSERT_EQ(taken.messages.size(), socket::kQueueTexts);
  EXPECT_EQ(taken.messages.front(), "1");
  EXPECT_EQ(taken.dropped, 1u);
  EXPECT_EQ(socket_.read(socket::kReadBudget).dropped, 0u);

  // Nine texts of 8 MB pass 64 MiB: the first gives way.
  for (const char c : {'1', '2', '3', '4', '5', '6', '7', '8', '9'}) socket_.arrived(std::string(8'000'000, c));
  EXPECT_EQ(socket_.queue.size(), 8u);
  EXPECT_EQ(socket_.queue.front()[0], '2');
  EXPECT_EQ(socket_.queued_bytes, 64'000'000u);
  EXPECT_EQ(socket_.read(socket::kReadBudget).dropped, 1u);
}

}  // namespace
}  // namespace orvex_app_host
