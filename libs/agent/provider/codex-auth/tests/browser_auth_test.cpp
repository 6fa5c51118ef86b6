#include "libs/agent/provider/codex-auth/browser_auth.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/testing/eventually.h"
#include "libs/testing/programs.h"
#include "libs/testing/scripted_server.h"

namespace orvex_codex_auth::browser_auth {
namespace {

using namespace std::chrono_literals;
using orvex_testing::json_reply;
using orvex_testing::ScriptedServer;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr auto kWait = 60s;

// A port nothing listens on right now, chosen by the system.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A plain TCP connection to 127.0.0.1:<port>, closed with the value.
struct Connection {
  int fd = -1;
  explicit Connection(std::uint16_t port) : fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ~Connection() { ::close(fd); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends the bytes (none: ends the sending side), then reads until the server closes the
  // connection.
  std::string exchange(std::string_view bytes) {
    if (bytes.empty()) ::shutdown(fd, SHUT_WR);
    else EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    std::string answer;
    char buffer[4096];
    for (;;) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 60'000) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      answer.append(buffer, static_cast<std::size_t>(n));
    }
    return answer;
  }
};

// What curl, standing in for the browser, got for the URL: the head and the body, or none when
// the server closed without an answer.
std::optional<std::string> browse(const std::string& url) {
  return orvex_testing::run_capture("curl -sS -g -i --max-time 60 " + orvex_testing::shell_quoted(url));
}

constexpr std::string_view kState = "st-ate_0~9";

class BrowserAuthTest : public ::testing::Test {
 protected:
  BrowserAuthTest() {
    auth_ = BrowserAuth::new_with_app_name("Orvex");
    auth_.pkce = pkce::PkceCodes::from_verifier("verifier-1");
    auth_.state = std::string(kState);
    auth_.port = free_port();
    auth_.issuer = server_.url("");
  }

  // Starts the attempt; the test's receiver.
  BrowserAuthReceiver start() {
    auto started = BrowserAuth(auth_).start_callback_server();
    EXPECT_TRUE(started) << (started ? "" : started.error().to_string());
    EXPECT_EQ(started->first, auth_.get_auth_url());
    return std::move(started->second);
  }

  std::string at(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(auth_.port) + std::string(target);
  }

  ScriptedServer server_;
  BrowserAuth auth_;
};

TEST_F(BrowserAuthTest, AuthorizeUrl) {
  auth_.issuer = "https://auth.openai.com";
  auth_.port = 1455;
  auth_.pkce.code_challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
  auth_.state = "a b+c";
  EXPECT_EQ(auth_.get_auth_url(),
            "https://auth.openai.com/oauth/authorize?response_type=code&client_id=app_Qw3rTy7UiOp9AsDfGh2JkLzX"
            "&redirect_uri=http%3A%2F%2Flocalhost%3A1455%2Fauth%2Fcallback"
            "&scope=openid%20profile%20email%20offline_access"
            "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=a%20b%2Bc");
}

// Each callback ends the attempt; only a right state with a code reaches the token endpoint.
TEST_F(BrowserAuthTest, Callbacks) {
  struct Case {
    const char* name;
    std::string query;
    int token_status = 0;  // the token endpoint's answer, 0 when it must not be asked
    std::string status_line;
    std::vector<std::string> shown;      // texts the browser gets
    std::vector<std::string> not_shown;  // texts it must not get
    std::string outcome;                 // "success", or the error text (its start for an exchange)
  };
  const std::vector<Case> cases = {
      {"right state", "code=c%201&state=st-ate_0~9", 200, "HTTP/1.1 200 OK",
       {"Content-Type: text/html; charset=utf-8", "Sign-in Successful!",
        "You can close this window and return to Orvex."},
       {"<script"},
       "success"},
      {"state percent-encoded", "code=c%201&state=%73%74%2D%61te_0%7E9", 200, "HTTP/1.1 200 OK",
       {"Sign-in Successful!"}, {}, "success"},
      {"wrong state", "code=c&state=st-ate_0~8", 0, "HTTP/1.1 400 Bad Request",
       {"Content-Type: text/plain", "\r\n\r\nState mismatch - possible CSRF attack"}, {}, "State mismatch"},
      {"no state", "code=c", 0, "HTTP/1.1 400 Bad Request", {"State mismatch - possible CSRF attack"}, {},
       "State mismatch"},
      {"error with markup, escaped",
       "state=st-ate_0~9&error=x%3Ci%3E&error_description=%3Cb%3E%22no%22%3C%2Fb%3E+%26+%27", 0, "HTTP/1.1 200 OK",
       {"Sign-in Failed", "&lt;b&gt;&quot;no&quot;&lt;/b&gt; &amp; &#39;",
        "<span class=\"error-code\">x&lt;i&gt;</span>"},
       {"<b>", "<i>"},
       "x<i>: <b>\"no\"</b> & '"},
      {"error beside a code, no description", "state=st-ate_0~9&code=c&error=access_denied", 0, "HTTP/1.1 200 OK",
       {"Unknown error", "access_denied"}, {}, "access_denied: Unknown error"},
      {"no code", "state=st-ate_0~9", 0, "HTTP/1.1 400 Bad Request", {"Missing authorization code"}, {},
       "Missing authorization code"},
      {"exchange refused", "code=c&state=st-ate_0~9", 400, "HTTP/1.1 200 OK",
       {"Sign-in Failed", "token_exchange_failed", "Token exchange failed (400"}, {}, "Token exchange failed (400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t asked = server_.requests().size();
    if (c.token_status != 0) {
      server_.reply("POST", "/oauth/token",
                    json_reply(c.token_status, c.token_status == 200 ? R"({"access_token":"at","refresh_token":"rt",)"
                                                                       R"("id_token":"x","token_type":"Bearer"})"
                                                                     : R"({"error":"invalid_grant"})"));
    }
    BrowserAuthReceiver receiver = start();
    const std::optional<std::string> page = browse(at("/auth/callback?" + c.query));
    ASSERT_TRUE(page);
    EXPECT_THAT(*page, StartsWith(c.status_line + "\r\n"));
    for (const std::string& text : c.shown) EXPECT_THAT(*page, HasSubstr(text));
    for (const std::string& text : c.not_shown) EXPECT_THAT(*page, Not(HasSubstr(text)));

    std::optional<BrowserAuthResult> result = receiver.receive_within(kWait);
    ASSERT_TRUE(result);
    if (c.outcome == "success") {
      ASSERT_TRUE(result->is<BrowserAuthResult::Success>());
      EXPECT_EQ(std::get<BrowserAuthResult::Success>(result->value).tokens.access_token, "at");
      const auto request = server_.wait_for_request(asked);
      ASSERT_TRUE(request);
      EXPECT_EQ(request->form_field("code"), "c 1");
      EXPECT_EQ(request->form_field("code_verifier"), "verifier-1");
      EXPECT_EQ(request->form_field("redirect_uri"), auth_.redirect_uri());
    } else {
      ASSERT_TRUE(result->is<BrowserAuthResult::Error>());
      EXPECT_THAT(std::get<BrowserAuthResult::Error>(result->value).text, StartsWith(c.outcome));
      EXPECT_EQ(server_.requests().size(), asked + (c.token_status != 0 ? 1 : 0));
    }
    // The attempt is over: its port no longer answers.
    EXPECT_FALSE(browse(at("/auth/callback?" + c.query)));
  }
}

// Requests that do not end the attempt, then "/cancel" (with a query: only the path counts).
TEST_F(BrowserAuthTest, StrayRequestsKeepItWaitingUntilCancel) {
  BrowserAuthReceiver receiver = start();
  struct Case {
    const char* name;
    std::string request;
    std::string answer;  // its start; empty for none
  };
  const std::vector<Case> cases = {
      {"site icon", "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nConnection: close\r\n\r\nNot Found"},
      {"target that makes no URL", "GET :99x HTTP/1.1\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"one-word request line", "GET\r\n\r\n", ""},
      {"empty line", "\r\n", ""},
      {"closed before sending", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connection connection(auth_.port);
    const std::string answer = connection.exchange(c.request);
    if (c.answer.empty()) {
      EXPECT_EQ(answer, "");
    } else {
      EXPECT_THAT(answer, StartsWith(c.answer));
    }
    EXPECT_FALSE(receiver.try_receive());
  }
  const std::optional<std::string> page = browse(at("/cancel?state=anything"));
  ASSERT_TRUE(page);
  EXPECT_THAT(*page, StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(*page, HasSubstr("\r\n\r\nLogin cancelled. You can close this window."));
  const std::optional<BrowserAuthResult> result = receiver.receive_within(kWait);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is<BrowserAuthResult::Cancelled>());
}

// A local client that connects and sends nothing is given up on after the read limit, and the
// browser's request behind it is still served.
TEST_F(BrowserAuthTest, SilentConnectionDoesNotHoldUpTheCallback) {
  server_.reply("POST", "/oauth/token", json_reply(200, R"({"access_token":"at","id_token":"x","token_type":"B"})"));
  BrowserAuthReceiver receiver = start();
  Connection silent(auth_.port);
  const std::optional<std::string> page = browse(at("/auth/callback?code=c&state=" + std::string(kState)));
  ASSERT_TRUE(page);
  EXPECT_THAT(*page, HasSubstr("Sign-in Successful!"));
  const std::optional<BrowserAuthResult> result = receiver.receive_within(kWait);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is<BrowserAuthResult::Success>());
}

// The callback port is also served on [::1], where browsers may resolve "localhost" first.
TEST_F(BrowserAuthTest, ServesIpv6Loopback) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool has_v6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) ::close(probe);
  if (!has_v6) GTEST_SKIP() << "no IPv6 loopback here";
  BrowserAuthReceiver receiver = start();
  const std::optional<std::string> page = browse("http://[::1]:" + std::to_string(auth_.port) + "/cancel");
  ASSERT_TRUE(page);
  const std::optional<BrowserAuthResult> result = receiver.receive_within(kWait);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is<BrowserAuthResult::Cancelled>());
}

// A socket bound to 127.0.0.1:<port> as another program's listener would be (SO_REUSEADDR, so
// that connections of the callback still in TIME_WAIT do not count), or -1 when it cannot be.
int bind_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether nothing listens on 127.0.0.1:<port> any more.
bool port_free(std::uint16_t port) {
  const int fd = bind_loopback(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

// Every way an attempt is stopped closes its listeners at once (not after the five-minute wait)
// and ends it as cancelled.
TEST_F(BrowserAuthTest, StoppedAttemptsFreeThePortAtOnce) {
  struct Case {
    const char* name;
    void (*stop)(std::optional<BrowserAuthReceiver>& receiver);
  };
  const Case cases[] = {
      {"cancelled by its receiver", [](std::optional<BrowserAuthReceiver>& r) { r->cancel(); }},
      {"stopped at the end of the run", [](std::optional<BrowserAuthReceiver>&) { EXPECT_TRUE(stop_all()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<BrowserAuthReceiver> receiver(start());
    ASSERT_FALSE(port_free(auth_.port));
    c.stop(receiver);
    const std::optional<BrowserAuthResult> result = receiver->receive_within(kWait);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->is<BrowserAuthResult::Cancelled>());
    EXPECT_TRUE(port_free(auth_.port));
  }
  // Nobody can take the result of a dropped receiver's attempt: it stops too.
  std::optional<BrowserAuthReceiver> dropped(start());
  dropped.reset();
  EXPECT_TRUE(orvex_testing::eventually([this] { return port_free(auth_.port); }));
}

// A new sign-in replaces a waiting one of the process on the same port: the first ends cancelled
// and the second listens. A port that another program holds is still refused.
TEST_F(BrowserAuthTest, NewAttemptReplacesTheWaitingOne) {
  BrowserAuthReceiver first = start();
  BrowserAuthReceiver second = start();
  const std::optional<BrowserAuthResult> ended = first.receive_within(kWait);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(ended->is<BrowserAuthResult::Cancelled>());
  ASSERT_TRUE(browse(at("/cancel")));
  const std::optional<BrowserAuthResult> result = second.receive_within(kWait);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is<BrowserAuthResult::Cancelled>());

  const int other = bind_loopback(auth_.port);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::listen(other, 1), 0);
  const auto refused = BrowserAuth(auth_).start_callback_server();
  ::close(other);
  ASSERT_FALSE(refused);
  ASSERT_TRUE(refused.error().is<error::auth::DeviceCode>());
  EXPECT_EQ(refused.error().to_string(),
            "Device code error: Failed to bind to port " + std::to_string(auth_.port) + ": Address already in use");
}

// The real port 1455, under its resource lock: attempts made with the defaults bind it one after
// another, each replacing the last.
TEST(BrowserAuthFixedPort, AttemptsShareTheRealPort) {
  BrowserAuth first = BrowserAuth::new_with_app_name("Orvex");
  ASSERT_EQ(first.port, 1455);
  EXPECT_NE(first.state, BrowserAuth::new_with_app_name("Orvex").state);
  auto started = std::move(first).start_callback_server();
  ASSERT_TRUE(started) << started.error().to_string();
  EXPECT_THAT(started->first, StartsWith("https://auth.openai.com/oauth/authorize?response_type=code&"));

  auto second = BrowserAuth::new_with_app_name("Orvex").start_callback_server();
  ASSERT_TRUE(second) << second.error().to_string();
  const std::optional<BrowserAuthResult> replaced = started->second.receive_within(kWait);
  ASSERT_TRUE(replaced);
  EXPECT_TRUE(replaced->is<BrowserAuthResult::Cancelled>());

  ASSERT_TRUE(browse("http://127.0.0.1:1455/cancel"));
  const std::optional<BrowserAuthResult> result = second->second.receive_within(kWait);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->is<BrowserAuthResult::Cancelled>());
}

}  // namespace
}  // namespace orvex_codex_auth::browser_auth
