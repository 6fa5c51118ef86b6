// The egress proxy on real sockets on 127.0.0.1, a real engine and its blocking pool, with a
// resolver that answers what each test scripts (the rebinding case: a public-looking name that
// answers a loopback address) and upstream servers of the test's own on loopback ports that the
// URL policy allows: what is relayed, how requests are rewritten, what is refused, and how stopping
// ends what is in progress.
#include "desktop/windows/egress_proxy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/windows/owned_nav.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/thread/thread.h"
#include "libs/testing/captured_log.h"
#include "libs/testing/eventually.h"
#include "libs/testing/port_client.h"
#include "libs/testing/scripted_server.h"
#include "libs/testing/sockets.h"
#include "libs/platform/text/ascii.h"

namespace orvex_windows::egress_proxy {
namespace {

using orvex_testing::eventually;
using orvex_testing::PortConnection;
using urls::IpAddress;

const IpAddress kLoopback = IpAddress::v4(127, 0, 0, 1);
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\n";

// Which ports the proxy is told are the program's own.
enum class Own : unsigned char { unknown, others, upstream };

// A request forwarded to 127.0.0.1 at the port whose head, its blank line included, is `size` bytes.
std::string head_of_size(std::size_t size, std::uint16_t port) {
  const std::string start = "GET http://127.0.0.1:" + std::to_string(port) + "/ HTTP/1.1\r\nX-Big: ";
  return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
}

// Every "{port}" in the text replaced by the port.
std::string with_port(std::string_view text, std::uint16_t port) {
  std::string out(text);
  const std::string number = std::to_string(port);
  for (std::size_t at = out.find("{port}"); at != std::string::npos; at = out.find("{port}", at + number.size())) {
    out.replace(at, 6, number);
  }
  return out;
}

// A resolver answering the addresses scripted per name ("no such name" for the others). A name
// set to hang waits in its lookup until `release`.
class TableResolver final : public urls::Resolver {
 public:
  void answer(std::string host, std::vector<IpAddress> addresses) {
    std::lock_guard lock(mu_);
    answers_.insert_or_assign(std::move(host), std::move(addresses));
  }
  void hang(std::string host) {
    std::lock_guard lock(mu_);
    hanging_.insert(std::move(host));
  }
  void release() {
    {
      std::lock_guard lock(mu_);
      released_ = true;
    }
    changed_.notify_all();
  }
  std::size_t lookups() const {
    std::lock_guard lock(mu_);
    return lookups_;
  }

  std::expected<std::vector<IpAddress>, std::string> resolve(std::string_view host, std::uint16_t) override {
    std::unique_lock lock(mu_);
    ++lookups_;
    if (hanging_.contains(std::string(host))) changed_.wait(lock, [this] { return released_; });
    const auto it = answers_.find(std::string(host));
    if (it == answers_.end()) return std::unexpected(std::string("no such name"));
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, std::vector<IpAddress>> answers_;
  std::set<std::string> hanging_;
  bool released_ = false;
  std::size_t lookups_ = 0;
};

// An upstream on 127.0.0.1 that serves one connection at a time: it reads until the client's end
// of the stream, then answers "echo:" and everything it read, and closes. It so only answers
// through a relay that keeps the way back open after the client's side has ended.
class EchoUpstream {
 public:
  EchoUpstream() : listener_(16) {
    thread_ = orvex_thread::start("test-echo", [this] { run(); });
  }
  ~EchoUpstream() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
      if (current_ >= 0) ::shutdown(current_, SHUT_RDWR);
    }
    ::shutdown(listener_.fd(), SHUT_RDWR);
    thread_.join();
  }
  EchoUpstream(const EchoUpstream&) = delete;
  EchoUpstream& operator=(const EchoUpstream&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  std::size_t accepted() const {
    std::lock_guard lock(mu_);
    return accepted_;
  }
  // Connections whose client side ended (a clean end or not).
  std::size_t ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }
  // What the connection being served has sent so far.
  std::string received() const {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  void run() {
    for (;;) {
      const int fd = ::accept(listener_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      {
        std::lock_guard lock(mu_);
        if (stopping_) {
          ::close(fd);
          return;
        }
        ++accepted_;
        current_ = fd;
        received_.clear();
      }
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        std::lock_guard lock(mu_);
        received_.append(buffer, static_cast<std::size_t>(n));
      }
      std::string reply = "echo:" + received();
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      std::lock_guard lock(mu_);
      ++ended_;
      current_ = -1;
      ::close(fd);
    }
  }

  orvex_testing::LoopbackSocket listener_;
  mutable std::mutex mu_;
  bool stopping_ = false;  // under mu_
  int current_ = -1;       // under mu_
  std::size_t accepted_ = 0;
  std::size_t ended_ = 0;
  std::string received_;
  std::thread thread_;
};

class EgressProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orvex_testing::captured_log().take();
    auto started = EgressProxy::start(engine_, resolver, clock, [this] {
      std::lock_guard lock(ports_mu_);
      return own_ports_;
    });
    ASSERT_TRUE(started) << started.error();
    proxy = std::move(*started);
  }
  void TearDown() override {
    resolver->release();
    proxy.reset();
  }

  void set_own_ports(urls::OwnPorts ports) {
    std::lock_guard lock(ports_mu_);
    own_ports_ = std::move(ports);
  }

  // Sends the bytes as one request, ends the sending side and answers all the proxy wrote before
  // closing.
  std::string ask(std::string_view request) {
    PortConnection client(proxy->port());
    client.send(request);
    client.shutdown_send();
    return client.read_to_end();
  }

  // Lines this proxy logged, at info.
  static std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const orvex_testing::CapturedLine& line : orvex_testing::captured_log().take()) {
      if (line.target == kLogTarget && line.level == orvex_log::Level::info) out.push_back(line.text);
    }
    return out;
  }

 private:
  orvex_engine::Engine engine_{2, 2};
  std::mutex ports_mu_;
  urls::OwnPorts own_ports_ = std::vector<std::uint16_t>{};  // under ports_mu_

 protected:
  std::shared_ptr<orvex_clock::ManualClock> clock = std::make_shared<orvex_clock::ManualClock>();
  std::shared_ptr<TableResolver> resolver = std::make_shared<TableResolver>();
  std::shared_ptr<EgressProxy> proxy;
};

// ---- reading heads ----

TEST(EgressProxyRequest, AbsoluteFormIsRewrittenToOriginFormWithoutHopHeaders) {
  struct Case {
    std::string_view head;
    std::string_view authority;
    std::string_view upstream;
  };
  const Case cases[] = {
      {"GET http://h/ HTTP/1.1\r\nHost: h\r\nPROXY-CONNECTION: keep-alive\r\nconnection: Keep-Alive\r\n\r\n", "h",
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"},
      {"HEAD HTTP://h:8080?x=1 HTTP/1.0\r\n\r\n", "h:8080", "HEAD /?x=1 HTTP/1.0\r\nConnection: close\r\n\r\n"},
      {"DELETE http://[::1]:81/a/b#frag HTTP/1.1\r\nProxy-Authorization: Basic eA==\r\nX-Keep: a:b\r\n\r\n",
       "[::1]:81", "DELETE /a/b HTTP/1.1\r\nX-Keep: a:b\r\nConnection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    const std::expected<Request, std::string> request = read_request(c.head);
    ASSERT_TRUE(request) << c.head << ": " << request.error();
    EXPECT_EQ(request->kind, Request::Kind::forward) << c.head;
    EXPECT_EQ(request->authority, c.authority) << c.head;
    EXPECT_EQ(request->upstream_head, c.upstream) << c.head;
  }
  const std::expected<Request, std::string> tunnel = read_request("CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n");
  ASSERT_TRUE(tunnel) << tunnel.error();
  EXPECT_EQ(tunnel->kind, Request::Kind::tunnel);
  EXPECT_EQ(tunnel->authority, "h:443");
  EXPECT_EQ(tunnel->upstream_head, "");
}

// ---- relaying ----

TEST_F(EgressProxyTest, ConnectRelaysBothWaysAndKeepsTheWayBackOpenAfterTheClientEnds) {
  EchoUpstream upstream;
  resolver->answer("localhost", {kLoopback});
  // An IP literal, the same address in a number form the URL parser rewrites, and a name for this
  // machine, which is resolved and connected to by its loopback address.
  const std::string_view targets[] = {"127.0.0.1:{port}", "2130706433:{port}", "localhost:{port}"};
  std::uint64_t relayed = 0;
  for (const std::string_view target : targets) {
    const std::string authority = with_port(target, upstream.port());
    PortConnection client(proxy->port());
    // Bytes sent before the tunnel stands go on once it does.
    ASSERT_TRUE(client.send("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\nhello "));
    EXPECT_EQ(client.read_head(), "HTTP/1.1 200 Connection established\r\n\r\n") << target;
    ASSERT_TRUE(client.send("world"));
    client.shutdown_send();
    EXPECT_EQ(client.read_to_end(), "echo:hello world") << target;
    EXPECT_EQ(proxy->counts().relayed, ++relayed) << target;
  }
  EXPECT_EQ(upstream.accepted(), 3u);
  EXPECT_EQ(proxy->counts().refused, 0u);
}

TEST_F(EgressProxyTest, AbsoluteFormRequestArrivesInOriginFormAndItsAnswerComesBack) {
  orvex_testing::ScriptedServer upstream;
  upstream.reply(orvex_testing::Reply{.headers = {{"Content-Type", "text/plain"}}, .steps = {orvex_testing::Step::write("hi there")}});
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
  const std::string answer = orvex_testing::http_exchange(proxy->port(), "GET http://" + authority + "/page?q=1 HTTP/1.1\r\nHost: " + authority +
                                      "\r\nProxy-Connection: keep-alive\r\nProxy-Authorization: Basic dTpw\r\n"
                                      "Connection: keep-alive\r\nAccept: */*\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\nhi there")) << answer;

  const std::optional<orvex_testing::RecordedRequest> seen = upstream.wait_for_request(0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->method, "GET");
  EXPECT_EQ(seen->target, "/page?q=1");
  EXPECT_EQ(seen->header("Host"), authority);
  EXPECT_EQ(seen->header("Accept"), "*/*");
  EXPECT_FALSE(seen->header("Proxy-Connection"));
  EXPECT_FALSE(seen->header("Proxy-Authorization"));
  std::vector<std::string> connection;
  for (const orvex_testing::Header& header : seen->headers) {
    if (orvex_text::ascii_iequal(header.name, "connection")) connection.push_back(header.value);
  }
  EXPECT_EQ(connection, std::vector<std::string>{"close"});
  EXPECT_EQ(proxy->counts().relayed, 1u);
}

TEST_F(EgressProxyTest, AForwardedRequestsBodyFollowsItsHeadWhetherSentWithItOrLater) {
  orvex_testing::ScriptedServer upstream;
  upstream.reply(orvex_testing::Reply{.steps = {orvex_testing::Step::write("ok")}});
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
  PortConnection client(proxy->port());
  ASSERT_TRUE(client.send("POST http://" + authority + "/form HTTP/1.1\r\nHost: " + authority +
                          "\r\nContent-Length: 8\r\n\r\na=1"));
  // The rest only once the head has gone on: it comes through the relay.
  ASSERT_TRUE(eventually([&] { return upstream.connections() == 1; }));
  ASSERT_TRUE(client.send("&b=22"));
  EXPECT_TRUE(client.read_to_end().ends_with("\r\n\r\nok"));
  const std::optional<orvex_testing::RecordedRequest> seen = upstream.wait_for_request(0);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->target, "/form");
  EXPECT_EQ(seen->body, "a=1&b=22");
}

TEST_F(EgressProxyTest, AHeadOfExactly16KiBIsForwarded) {
  orvex_testing::ScriptedServer upstream;
  upstream.reply(orvex_testing::Reply{.steps = {orvex_testing::Step::write("ok")}});
  const std::string head = head_of_size(kHeadLimit, upstream.port());
  ASSERT_EQ(head.size(), kHeadLimit);
  const std::string answer = orvex_testing::http_exchange(proxy->port(), head);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer.substr(0, 200);
  ASSERT_TRUE(upstream.wait_for_request(0));
}

// ---- refusing ----

TEST_F(EgressProxyTest, TargetsThePolicyRefusesAnswer403AndNothingConnects) {
  struct Case {
    std::string_view name;
    std::string_view request_line;  // "{port}": the upstream's
    std::vector<std::pair<std::string, std::vector<IpAddress>>> answers;
    Own own;
    std::string_view message;  // a part of the answer's body; "{port}" likewise
    std::string_view host;     // what the log line names
    std::string_view kind = "BlockedByClient";  // the failure header's
  };
  const IpAddress metadata = IpAddress::v4(169, 254, 169, 254);
  const IpAddress private_net = IpAddress::v4(10, 0, 0, 1);
  const IpAddress public_address = IpAddress::v4(93, 184, 216, 34);
  const Case cases[] = {
      {"a public name rebound to this machine", "CONNECT rebind.example:{port} HTTP/1.1",
       {{"rebind.example", {kLoopback}}}, Own::others, "rebind.example (it resolves to 127.0.0.1) is a public name for this machine",
       "rebind.example"},
      {"one of a name's addresses is this machine", "GET http://rebind.example:{port}/x HTTP/1.1",
       {{"rebind.example", {public_address, kLoopback}}}, Own::others,
       "rebind.example (it resolves to 127.0.0.1) is a public name for this machine", "rebind.example"},
      {"a public name for a private network", "CONNECT intranet.example:443 HTTP/1.1",
       {{"intranet.example", {private_net}}}, Own::others, "(it resolves to 10.0.0.1) is a public name for a private network address",
       "intranet.example"},
      {"a public name for the metadata endpoint", "GET http://meta.example/latest HTTP/1.1",
       {{"meta.example", {metadata}}}, Own::others, "(it resolves to 169.254.169.254) is a public name for a cloud metadata endpoint",
       "meta.example"},
      {"the metadata address", "CONNECT 169.254.169.254:80 HTTP/1.1", {}, Own::others,
       "169.254.169.254 is a cloud metadata endpoint", "169.254.169.254"},
      {"the metadata address in hexadecimal", "GET http://0xA9FEA9FE/ HTTP/1.1", {}, Own::others,
       "169.254.169.254 is a cloud metadata endpoint", "0xA9FEA9FE"},
      {"the metadata address inside IPv6", "CONNECT [::ffff:a9fe:a9fe]:80 HTTP/1.1", {}, Own::others,
       "is a cloud metadata endpoint", "::ffff:a9fe:a9fe"},
      {"a metadata name", "GET http://metadata.google.internal/computeMetadata/v1/ HTTP/1.1", {}, Own::others,
       "metadata.google.internal is a cloud metadata endpoint", "metadata.google.internal"},
      {"a private address", "GET http://10.0.0.1/ HTTP/1.1", {}, Own::others, "10.0.0.1 is a private network address",
       "10.0.0.1"},
      {"the program's own port", "CONNECT 127.0.0.1:{port} HTTP/1.1", {}, Own::upstream,
       "127.0.0.1:{port} is one of Orvex's own listener ports", "127.0.0.1"},
      {"this machine while the own ports are not known", "CONNECT 127.0.0.1:{port} HTTP/1.1", {}, Own::unknown,
       "Orvex's own listener ports are not known here", "127.0.0.1"},
      {"a name for this machine that resolves elsewhere", "CONNECT localhost:{port} HTTP/1.1",
       {{"localhost", {private_net}}}, Own::others, "localhost (it resolves to 10.0.0.1)", "localhost"},
      {"a name that does not resolve", "CONNECT nowhere.example:443 HTTP/1.1", {}, Own::others,
       "nowhere.example is a name that does not resolve", "nowhere.example", "NameNotResolved"},
  };
  orvex_testing::ScriptedServer upstream;
  std::uint64_t refused = 0;
  for (const Case& c : cases) {
    for (const auto& [name, addresses] : c.answers) resolver->answer(name, addresses);
    switch (c.own) {
      case Own::unknown:
        set_own_ports(std::nullopt);
        break;
      case Own::others:
        set_own_ports(std::vector<std::uint16_t>{});
        break;
      case Own::upstream:
        set_own_ports(std::vector<std::uint16_t>{upstream.port()});
        break;
    }
    const std::string answer = ask(with_port(c.request_line, upstream.port()) + "\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(answer.starts_with(kForbidden)) << c.name << ": " << answer;
    EXPECT_NE(answer.find("\r\nContent-Type: text/plain\r\n"), std::string::npos) << c.name << ": " << answer;
    EXPECT_NE(answer.find("\r\nOrvex-Egress-Error: " + std::string(c.kind) + "\r\n"), std::string::npos)
        << c.name << ": " << answer;
    const std::size_t body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.name;
    EXPECT_NE(answer.find(with_port(c.message, upstream.port()), body), std::string::npos) << c.name << ": " << answer;
    EXPECT_EQ(proxy->counts().refused, ++refused) << c.name;
    const std::vector<std::string> lines = logged();
    ASSERT_EQ(lines.size(), 1u) << c.name;
    EXPECT_NE(lines[0].find(c.host), std::string::npos) << c.name << ": " << lines[0];
  }
  EXPECT_EQ(upstream.connections(), 0u);
  EXPECT_EQ(proxy->counts().relayed, 0u);
}

// A target that refuses the connection answers 502, saying so in the failure header, whether
// tunnelled or forwarded.
TEST_F(EgressProxyTest, ATargetThatRefusesAnswers502NamingTheRefusal) {
  const orvex_testing::LoopbackSocket taken;  // bound, never listening
  for (const std::string_view line : {"CONNECT 127.0.0.1:{port} HTTP/1.1", "GET http://127.0.0.1:{port}/x HTTP/1.1"}) {
    const std::string answer = ask(with_port(line, taken.port()) + "\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << line << ": " << answer;
    EXPECT_NE(answer.find("\r\nOrvex-Egress-Error: ConnectionRefused\r\n"), std::string::npos) << line << ": " << answer;
    EXPECT_NE(answer.find("could not reach 127.0.0.1: Connection refused"), std::string::npos) << line << ": " << answer;
  }
  EXPECT_EQ(proxy->counts().relayed, 0u);
}

TEST_F(EgressProxyTest, ANameWhoseLookupOutlastsTheLimitIsRefusedAsNotResolving) {
  resolver->answer("slow.example", {IpAddress::v4(93, 184, 216, 34)});
  resolver->hang("slow.example");
  PortConnection client(proxy->port());
  ASSERT_TRUE(client.send("CONNECT slow.example:443 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return resolver->lookups() == 1; }));
  clock->advance(owned_nav::kResolveLimit);
  const std::string answer = client.read_to_end();
  EXPECT_TRUE(answer.starts_with(kForbidden)) << answer;
  EXPECT_NE(answer.find("slow.example is a name that does not resolve"), std::string::npos) << answer;
}

TEST_F(EgressProxyTest, MalformedAndOversizedHeadsAnswer4xxAndNothingConnects) {
  struct Case {
    std::string_view name;
    std::string request;  // "{port}": the upstream's
    std::string_view status_line;
  };
  const std::string bad = "HTTP/1.1 400 Bad Request\r\n";
  const std::string too_large = "HTTP/1.1 431 Request Header Fields Too Large\r\n";
  const std::string start = "GET http://127.0.0.1:{port}/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const Case cases[] = {
      {"a head that never ends within 16 KiB", start + "X-Big: " + std::string(20'000, 'a'), too_large},
      {"a request line without a target", "GET\r\n\r\n", bad},
      {"two spaces in the request line", "GET  http://127.0.0.1:{port}/ HTTP/1.1\r\n\r\n", bad},
      {"an origin-form request", "GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n", bad},
      {"an absolute https URL", "GET https://127.0.0.1:{port}/ HTTP/1.1\r\n\r\n", bad},
      {"another scheme", "GET ftp://127.0.0.1:{port}/ HTTP/1.1\r\n\r\n", bad},
      {"a user name in the URL", "GET http://user:pw@127.0.0.1:{port}/ HTTP/1.1\r\n\r\n", bad},
      {"a path in a CONNECT target", "CONNECT 127.0.0.1:{port}/x HTTP/1.1\r\n\r\n", bad},
      {"another HTTP version", "GET http://127.0.0.1:{port}/ HTTP/2.0\r\n\r\n", bad},
      {"a folded header line", start + "X-A: 1\r\n folded\r\n\r\n", bad},
      {"a bare line feed hiding a header", start + "X-A: 1\nProxy-Authorization: x\r\n\r\n", bad},
      {"a header line without a colon", start + "X-A\r\n\r\n", bad},
  };
  orvex_testing::ScriptedServer upstream;
  const std::string one_past = head_of_size(kHeadLimit + 1, upstream.port());
  ASSERT_EQ(one_past.size(), kHeadLimit + 1);
  EXPECT_TRUE(ask(one_past).starts_with(too_large)) << "a head one byte past 16 KiB";
  for (const Case& c : cases) {
    const std::string answer = ask(with_port(c.request, upstream.port()));
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.name << ": " << answer.substr(0, 200);
  }
  EXPECT_EQ(upstream.connections(), 0u);
  EXPECT_EQ(proxy->counts().relayed, 0u);
  EXPECT_EQ(proxy->counts().refused, 0u);
}

// ---- stopping ----

TEST_F(EgressProxyTest, StopClosesARelayInProgressAndTheListener) {
  EchoUpstream upstream;
  const std::string authority = "127.0.0.1:" + std::to_string(upstream.port());
  PortConnection client(proxy->port());
  ASSERT_TRUE(client.send("CONNECT " + authority + " HTTP/1.1\r\n\r\n"));
  ASSERT_EQ(client.read_head(), "HTTP/1.1 200 Connection established\r\n\r\n");
  ASSERT_TRUE(client.send("partial"));
  ASSERT_TRUE(eventually([&] { return upstream.received() == "partial"; }));

  const std::uint16_t port = proxy->port();
  proxy->stop();
  // Both sides are closed: the client reads the end without the echo, the upstream its client's end.
  EXPECT_EQ(client.read_to_end(), "");
  EXPECT_TRUE(eventually([&] { return upstream.ended() == 1; }));
  EXPECT_TRUE(eventually([&] {
    try {
      PortConnection late(port);
      return false;
    } catch (const std::runtime_error&) {
      return true;
    }
  }));
  proxy->stop();
  EXPECT_EQ(proxy->counts().relayed, 1u);
}

TEST_F(EgressProxyTest, StopClosesAConnectionWhoseNameIsStillBeingLookedUp) {
  resolver->answer("localhost", {kLoopback});
  resolver->hang("localhost");
  PortConnection client(proxy->port());
  ASSERT_TRUE(client.send("CONNECT localhost:443 HTTP/1.1\r\n\r\n"));
  ASSERT_TRUE(eventually([&] { return resolver->lookups() == 1; }));
  proxy->stop();
  EXPECT_EQ(client.read_to_end(), "");
  resolver->release();
}

}  // namespace
}  // namespace orvex_windows::egress_proxy
