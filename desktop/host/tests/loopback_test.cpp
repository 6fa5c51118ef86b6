#include "desktop/host/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orvex_host::loopback {
namespace {

using namespace std::chrono_literals;
using orvex_wm_types::error::ApiError;

using Outcome = std::expected<std::string, ApiError>;

// Readable in failure messages: the value, or the error's code and message.
std::string describe(const Outcome& outcome) {
  std::string text;
  if (outcome) return text.append("ok: ").append(*outcome);
  return text.append("error: ").append(outcome.error().code).append(": ").append(outcome.error().message);
}

Socket connect_to(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Socket();
  return socket;
}

void send_text(const Socket& socket, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(socket.fd(), text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string read_to_end(const Socket& socket) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), buffer, sizeof buffer, 0);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// One browser request: the parts are sent with a pause between them, then the sending side is
// closed; answers the whole response (empty when the server closed without answering).
std::string request(std::uint16_t port, std::vector<std::string> parts,
                    std::chrono::milliseconds pause = 0ms) {
  const Socket socket = connect_to(port);
  if (!socket.is_open()) return "connect failed";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(pause);
    send_text(socket, parts[i]);
  }
  ::shutdown(socket.fd(), SHUT_WR);  // nothing more to send
  return read_to_end(socket);
}

std::string get(std::string_view target) {
  std::string text("GET ");
  text.append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  return text;
}

std::string response(std::string_view status, std::string_view body) {
  std::string text("HTTP/1.1 ");
  text.append(status)
      .append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
      .append(std::to_string(body.size()))
      .append("\r\nConnection: close\r\n\r\n")
      .append(body);
  return text;
}

std::string page(std::string_view title, std::string_view message) {
  std::string text(
      "<html><body style=\"font-family:-apple-system,sans-serif;padding:3rem;text-align:center\"><h2>");
  text.append(title).append("</h2><p>").append(message).append("</p></body></html>");
  return text;
}

class LoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bound = listen();
    ASSERT_TRUE(bound.has_value()) << bound.error();
    listening_ = std::move(*bound);
  }
  void TearDown() override { join_clients(); }

  void join_clients() {
    for (auto& client : clients_) client.join();
    clients_.clear();
  }

  // Runs `body` on a client thread, joined at the end of the test.
  template <class F>
  void client(F body) {
    clients_.emplace_back(std::move(body));
  }

  std::uint16_t port() const { return listening_.port; }

  Listening listening_;
  std::vector<std::thread> clients_;
};

TEST_F(LoopbackTest, ListenerIsOnLoopbackWithAnEphemeralPortAndClosedOnExec) {
  EXPECT_NE(port(), 0);
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(::getsockname(listening_.listener.fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK);
  EXPECT_EQ(ntohs(bound.sin_port), port());
  EXPECT_NE(::fcntl(listening_.listener.fd(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(LoopbackTest, AnswersThePageOfTheParseOutcomeAndReturnsIt) {
  struct Case {
    const char* name;
    Outcome outcome;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"success", Outcome("token"),
       response("200 OK", page("Connected.", "You can close this window and return to Orvex."))},
      {"denied", std::unexpected(ApiError("denied", "the person said no")),
       response("400 Bad Request", page("Sign-in cancelled.", "You can close this window."))},
      {"other error", std::unexpected(ApiError("invalid_args", "state mismatch")),
       response("400 Bad Request", page("Sign-in failed.", "You can close this window and try again."))},
      {"code resembling denied", std::unexpected(ApiError("denied_", "close but not it")),
       response("400 Bad Request", page("Sign-in failed.", "You can close this window and try again."))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bound = listen();
    ASSERT_TRUE(bound.has_value());
    std::string answer;
    std::thread browser([&, port = bound->port] { answer = request(port, {get("/callback?code=c%2B1&state=s+t")}); });
    Redirect seen;
    const Outcome outcome = capture(bound->listener, "/callback", 10s, [&](const Redirect& redirect) {
      seen = redirect;
      return c.outcome;
    });
    browser.join();
    EXPECT_EQ(describe(outcome), describe(c.outcome));
    EXPECT_EQ(answer, c.expected);
    EXPECT_EQ(seen.get("code"), "c+1");
    EXPECT_EQ(seen.get("state"), "s t");
    EXPECT_EQ(seen.get("missing"), std::nullopt);
  }
}

TEST_F(LoopbackTest, AnotherPathGetsNotFoundAndTheWaitGoesOn) {
  std::string first, second;
  client([&] {
    first = request(port(), {get("/favicon.ico")});
    second = request(port(), {get("/cb?code=42")});
  });
  const Outcome outcome = capture(listening_.listener, "/cb", 10s, [](const Redirect& redirect) -> Outcome {
    return redirect.get("code").value_or("none");
  });
  EXPECT_EQ(describe(outcome), "ok: 42");
  join_clients();
  EXPECT_EQ(first, response("404 Not Found", ""));
  EXPECT_NE(first.find("Content-Length: 0\r\n"), std::string::npos);
  EXPECT_EQ(second.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(LoopbackTest, RequestsWithoutATargetAreClosedUnansweredAndTheWaitGoesOn) {
  std::vector<std::string> answers;
  client([&] {
    answers.push_back(request(port(), {"GET\r\n\r\n"}));    // no second word
    answers.push_back(request(port(), {}));                 // closed without a byte
    answers.push_back(request(port(), {"\r\nGET /cb HTTP/1.1\r\n"}));  // empty first line
    answers.push_back(request(port(), {get("/cb?ok=1")}));
  });
  const Outcome outcome = capture(listening_.listener, "/cb", 10s, [](const Redirect& redirect) -> Outcome {
    return redirect.get("ok").value_or("none");
  });
  join_clients();
  EXPECT_EQ(describe(outcome), "ok: 1");
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "");
  EXPECT_EQ(answers[1], "");
  EXPECT_EQ(answers[2], "");
  EXPECT_EQ(answers[3].substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(LoopbackTest, WithoutAnExpectedPathAnyPathIsCaptured) {
  client([&] { request(port(), {get("/anything/at/all?x=y")}); });
  const Outcome outcome = capture(listening_.listener, std::nullopt, 10s, [](const Redirect& redirect) -> Outcome {
    return redirect.get("x").value_or("none");
  });
  EXPECT_EQ(describe(outcome), "ok: y");
}

TEST_F(LoopbackTest, ARequestLineSplitAcrossPacketsIsReadWhole) {
  client([&] { request(port(), {"GET /cb?code=ab", "c HTTP/1.1\r\n\r\n"}, 150ms); });
  const Outcome outcome = capture(listening_.listener, "/cb", 10s, [](const Redirect& redirect) -> Outcome {
    return redirect.get("code").value_or("none");
  });
  EXPECT_EQ(describe(outcome), "ok: abc");
}

TEST_F(LoopbackTest, NoRequestWithinTheLimitTimesOutNeverBefore) {
  const auto limit = 150ms;
  const auto start = std::chrono::steady_clock::now();
  bool called = false;
  const Outcome outcome = capture(listening_.listener, "/cb", limit, [&](const Redirect&) -> Outcome {
    called = true;
    return "unexpected";
  });
  EXPECT_GE(std::chrono::steady_clock::now() - start, limit);
  EXPECT_FALSE(called);
  EXPECT_EQ(describe(outcome), "error: timeout: no sign-in came back: the browser tab may have been closed");
  // The listener is left open to its owner.
  EXPECT_TRUE(listening_.listener.is_open());
  EXPECT_NE(::fcntl(listening_.listener.fd(), F_GETFD), -1);
}

TEST_F(LoopbackTest, AStreamOfStrayRequestsDoesNotHoldTheWaitPastItsLimit) {
  // The client keeps a stray connection queued at every moment: it opens the next one before it
  // completes the request the listener is reading, so an accept never finds the queue empty.
  std::atomic<bool> stop{false};
  std::promise<void> queued;
  client([&] {
    std::deque<Socket> open;
    const auto open_one = [&] {
      open.push_back(connect_to(port()));
      send_text(open.back(), "GET /elsewhere");
    };
    open_one();
    open_one();
    queued.set_value();
    while (!stop.load()) {
      open_one();
      std::this_thread::sleep_for(2ms);
      Socket oldest = std::move(open.front());
      open.pop_front();
      send_text(oldest, " HTTP/1.1\r\n\r\n");
      read_to_end(oldest);
    }
  });
  queued.get_future().wait();
  auto waiting = std::async(std::launch::async, [&] {
    return capture(listening_.listener, "/cb", 200ms, [](const Redirect&) -> Outcome { return "no"; });
  });
  const bool ended_while_flooded = waiting.wait_for(20s) == std::future_status::ready;
  stop.store(true);
  if (ended_while_flooded) listening_.listener.close();  // resets what is still queued
  join_clients();
  const Outcome outcome = waiting.get();
  EXPECT_TRUE(ended_while_flooded);
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "timeout");
}

// A browser keeps spare connections open, and any local process can connect and stay silent:
// the redirect that comes after them is captured at once. Each idle connection sends the start
// of a request line for the expected path, so a listener that read connections one at a time
// would take the first of them as the redirect once its read time ran out, well inside the wait.
TEST_F(LoopbackTest, IdleConnectionsDoNotHoldUpTheRedirect) {
  std::vector<Socket> idle;
  for (const char* sent : {"", "GET /cb?code=idle", "GET /c"}) {
    idle.push_back(connect_to(port()));
    ASSERT_TRUE(idle.back().is_open());
    send_text(idle.back(), sent);
  }
  std::string answer;
  client([&] { answer = request(port(), {get("/cb?code=real")}); });
  const Outcome outcome = capture(listening_.listener, "/cb", 60s, [](const Redirect& redirect) -> Outcome {
    return redirect.get("code").value_or("none");
  });
  listening_.listener.close();  // a request still queued is reset rather than left waiting
  join_clients();
  EXPECT_EQ(describe(outcome), "ok: real");
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
  // The connections still being read when the redirect came were closed unanswered.
  for (const Socket& socket : idle) EXPECT_EQ(read_to_end(socket), "");
}

// More connections than are read at once: the one that waited longest is closed unread to make
// room, so a full set of idle connections still lets the next one through. Each idle connection
// sends the start of a request line for the expected path: had the first been kept until its read
// time ran out, it would have been taken as the redirect.
TEST_F(LoopbackTest, BeyondTheConnectionLimitTheLongestWaitingIsClosedUnread) {
  std::vector<Socket> idle;
  std::string oldest_saw = "not read";
  std::string answer;
  client([&] {
    for (std::size_t i = 0; i <= kMaxConnections; ++i) {
      idle.push_back(connect_to(port()));
      send_text(idle.back(), "GET /cb?code=idle-" + std::to_string(i));
    }
    oldest_saw = read_to_end(idle.front());  // closed when the one past the limit is taken
    answer = request(port(), {get("/cb?code=after")});
  });
  const Outcome outcome = capture(listening_.listener, "/cb", 60s, [](const Redirect& redirect) -> Outcome {
    return redirect.get("code").value_or("none");
  });
  listening_.listener.close();  // a request still queued is reset rather than left waiting
  join_clients();
  EXPECT_EQ(describe(outcome), "ok: after");
  EXPECT_EQ(oldest_saw, "");
  EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(LoopbackTest, AClosedListenerFailsAsInternal) {
  Socket closed;
  const Outcome outcome = capture(closed, "/cb", 1s, [](const Redirect&) -> Outcome { return "no"; });
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().code, "internal");
  EXPECT_TRUE(outcome.error().message.starts_with("loopback listener: ")) << outcome.error().message;
}

TEST_F(LoopbackTest, RequestTargetIsTheSecondWordOfTheFirstLine) {
  struct Case {
    const char* name;
    std::string sent;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"ordinary", "GET /cb?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/cb?a=1"},
      {"line feed only", "GET /lf HTTP/1.1\nHost: x\n\n", "/lf"},
      {"no version", "GET /short\r\n", "/short"},
      {"extra white space", "  GET \t /spaced   HTTP/1.1\r\n", "/spaced"},
      {"unicode white space", "GET\xE3\x80\x80/ideographic HTTP/1.1\r\n", "/ideographic"},
      {"invalid utf-8 replaced", "GET /a\xFF\xC3 HTTP/1.1\r\n", "/a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"truncated sequence is one replacement", "GET /b\xE2\x82 HTTP/1.1\r\n", "/b\xEF\xBF\xBD"},
      {"method alone", "GET\r\n/x y\r\n", std::nullopt},
      {"nothing sent", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread browser([&] {
      const Socket socket = connect_to(port());
      send_text(socket, c.sent);
      ::shutdown(socket.fd(), SHUT_WR);
      read_to_end(socket);
    });
    Socket accepted(::accept4(listening_.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(accepted.is_open());
    EXPECT_EQ(request_target(accepted), c.target);
    accepted.close();
    browser.join();
  }
}

TEST_F(LoopbackTest, ASilentConnectionGivesNoTargetAfterTheReadTimeOut) {
  std::atomic<bool> done{false};
  client([&] {
    const Socket socket = connect_to(port());
    while (!done.load()) std::this_thread::sleep_for(10ms);
  });
  const Socket accepted(::accept4(listening_.listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(accepted.is_open());
  EXPECT_EQ(request_target(accepted, 100ms), std::nullopt);
  done.store(true);
  join_clients();
}

TEST(LoopbackRespond, APeerThatHasGoneDoesNotEndTheProcess) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const Socket ours(pair[0]);
  ::close(pair[1]);
  respond(ours, "200 OK", "body");  // would raise SIGPIPE if the write were not guarded
  SUCCEED();
}

TEST(LoopbackParseQuery, DecodesFormPairsLastValueWinning) {
  struct Case {
    const char* query;
    std::map<std::string, std::string, std::less<>> params;
  };
  const std::vector<Case> cases = {
      {"a=1&a=2", {{"a", "2"}}},
      {"v=x+y%21&w=%E2%9C%93", {{"v", "x y!"}, {"w", "\xE2\x9C\x93"}}},
      {"", {}},
      {"&&flag&=empty", {{"flag", ""}, {"", "empty"}}},
      {"k=b=c", {{"k", "b=c"}}},
      {"bad=%zz%4", {{"bad", "%zz%4"}}},
      {"n=%FF", {{"n", "\xEF\xBF\xBD"}}},
      {"s=a b\"<>", {{"s", "a b\"<>"}}},
      {"f=1#g=2", {{"f", "1"}}},
      {"p%2Bq=1", {{"p+q", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parse_query(c.query).params, c.params);
  }
}

TEST(LoopbackOwnPorts, NoneUntilNotedThenEachPortOnceInOrder) {
  // The only test that notes ports: the list is process-wide.
  EXPECT_EQ(own_ports(), std::nullopt);
  note_own_port(5173);
  note_own_port(5173);
  note_own_port(4000);
  note_own_port(5173);
  EXPECT_EQ(own_ports(), (std::vector<std::uint16_t>{5173, 4000}));
}

}  // namespace
}  // namespace orvex_host::loopback
