#include "libs/platform/http/client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/tests/eventually.h"
#include "libs/testing/nginx.h"
#include "libs/testing/sockets.h"

namespace orvex_http {
namespace {

using namespace std::chrono_literals;
using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_engine::Task;
using orvex_engine::testing::eventually;
using ::testing::HasSubstr;

using orvex_testing::random_bytes;
using orvex_testing::write_file;

Client make_client() {
  auto client = Client::create();
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

// What a task saw of one response.
struct Seen {
  std::expected<Head, std::string> head = std::unexpected(std::string("not awaited"));
  std::string body;
  std::vector<std::size_t> chunks;
  bool ended = false;
  std::string error;
  Error failure;  // the whole error of the head or the body, when one failed
};

// Reads the head and the whole body; after each of the first `slow_chunks` chunks it waits `pause`.
Task<Seen> fetch(Response response, int slow_chunks = 0, std::chrono::milliseconds pause = 0ms) {
  Seen seen;
  std::expected<Head, Error> head = co_await response.head();
  if (!head) {
    seen.failure = head.error();
    seen.head = std::unexpected(head.error().text);
    co_return seen;
  }
  seen.head = std::move(*head);
  for (;;) {
    Chunk chunk = co_await response.next_chunk();
    if (chunk.is_end()) {
      seen.ended = true;
      break;
    }
    if (chunk.is_error()) {
      seen.error = chunk.error().text;
      seen.failure = chunk.error();
      break;
    }
    EXPECT_FALSE(chunk.bytes().empty());
    seen.body.append(chunk.bytes());
    seen.chunks.push_back(chunk.bytes().size());
    if (static_cast<int>(seen.chunks.size()) <= slow_chunks) co_await orvex_engine::sleep_for(pause);
  }
  co_return seen;
}

// A one-connection server on 127.0.0.1 for what nginx cannot do: stall, or notice a client leaving.
class RawServer {
 public:
  using Handler = std::function<void(int fd)>;

  explicit RawServer(Handler handler) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("raw server: cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, handler = std::move(handler)] {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      conn_fd_ = fd;
      accepted_ = true;
      handler(fd);
      done_ = true;
    });
  }
  ~RawServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (const int fd = conn_fd_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    if (const int fd = conn_fd_.load(); fd >= 0) ::close(fd);
    ::close(listen_fd_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(std::string_view path) const {
    std::string out = "http://127.0.0.1:";
    out.append(std::to_string(port_));
    out.append(path);
    return out;
  }
  // A client connected.
  bool accepted() const { return accepted_; }
  // The handler has returned.
  bool done() const { return done_; }

  // The request's head and body (by its Content-Length).
  static std::string read_request(int fd) {
    std::string got;
    char buf[4096];
    std::size_t body_at = std::string::npos;
    std::size_t want = 0;
    for (;;) {
      if (body_at == std::string::npos) {
        body_at = got.find("\r\n\r\n");
        if (body_at != std::string::npos) {
          body_at += 4;
          const std::size_t cl = got.find("Content-Length: ");
          if (cl != std::string::npos && cl < body_at) want = std::stoul(got.substr(cl + 16));
        }
      }
      if (body_at != std::string::npos && got.size() >= body_at + want) return got;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return got;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Waits until the client closes the connection (or the server is torn down).
  static void wait_for_close(int fd) {
    char buf[256];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> conn_fd_{-1};
  std::atomic<bool> accepted_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// Files, a missing file, a range and a HEAD request against nginx: status, reason, headers and the
// body as sent, and chunks that are never empty.
TEST(HttpClientTest, HeadAndBodyFromARealServer) {
  orvex_testing::Nginx nginx;
  const std::string content = random_bytes(3 * 1024 * 1024 + 17, 1);
  write_file(nginx.root() / "file.bin", content);
  Engine engine(2);
  Client client = make_client();

  struct Case {
    const char* name;
    Request request;
    int status;
    const char* reason;
    std::string body;  // "*": any non-empty body
  };
  const Case cases[] = {
      {"whole file", {.url = nginx.url("/file.bin")}, 200, "OK", content},
      {"missing file", {.url = nginx.url("/missing.bin")}, 404, "Not Found", "*"},
      {"range", {.url = nginx.url("/file.bin"), .headers = {{"Range", "bytes=100-199"}}}, 206, "Partial Content",
       content.substr(100, 100)},
      {"head", {.method = "HEAD", .url = nginx.url("/file.bin")}, 200, "OK", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen = block_on(engine, fetch(client.send(c.request)));
    ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
    EXPECT_EQ(seen.head->status, c.status);
    EXPECT_EQ(seen.head->reason, c.reason);
    EXPECT_TRUE(seen.ended) << seen.error;
    if (c.body == "*") {
      EXPECT_FALSE(seen.body.empty());
    } else {
      EXPECT_EQ(seen.body.size(), c.body.size());
      EXPECT_TRUE(seen.body == c.body);
    }
    if (c.status == 200) {
      // Names are matched without regard to case.
      EXPECT_EQ(seen.head->header("content-LENGTH"), std::to_string(content.size()));
    }
  }
}

// With redirects followed the final response is the head; with none the redirect itself is.
TEST(HttpClientTest, RedirectPolicy) {
  orvex_testing::Nginx nginx({.server_config = "location = /moved { return 302 /file.bin; }"});
  write_file(nginx.root() / "file.bin", "payload");
  Engine engine(2);
  Client client = make_client();

  Seen followed = block_on(engine, fetch(client.send({.url = nginx.url("/moved")})));
  ASSERT_TRUE(followed.head.has_value()) << followed.head.error();
  EXPECT_EQ(followed.head->status, 200);
  EXPECT_EQ(followed.body, "payload");

  Seen kept = block_on(engine, fetch(client.send({.url = nginx.url("/moved"), .max_redirects = 0})));
  ASSERT_TRUE(kept.head.has_value()) << kept.head.error();
  EXPECT_EQ(kept.head->status, 302);
  EXPECT_EQ(kept.head->reason, "Moved Temporarily");  // nginx's own phrase, as sent
  ASSERT_TRUE(kept.head->header("Location").has_value());
  EXPECT_THAT(std::string(*kept.head->header("Location")), ::testing::EndsWith("/file.bin"));
  EXPECT_TRUE(kept.ended);
}

// The headers a request reached nginx with, as /echo answers them.
constexpr std::string_view kEchoHeaders =
    R"(location = /echo { return 200 "auth=$http_authorization cookie=$http_cookie )"
    R"(proxy=$http_proxy_authorization key=$http_x_api_key accept=$http_accept range=$http_range )"
    R"(type=$http_content_type length=$http_content_length"; })";

std::string redirect_to(std::string_view from, int status, std::string_view to) {
  std::string out = "location = ";
  out.append(from).append(" { return ").append(std::to_string(status)).append(" ").append(to).append("; }\n");
  return out;
}

// Within the first URL's origin every header follows a redirect; once a redirect has left it, only
// those that cannot carry a credential do, for the rest of the transfer.
TEST(HttpClientTest, RedirectsKeepCallerHeadersOnlyWithinTheOrigin) {
  orvex_testing::Nginx near;
  orvex_testing::Nginx far({.server_config = std::string(kEchoHeaders) + redirect_to("/back", 302, near.url("/echo"))});
  const std::string port = std::to_string(near.port());
  near.start({.server_config = std::string(kEchoHeaders) + redirect_to("/same", 302, "/echo") +
                               redirect_to("/same-absolute", 301, near.url("/echo")) +
                               redirect_to("/other-port", 302, far.url("/echo")) +
                               redirect_to("/other-host", 307, "http://localhost:" + port + "/echo") +
                               redirect_to("/away-and-back", 302, far.url("/back"))});
  Engine engine(2);
  Client client = make_client();

  const std::vector<Header> headers = {{"Authorization", "Bearer secret"},  {"Cookie", "session=1"},
                                       {"Proxy-Authorization", "Basic eA=="}, {"X-Api-Key", "key"},
                                       {"Accept", "text/plain"},              {"Range", "bytes=0-"}};
  const std::string all =
      "auth=Bearer secret cookie=session=1 proxy=Basic eA== key=key accept=text/plain range=bytes=0- type= length=";
  const std::string harmless = "auth= cookie= proxy= key= accept=text/plain range=bytes=0- type= length=";
  struct Case {
    const char* path;
    std::string echoed;
  };
  const Case cases[] = {
      {"/echo", all},
      {"/same", all},
      {"/same-absolute", all},
      {"/other-port", harmless},
      {"/other-host", harmless},
      {"/away-and-back", harmless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Seen seen = block_on(engine, fetch(client.send({.url = near.url(c.path), .headers = headers})));
    ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
    EXPECT_EQ(seen.head->status, 200);
    EXPECT_EQ(seen.body, c.echoed);
  }
}

// 303, and 301 or 302 to a POST, go on as GET without the body and the headers that describe it;
// 307 and 308 keep method and body. Redirects that are not followed fail the transfer and send
// nothing more.
TEST(HttpClientTest, RedirectMethodsAndRedirectsThatAreRefused) {
  orvex_testing::Nginx nginx({.server_config = std::string(kEchoHeaders) + redirect_to("/302", 302, "/echo") +
                                               redirect_to("/303", 303, "/echo") + redirect_to("/307", 307, "/echo") +
                                               redirect_to("/308", 308, "/echo") +
                                               redirect_to("/to-file", 302, "file:///etc/passwd") +
                                               redirect_to("/loop", 302, "/loop")});
  Engine engine(2);
  Client client = make_client();

  struct Case {
    const char* path;
    std::string method;
    std::string then;  // the method of the second request
    std::string echoed;
  };
  const std::string posted = "auth= cookie= proxy= key= accept=*/* range= type=application/json length=7";
  const std::string as_get = "auth= cookie= proxy= key= accept=*/* range= type= length=";
  const Case cases[] = {
      {"/302", "POST", "GET", as_get}, {"/303", "POST", "GET", as_get}, {"/303", "PUT", "GET", as_get},
      {"/302", "PUT", "PUT", posted},  {"/307", "POST", "POST", posted}, {"/308", "POST", "POST", posted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const std::size_t before = nginx.access_log().size();
    Seen seen = block_on(engine, fetch(client.send({.method = c.method,
                                                    .url = nginx.url(c.path),
                                                    .headers = {{"Content-Type", "application/json"}},
                                                    .body = std::string("{\"a\":1}")})));
    ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
    EXPECT_EQ(seen.body, c.echoed);
    ASSERT_TRUE(eventually([&] { return nginx.access_log().size() == before + 2; }));
    EXPECT_EQ(nginx.access_log()[before + 1], c.then + " /echo 200 -");
  }

  struct Refused {
    const char* path;
    int max_redirects;
    const char* error;
    std::size_t requests;
  };
  const Refused refused[] = {
      {"/to-file", 10, "a redirect to a URL that is neither http nor https was refused", 1},
      {"/loop", 3, "more than 3 redirects", 4},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.path);
    const std::size_t before = nginx.access_log().size();
    Seen seen = block_on(engine, fetch(client.send({.url = nginx.url(c.path), .max_redirects = c.max_redirects})));
    ASSERT_FALSE(seen.head.has_value());
    EXPECT_EQ(seen.head.error(), c.error);
    ASSERT_TRUE(eventually([&] { return nginx.access_log().size() >= before + c.requests; }));
    EXPECT_EQ(nginx.access_log().size(), before + c.requests);
  }
}

// The rule each hop is judged by. An https peer that this client trusts cannot be had on this
// machine's loopback, so the https cases are checked here rather than against a server.
TEST(HttpRedirectKind, SameOriginOtherOriginOrRefused) {
  struct Case {
    const char* from;
    const char* to;
    RedirectKind kind;
  };
  const Case cases[] = {
      {"http://a.test/x", "/y", RedirectKind::same_origin},
      {"http://a.test/x", "y?z=1", RedirectKind::same_origin},
      {"http://a.test/x", "HTTP://A.TEST:80/y", RedirectKind::same_origin},
      {"https://a.test/x", "https://a.test:443/y", RedirectKind::same_origin},
      {"http://user:pw@a.test/", "http://a.test/", RedirectKind::same_origin},
      {"http://a.test/", "http://a.test:8080/", RedirectKind::other_origin},
      {"http://a.test/", "http://b.test/", RedirectKind::other_origin},
      {"http://a.test/", "//b.test/x", RedirectKind::other_origin},
      {"http://a.test/", "https://a.test/", RedirectKind::other_origin},
      {"https://a.test/", "https://b.test/", RedirectKind::other_origin},
      {"http://127.0.0.1/", "http://localhost/", RedirectKind::other_origin},
      {"https://a.test/", "http://a.test/", RedirectKind::refused},
      {"https://a.test/", "HTTP://b.test/", RedirectKind::refused},
      {"https://a.test:8443/", "http://a.test:8443/", RedirectKind::refused},
      {"http://a.test/", "ftp://a.test/", RedirectKind::refused},
      {"http://a.test/", "file:///etc/passwd", RedirectKind::refused},
      {"http://a.test/", "javascript:alert(1)", RedirectKind::refused},
      {"http://a.test/", "http://", RedirectKind::refused},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redirect_kind(c.from, c.to), c.kind) << c.from << " -> " << c.to;
  }
}

// A reader that falls behind pauses the transfer: no chunk ever holds more than the buffer limit,
// even while the reader sleeps and the server could send far more, and every byte still arrives.
TEST(HttpClientTest, SlowReaderPausesTheTransfer) {
  orvex_testing::Nginx nginx;
  const std::string content = random_bytes(24 * 1024 * 1024, 2);
  write_file(nginx.root() / "big.bin", content);
  Engine engine(2);
  Client client = make_client();

  Seen seen = block_on(engine, fetch(client.send({.url = nginx.url("/big.bin")}), 4, 250ms));
  ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
  EXPECT_TRUE(seen.ended) << seen.error;
  ASSERT_EQ(seen.body.size(), content.size());
  EXPECT_TRUE(seen.body == content);
  for (std::size_t size : seen.chunks) EXPECT_LE(size, kBodyBufferLimit);
  // While the reader slept, the buffer filled up to the limit.
  ASSERT_GE(seen.chunks.size(), 3u);
  EXPECT_GT(seen.chunks[1] + seen.chunks[2], kBodyBufferLimit / 2);
}

// Dropping the response mid-body closes the connection: the server, which sends for ever, sees
// its peer go.
TEST(HttpClientTest, DroppingTheResponseCancelsTheTransfer) {
  RawServer server([](int fd) {
    RawServer::read_request(fd);
    if (!RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n")) return;
    const std::string block(64 * 1024, 'x');
    while (RawServer::send_all(fd, block)) {
    }
  });
  Engine engine(2);
  Client client = make_client();

  const std::size_t first = block_on(engine, [](Response response) -> Task<std::size_t> {
    auto head = co_await response.head();
    EXPECT_TRUE(head.has_value());
    Chunk chunk = co_await response.next_chunk();
    EXPECT_TRUE(chunk.is_bytes());
    co_return chunk.bytes().size();  // the response is dropped here
  }(client.send({.url = server.url("/endless")})));
  EXPECT_GT(first, 0u);
  EXPECT_TRUE(eventually([&] { return server.done(); }));
}

// An engine shut down while a task waits for the head frees the task, and with it the response:
// the transfer is cancelled and the server sees the connection go.
TEST(HttpClientTest, EngineShutdownWhileWaitingCancelsTheTransfer) {
  RawServer server([](int fd) {
    RawServer::read_request(fd);
    RawServer::wait_for_close(fd);
  });
  Client client = make_client();
  {
    Engine engine(2);
    auto task = orvex_engine::spawn(engine, [](const Client& client, std::string url) -> Task<void> {
      Response response = client.send({.url = std::move(url)});
      (void)co_await response.head();
      ADD_FAILURE() << "a head came from a server that never answers";
    }(client, server.url("/never")));
    ASSERT_TRUE(eventually([&] { return server.accepted(); }));
    engine.shutdown();
  }
  EXPECT_TRUE(eventually([&] { return server.done(); }));
}

// A server that stops sending fails the transfer after the read time-out, before the head (an
// error from head()) or in the body (the bytes that came, then an error chunk).
TEST(HttpClientTest, ReadTimeOutEndsAStalledTransfer) {
  struct Case {
    const char* name;
    const char* sent;  // what the server sends before it stalls
    bool head;
    std::string body;
  };
  const Case cases[] = {
      {"before the head", "", false, ""},
      {"in the body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789", true, "0123456789"},
  };
  Engine engine(2);
  Client client = make_client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&c](int fd) {
      RawServer::read_request(fd);
      RawServer::send_all(fd, c.sent);
      RawServer::wait_for_close(fd);
    });
    Seen seen = block_on(engine, fetch(client.send({.url = server.url("/stall"), .read_timeout = 1s})));
    if (c.head) {
      ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
      EXPECT_EQ(seen.body, c.body);
      EXPECT_FALSE(seen.ended);
      EXPECT_THAT(seen.error, HasSubstr("too slow"));
    } else {
      ASSERT_FALSE(seen.head.has_value());
      EXPECT_THAT(seen.head.error(), HasSubstr("too slow"));
    }
    // Connected, so a time-out of the reply, not of connecting.
    EXPECT_EQ(seen.failure.kind, Error::Kind::timeout);
    EXPECT_TRUE(seen.failure.is_timeout());
  }
}

// A listener whose accept queue is full drops further connection attempts, so connecting runs
// into the connect time-out: a time-out before anything was sent, told apart from one in the reply.
TEST(HttpClientTest, ConnectTimeOutIsAConnectError) {
  const orvex_testing::LoopbackSocket listener(0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(listener.port());
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(fd);
  }
  Engine engine(2);
  Client client = make_client();
  Seen seen = block_on(engine, fetch(client.send({.url = listener.url("/x"), .connect_timeout = 300ms})));
  ASSERT_FALSE(seen.head.has_value());
  EXPECT_EQ(seen.failure.kind, Error::Kind::connect);
  EXPECT_EQ(seen.failure.os_errno, ETIMEDOUT);
  EXPECT_TRUE(seen.failure.is_timeout());
  for (const int fd : fillers) ::close(fd);
}

// Method, headers and body reach the server as given; the response may outlive its client.
TEST(HttpClientTest, SendsMethodHeadersAndBody) {
  std::string received;
  RawServer server([&received](int fd) {
    received = RawServer::read_request(fd);
    RawServer::send_all(fd, "HTTP/1.1 201 Created\r\nX-Reply: Yes\r\n Folded\r\nContent-Length: 2\r\n\r\nok");
    RawServer::wait_for_close(fd);
  });
  Engine engine(2);
  std::optional<Response> response;
  {
    Client client = make_client();
    response.emplace(client.send({.method = "PUT",
                                  .url = server.url("/items/7"),
                                  .headers = {{"Content-Type", "application/json"}, {"X-Empty", ""}},
                                  .body = std::string("{\"a\":1}")}));
  }
  Seen seen = block_on(engine, fetch(std::move(*response)));
  ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
  EXPECT_EQ(seen.head->status, 201);
  EXPECT_EQ(seen.head->reason, "Created");
  EXPECT_EQ(seen.head->header("x-reply"), "Yes Folded");
  EXPECT_EQ(seen.body, "ok");
  ASSERT_TRUE(eventually([&] { return server.done(); }));
  EXPECT_THAT(received, ::testing::StartsWith("PUT /items/7 HTTP/1.1\r\n"));
  EXPECT_THAT(received, HasSubstr("\r\nContent-Type: application/json\r\n"));
  EXPECT_THAT(received, HasSubstr("\r\nX-Empty:"));
  EXPECT_THAT(received, ::testing::EndsWith("\r\n\r\n{\"a\":1}"));
}

// Requests that cannot be made fail at the head with a reason, and send nothing.
TEST(HttpClientTest, RequestsThatCannotBeMadeFailAtTheHead) {
  orvex_testing::Nginx nginx;
  write_file(nginx.root() / "file.bin", "x");
  Engine engine(2);
  Client client = make_client();

  // A port that was free a moment ago.
  std::string closed_url;
  {
    RawServer gone([](int) {});
    closed_url = gone.url("/x");
  }
  struct Case {
    const char* name;
    Request request;
    const char* error;
    Error::Kind kind;
    int os_errno;
  };
  const Case cases[] = {
      {"nobody listens", {.url = closed_url}, "Failed to connect", Error::Kind::connect, ECONNREFUSED},
      {"name that does not resolve", {.url = "http://no-such-host.invalid/x"}, "resolve", Error::Kind::connect, 0},
      {"scheme other than http", {.url = "file:///etc/passwd"}, "not supported", Error::Kind::other, 0},
      {"line break in a header",
       {.url = nginx.url("/file.bin"), .headers = {{"X-A", "1\r\nX-Injected: 2"}}},
       "header is not valid",
       Error::Kind::other,
       0},
      {"NUL in the URL", {.url = nginx.url("/file.bin") + std::string(1, '\0') + "x"}, "NUL", Error::Kind::other, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen = block_on(engine, fetch(client.send(c.request)));
    ASSERT_FALSE(seen.head.has_value());
    EXPECT_THAT(seen.head.error(), HasSubstr(c.error));
    EXPECT_EQ(seen.failure.kind, c.kind);
    EXPECT_EQ(seen.failure.os_errno, c.os_errno);
    EXPECT_FALSE(seen.failure.is_timeout());
  }
  EXPECT_TRUE(nginx.access_log().empty());
}

}  // namespace
}  // namespace orvex_http
