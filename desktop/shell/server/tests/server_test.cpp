#include "desktop/shell/server/server.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "desktop/host/loopback.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/protocol/ws.h"
#include "desktop/shell/server/connection.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/channel.h"
#include "libs/platform/json/json.h"
#include "libs/testing/env.h"
#include "libs/testing/eventually.h"
#include "desktop/host/testing/fake_host.h"
#include "libs/testing/files.h"
#include "libs/testing/heap.h"
#include "desktop/voice-call/audio_bridge.h"
#include "desktop/voice-call/audio_webview.h"
#include "libs/testing/audio_client.h"
#include "libs/testing/port_client.h"

namespace orvex_desktop::ws {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using asio::ip::tcp;
using boost::system::error_code;
using orvex_engine::Task;
using orvex_host::host::DispatchResult;
using orvex_json::Object;
using orvex_json::Value;
using orvex_wm_types::caller::Caller;
using orvex_wm_types::error::ApiError;
using namespace std::chrono_literals;

const std::string kToken = "T0k3nT0k3nT0k3nT0k3nT0k3nT0k3n42";

std::string json(const Value& v) { return orvex_json::to_string(v); }

// The exact bytes of an answer whose body is the given JSON text.
std::string answer(int status, std::string_view body) { return http::answer_bytes(status, orvex_json::read(body).value()); }

// The commands of the fake core. "system.ping" answers {"pong": true}; "echo" answers its
// arguments as they arrived; "blob" answers a text of {"bytes": n} bytes; "wait" waits (counted in
// `waiting` while it does) until "release" has run or the test lets it go; any other name is
// unknown. Only an external caller is served.
Task<DispatchResult> dispatch(Caller caller, std::string name, Value args, orvex_engine::Channel<int>& gate,
                              std::atomic<int>& waiting) {
  if (!caller.holds<Caller::External>()) co_return std::unexpected(ApiError("internal", "not an external caller"));
  if (name == "system.ping") co_return Value(Object{{"pong", true}});
  if (name == "echo") co_return args;
  if (name == "blob") {
    const Value* bytes = args.find("bytes");
    co_return Value(std::string(static_cast<std::size_t>(bytes != nullptr ? bytes->to_i64().value_or(0) : 0), 'x'));
  }
  if (name == "wait") {
    ++waiting;
    co_await gate.recv();
    --waiting;
    co_return Value("waited");
  }
  if (name == "release") {
    gate.try_send(1);
    co_return Value("released");
  }
  co_return std::unexpected(ApiError("unknown_command", "no command " + name));
}

// A request with the command token in the "authorization" header unless another header is given.
std::string request(std::string_view method, std::string_view target, std::string_view body,
                    std::optional<std::string> authorization = "Bearer " + kToken) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (authorization) out += "Authorization: " + *authorization + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

// A head declaring `length` bytes, followed by no body.
std::string head_only(std::string_view path, std::uint64_t length) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// Sends the bytes on a new connection (then closes the sending side when asked) and answers all
// that the server wrote before it closed.
std::string round_trip(std::uint16_t port, std::string_view bytes, bool close_send = false) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  error_code ec;
  asio::write(socket, asio::buffer(bytes), ec);
  if (close_send) socket.shutdown(tcp::socket::shutdown_send, ec);
  std::string got;
  asio::read(socket, asio::dynamic_buffer(got), ec);
  return got;
}

using orvex_testing::WsClient;

// What may hold a place at the connection cap: a connection that has sent nothing, half a head,
// half a WebSocket upgrade (all three without a request in flight), a request whose command is
// still running, and an open WebSocket channel (both busy).
enum class Occupant { idle, partial_head, partial_upgrade, busy_request, ws_channel };

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_->set_dispatch([this](Caller caller, std::string name, Value args) {
      return dispatch(std::move(caller), std::move(name), std::move(args), gate_, waiting_);
    });
  }

  void TearDown() override {
    for (auto& listener : listeners_) listener->stop();
    for (auto& loop : loops_) loop.get();
  }

  // A server of its own on a port the system chose, stamping its connections by the clock given
  // (the system's when none is).
  std::uint16_t start(Limits limits = {}, std::shared_ptr<const orvex_clock::Clock> clock = nullptr,
                      std::function<void(std::string_view)> page_report = {},
                      std::function<void(std::size_t)> waiting_turn = {}) {
    auto bound = bind(engine_, 0);
    EXPECT_TRUE(bound.has_value());
    listeners_.push_back(std::make_unique<Listener>(std::move(*bound)));
    loops_.push_back(orvex_engine::spawn(
        engine_, accept_connections(*listeners_.back(), kToken,
                                    Env{host_, {}, limits, std::move(clock), std::move(page_report),
                                        std::move(waiting_turn)})));
    return listeners_.back()->port();
  }

  // A new connection to the port made into one of the kinds that hold a place at the cap, once
  // the server has it in that state.
  orvex_testing::PortConnection occupy(std::uint16_t port, Occupant kind) {
    orvex_testing::PortConnection connection(port);
    switch (kind) {
      case Occupant::idle:
        break;
      case Occupant::partial_head:
        connection.send("POST /command HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n");
        break;
      case Occupant::partial_upgrade:
        connection.send("GET /?token=" + kToken + " HTTP/1.1\r\nUpgrade: websocket\r\n");
        break;
      case Occupant::busy_request: {
        const int before = waiting_.load();
        connection.send(request("POST", "/command", R"({"cmd":"wait"})"));
        EXPECT_TRUE(orvex_testing::eventually([&] { return waiting_.load() == before + 1; }));
        break;
      }
      case Occupant::ws_channel:
        connection.send(orvex_testing::websocket_upgrade("/?token=" + kToken));
        EXPECT_TRUE(connection.read_head().starts_with("HTTP/1.1 101 "));
        break;
    }
    return connection;
  }

  // Lets every "wait" command waiting now go on.
  void release_waiting() {
    for (int n = waiting_.load(); n > 0; --n) EXPECT_TRUE(orvex_testing::eventually([&] { return gate_.try_send(1); }));
  }

  orvex_engine::Engine engine_{4};
  orvex_engine::Channel<int> gate_{1};
  std::atomic<int> waiting_{0};
  std::shared_ptr<orvex_testing::FakeHost> host_ = orvex_testing::FakeHost::make();
  std::vector<std::unique_ptr<Listener>> listeners_;
  std::vector<orvex_engine::JoinHandle<void>> loops_;
};

TEST_F(ServerTest, BindWalksOnFromTakenPorts) {
  auto first = bind(engine_, 0);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  const std::uint16_t taken = first->port();
  EXPECT_NE(taken, 0);

  // The configured port is taken: one of the next ones.
  auto next = bind(engine_, taken);
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(next->port(), taken);
  EXPECT_LT(next->port(), taken + 100);

  // Every port of the walk taken (by us or by anyone): a port the system chooses. The holders
  // bind as the server does, so that a port only they cannot take, the server cannot either.
  asio::io_context io;
  std::vector<tcp::acceptor> holders;
  for (unsigned p = taken; p < taken + 100u; ++p) {
    tcp::acceptor holder(io);
    error_code ec;
    holder.open(tcp::v4(), ec);
    holder.set_option(tcp::acceptor::reuse_address(true), ec);
    holder.bind(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(p)), ec);
    if (!ec) holder.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) holders.push_back(std::move(holder));
  }
  auto elsewhere = bind(engine_, taken);
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere->port() < taken || elsewhere->port() >= taken + 100) << elsewhere->port();

  // The walk never tries 65535 itself.
  auto last = bind(engine_, 65535);
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->port(), 65535);
}

// Only the command token in the "authorization" header opens the port, compared whole; every
// refusal is answered 401 and logged with its reason.
TEST_F(ServerTest, AuthenticatesByTheCommandTokenOnly) {
  const std::uint16_t port = start();
  std::string same_length_wrong = kToken;
  same_length_wrong.back() = 'x';
  struct Case {
    std::string method;
    std::string target;
    std::optional<std::string> authorization;
    std::string_view refused;  // the reason logged; empty when served
  };
  const Case cases[] = {
      {"POST", "/command", std::nullopt, "no token offered"},
      {"POST", "/command", "Bearer wrong", "the token is not one we minted"},
      {"POST", "/command", "Bearer " + kToken, ""},
      {"POST", "/command", kToken, ""},
      {"POST", "/command", "bearer " + kToken, "the token is not one we minted"},
      {"POST", "/command", "Bearer " + kToken + "x", "the token is not one we minted"},
      {"POST", "/command", "Bearer " + kToken.substr(0, kToken.size() - 1), "the token is not one we minted"},
      {"POST", "/command", "Bearer " + same_length_wrong, "the token is not one we minted"},
      {"POST", "/command", "Bearer ", "the token is not one we minted"},
      {"POST", "/command?token=" + kToken, std::nullopt, "no token offered"},
      {"GET", "/command", std::nullopt, "no token offered"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target + " " + c.authorization.value_or("(none)"));
    ::testing::internal::CaptureStderr();
    const std::string got = round_trip(port, request(c.method, c.target, R"({"cmd":"system.ping"})", c.authorization));
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (c.refused.empty()) {
      EXPECT_EQ(got, answer(200, R"({"ok":true,"result":{"pong":true}})"));
      EXPECT_EQ(log, "");
    } else {
      EXPECT_EQ(got, answer(401, R"({"error":"invalid token"})"));
      EXPECT_EQ(log, "[orvex-desktop] refused " + c.method + " /command: " + std::string(c.refused) + "\n");
    }
  }
}

// A request without the command token is refused from its head, before any of its body is read,
// on every path: the body's budget is never spent on a client that may not use the port. The
// refusal is logged as every other, and a client still sending its body reads the answer.
TEST_F(ServerTest, RefusesRequestsWithoutTheTokenBeforeTheirBodies) {
  // A server that waited for the body would answer 408 soon.
  const std::uint16_t port = start(Limits{.read = {.body_timeout = 300ms}});
  struct Case {
    std::string path;
    std::uint64_t declared;
    std::optional<std::string> authorization;
    std::string_view reason;
    bool keeps_sending;  // the body is sent while the answer is read
  };
  const Case cases[] = {
      {"/mcp/leafsmith", 40'000'000, std::nullopt, "no token offered", false},
      {"/mcp/leafsmith/agent", 40'000'000, "Bearer wrong", "the token is not one we minted", false},
      {"/mcp/leafsmith", 40'000'000, std::nullopt, "no token offered", true},
      {"/command", 200'000, "Bearer wrong", "the token is not one we minted", false},
      {"/hooks/notes", 1'000, std::nullopt, "no token offered", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.keeps_sending ? " while sending" : ""));
    std::string head = "POST " + c.path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (c.authorization) head += "Authorization: " + *c.authorization + "\r\n";
    head += "Content-Length: " + std::to_string(c.declared) + "\r\n\r\n";
    ::testing::internal::CaptureStderr();
    orvex_testing::PortConnection client(port);
    ASSERT_TRUE(client.send(head));
    std::thread sender;
    if (c.keeps_sending) {
      sender = std::thread([&] {
        const std::string chunk(1 << 20, 'a');
        for (std::uint64_t sent = 0; sent < c.declared && client.send(chunk);) sent += chunk.size();
      });
    }
    const std::string got = client.read_to_end();
    if (sender.joinable()) sender.join();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, answer(401, R"({"error":"invalid token"})"));
    EXPECT_EQ(log, "[orvex-desktop] refused POST " + c.path + ": " + std::string(c.reason) + "\n");
  }
}

// Every request that is not served gets exactly one answer, then the connection closes.
TEST_F(ServerTest, AnswersRefusedAndUnfinishedRequestsExactly) {
  const std::string mcp_large_body = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":")" +
                                     std::string(100'000, 'a');
  const std::string mcp_timeout =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the request did not finish arriving within 120s; send a smaller request","data":{"code":"timeout"}}})";
  const std::string not_json = orvex_json::read("{").error().to_string();
  std::string long_head = "POST /command HTTP/1.1\r\n";
  while (long_head.size() < 20'000) long_head += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  const http::ReadLimits real;
  const http::ReadLimits short_head{.head_timeout = 100ms};
  const http::ReadLimits short_body{.body_timeout = 100ms};

  struct Case {
    std::string_view name;
    std::string bytes;
    bool close_send;
    http::ReadLimits limits;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"GET with the token", request("GET", "/command", ""), false, real, 405, R"({"error":"GET is not accepted here"})"},
      {"empty body", request("POST", "/command", ""), false, real, 400, R"({"ok":false,"error":"no cmd"})"},
      {"empty cmd", request("POST", "/command", R"({"cmd":""})"), false, real, 400, R"({"ok":false,"error":"no cmd"})"},
      {"cmd not a string", request("POST", "/command", R"({"cmd":5})"), false, real, 400,
       R"({"ok":false,"error":"no cmd"})"},
      {"body not JSON", request("POST", "/command", "{"), false, real, 400,
       json(Object{{"error", "body must be JSON: " + not_json}})},
      {"MCP body not JSON", request("POST", "/mcp/leafsmith", "{"), false, real, 400,
       json(http::rpc_error(std::nullopt, "the request body is not JSON: " + not_json, Object{{"code", "invalid_json"}}))},
      {"body too large", request("POST", "/command", std::string(8'388'609, ' ')), false, real, 413,
       R"j({"error":"body is too large (8388609 bytes; the limit is 8388608)"})j"},
      {"MCP too large with an id", head_only("/mcp/leafsmith", 60'000'000) + mcp_large_body, true, real, 200,
       json(http::too_large_answer("/mcp/leafsmith", 50'331'648, 60'000'000, Value(7)).body)},
      {"MCP too large without an id", head_only("/mcp/leafsmith", 60'000'000) + std::string(5'000, ' '), true, real,
       413, json(http::too_large_answer("/mcp/leafsmith", 50'331'648, 60'000'000, std::nullopt).body)},
      {"head without blank line", long_head, false, real, 400, R"({"error":"headers are too long"})"},
      {"length not a number", "POST /command HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false, real, 400,
       R"({"error":"content-length \"abc\" is not a number"})"},
      {"two lengths",
       "POST /command HTTP/1.1\r\nAuthorization: Bearer " + kToken +
           "\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}",
       false, real, 400, R"({"error":"more than one content-length header"})"},
      {"no request line", "POST\r\n\r\n", false, real, 400, R"({"error":"malformed request line"})"},
      {"closed before the blank line", "POST /command HTTP/1.1\r\nContent-Le", true, real, 400,
       R"({"error":"malformed request"})"},
      {"closed inside the body", head_only("/command", 10) + "abc", true, real, 400,
       R"({"error":"the body ended early"})"},
      {"stalled head", "POST /command HTTP/1.1\r\n", false, short_head, 408,
       R"({"error":"the request did not finish arriving"})"},
      {"nothing sent", "", false, short_head, 408, R"({"error":"the request did not finish arriving"})"},
      {"stalled body", head_only("/command", 10) + "abc", false, short_body, 408,
       R"({"error":"the request did not finish arriving"})"},
      {"stalled MCP body", head_only("/mcp/leafsmith", 10) + "abc", false, short_body, 408, mcp_timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = start(Limits{.read = c.limits});
    EXPECT_EQ(round_trip(port, c.bytes, c.close_send), answer(c.status, c.body));
  }
}

// The server takes a connection's first bytes with one read and reads on from there: a request
// that arrives in two pieces, cut anywhere, is the request whole, over HTTP and as a WebSocket
// upgrade, and a head longer than that first read goes on past it.
TEST_F(ServerTest, ARequestInPiecesIsReadOnFromItsFirstBytes) {
  const std::uint16_t port = start();
  const std::string ping = request("POST", "/command", R"({"cmd":"system.ping"})");
  const std::string pong = answer(200, R"({"ok":true,"result":{"pong":true}})");
  std::string padded = ping;
  padded.insert(padded.find("\r\n") + 2, "X-Pad: " + std::string(3'000, 'a') + "\r\n");
  const std::string upgrade = orvex_testing::websocket_upgrade("/?token=" + kToken);
  struct Case {
    std::string_view name;
    std::string bytes;
    std::size_t cut;  // the first piece's length
    bool websocket;
  };
  const Case cases[] = {
      {"inside the request line", ping, 2, false},
      {"inside the headers", ping, ping.find("Authorization") + 5, false},
      {"inside the blank line", ping, ping.find("\r\n\r\n") + 2, false},
      {"before the body", ping, ping.find("\r\n\r\n") + 4, false},
      {"inside the body", ping, ping.size() - 3, false},
      {"a head past the first read, whole", padded, padded.size(), false},
      {"a head past the first read, cut in it", padded, 2'000, false},
      {"inside the upgrade's request line", upgrade, 3, true},
      {"inside the upgrade's headers", upgrade, upgrade.size() / 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orvex_testing::PortConnection client(port);
    ASSERT_TRUE(client.send(std::string_view(c.bytes).substr(0, c.cut)));
    ASSERT_TRUE(client.send(std::string_view(c.bytes).substr(c.cut)));
    if (c.websocket) {
      EXPECT_TRUE(client.read_head().starts_with("HTTP/1.1 101 "));
      client.close();
    } else {
      EXPECT_EQ(client.read_to_end(), pong);
    }
  }
}

TEST_F(ServerTest, RoutesCommandsAndRefusesWhatThisBuildLacks) {
  const std::uint16_t port = start();
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string_view answer;
  };
  const Case cases[] = {
      {"/command", R"({"cmd":"system.ping"})", 200, R"({"ok":true,"result":{"pong":true}})"},
      {"/command?window=w1&x", R"({"cmd":"system.ping"})", 200, R"({"ok":true,"result":{"pong":true}})"},
      {"/command", R"({"cmd":"nope"})", 200,
       R"({"ok":false,"error":{"code":"unknown_command","message":"no command nope"}})"},
      // Without "args" the command gets an empty object; a null given stays null.
      {"/command", R"({"cmd":"echo"})", 200, R"({"ok":true,"result":{}})"},
      {"/command", R"({"cmd":"echo","args":null})", 200, R"({"ok":true,"result":null})"},
      {"/command", R"({"cmd":"echo","args":[1,"a"],"id":"ignored"})", 200, R"({"ok":true,"result":[1,"a"]})"},
      // A host that keeps no MCP server has no MCP route.
      {"/mcp/leafsmith", "{}", 404, R"({"error":"no route /mcp/leafsmith"})"},
      {"/mcp/leafsmith/agent", "", 404, R"({"error":"no route /mcp/leafsmith/agent"})"},
      // A host without the package host's environment runs no package.
      {"/hooks/notes?window=w1", "{}", 200, R"({"delivered":false,"reason":"not running"})"},
      {"/hooks/", "{}", 404, R"({"error":"no route /hooks/"})"},
      {"/hooks/a/b", "{}", 404, R"({"error":"no route /hooks/a/b"})"},
      {"/mcp/a/b/c", "{}", 404, R"({"error":"no route /mcp/a/b/c"})"},
      {"/elsewhere", "{}", 404, R"({"error":"no route /elsewhere"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    EXPECT_EQ(round_trip(port, request("POST", c.target, c.body)), answer(c.status, c.answer));
  }
}

// When every connection is busy, one more is answered 503 at once and closed; once the busy ones
// end, new ones are served again.
TEST_F(ServerTest, RefusesConnectionsBeyondTheCap) {
  const std::uint16_t port = start(Limits{.max_connections = 2});
  std::vector<orvex_testing::PortConnection> busy;
  for (int i = 0; i < 2; ++i) busy.push_back(occupy(port, Occupant::busy_request));
  const std::string ping = request("POST", "/command", R"({"cmd":"system.ping"})");
  const std::string refused = round_trip(port, ping);
  EXPECT_EQ(refused, answer(503, R"({"error":"too many connections; try again shortly"})"));
  EXPECT_TRUE(refused.starts_with("HTTP/1.1 503 Service Unavailable\r\n"));

  release_waiting();
  for (auto& connection : busy) EXPECT_EQ(connection.read_to_end(), answer(200, R"({"ok":true,"result":"waited"})"));
  const std::string served = answer(200, R"({"ok":true,"result":{"pong":true}})");
  EXPECT_TRUE(orvex_testing::eventually([&] { return round_trip(port, ping) == served; }));
}

// At the cap a new connection is served in place of the oldest one without a request in flight
// that has had its grace, which is closed; the busy ones are left alone, and only when every
// connection is busy is the new one refused. While the oldest is within its grace the new one is
// served beside it, beyond the cap, until that room is full too.
TEST_F(ServerTest, AtTheCapTheOldestConnectionWithoutARequestMakesRoom) {
  using enum Occupant;
  struct Case {
    std::string_view name;
    std::vector<Occupant> occupants;  // in the order they connect
    std::size_t aged;                 // the first ones, connected before the grace passes
    std::optional<std::size_t> closed;  // the one closed for the ping
    bool refused = false;
  };
  const Case cases[] = {
      {"idle ones", {idle, idle, idle, idle}, 4, 0},
      {"half heads and idle ones", {busy_request, partial_head, idle, partial_head}, 4, 1},
      {"a half upgrade", {busy_request, ws_channel, busy_request, partial_upgrade}, 4, 3},
      {"an idle one behind busy ones", {busy_request, busy_request, busy_request, idle}, 4, 3},
      {"busy requests", {busy_request, busy_request, busy_request, busy_request}, 4, std::nullopt, true},
      {"busy requests and a channel", {busy_request, ws_channel, busy_request, busy_request}, 4, std::nullopt, true},
      {"idle ones within their grace", {idle, idle, idle, idle}, 0, std::nullopt},
      {"newcomers behind an aged one", {idle, idle, idle, idle}, 1, 0},
      {"a newcomer behind busy ones", {busy_request, busy_request, busy_request, idle}, 3, std::nullopt},
      {"the room beyond the cap full", {idle, idle, idle, idle, idle, idle}, 0, 0},
  };
  const std::string ping = request("POST", "/command", R"({"cmd":"system.ping"})");
  const std::string unauthorised = request("POST", "/command", R"({"cmd":"system.ping"})", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto clock = std::make_shared<orvex_clock::ManualClock>();
    const std::uint16_t port =
        start(Limits{.max_connections = 4, .connection_grace = 1s, .grace_room = 2}, clock);
    std::vector<orvex_testing::PortConnection> held;
    for (std::size_t i = 0; i <= c.occupants.size(); ++i) {
      if (i == c.aged) {
        // Every connection so far has been seated before the clock moves: the accept loop takes
        // them in turn, and it has taken one made after them once that is answered (refused for
        // its missing token, or for the cap). That one gives its seat back only a moment after its
        // answer, so it asks without the token: until then it is the newest reclaimable
        // connection, never busy and never taken before the ones it was made after. With none so
        // far there is nothing to wait for.
        if (i > 0) EXPECT_NE(orvex_testing::http_exchange(port, unauthorised), "");
        clock->advance(1s);
      }
      if (i < c.occupants.size()) held.push_back(occupy(port, c.occupants[i]));
    }

    const std::string got = orvex_testing::http_exchange(port, ping);
    if (c.refused) {
      EXPECT_EQ(got, answer(503, R"({"error":"too many connections; try again shortly"})"));
    } else {
      EXPECT_EQ(got, answer(200, R"({"ok":true,"result":{"pong":true}})"));
    }
    if (c.closed) EXPECT_TRUE(orvex_testing::eventually([&] { return held[*c.closed].closed_by_peer(); }));
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i != c.closed) EXPECT_FALSE(held[i].closed_by_peer()) << i;
    }
    // The busy requests are still answered.
    release_waiting();
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (c.occupants[i] == busy_request) {
        EXPECT_EQ(held[i].read_to_end(), answer(200, R"({"ok":true,"result":"waited"})")) << i;
      }
    }
  }
}

// A token holder that connects and writes its request only a while later is not closed for a
// crowd without the token that reconnects as fast as the server closes it: however often the
// crowd comes back while it waits, the newcomer keeps its place through its grace, and is
// answered.
TEST_F(ServerTest, ASlowTokenHolderOutlastsAReconnectingCrowd) {
  const auto clock = std::make_shared<orvex_clock::ManualClock>();
  Limits limits{.max_connections = 4, .connection_grace = 1s, .grace_room = 64};
  limits.read.head_timeout = 60s;  // the crowd is closed only to make room
  const std::uint16_t port = start(limits, clock);
  const std::string ping = request("POST", "/command", R"({"cmd":"system.ping"})");
  const std::string pong = answer(200, R"({"ok":true,"result":{"pong":true}})");
  constexpr std::size_t kCrowd = 16;
  ::testing::internal::CaptureStderr();
  {
    orvex_testing::Crowd crowd(port, {.idle = kCrowd / 2,
                                      .dripping = kCrowd / 2,
                                      .drip = request("POST", "/command", R"({"cmd":"system.ping"})", std::nullopt),
                                      .reopen_at_once = true});
    // The crowd is seated (beyond the cap, within its grace) once a ping after it is answered;
    // then its grace passes.
    EXPECT_EQ(orvex_testing::http_exchange(port, ping), pong);
    clock->advance(2s);

    // The slow client connects; the crowd it displaces comes back at once and displaces the rest
    // of the crowd in turn, each time the oldest: with a cap of 4 that would have reached the
    // slow one long before.
    const std::size_t before = crowd.reopened();
    orvex_testing::PortConnection slow(port);
    EXPECT_TRUE(orvex_testing::eventually([&] { return crowd.reopened() >= before + kCrowd; }))
        << crowd.reopened() - before;
    ASSERT_TRUE(slow.send(ping));
    EXPECT_EQ(slow.read_to_end(), pong);
    // And prompt token holders are served beside the crowd throughout.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(orvex_testing::http_exchange(port, ping), pong) << i;
  }
  (void)::testing::internal::GetCapturedStderr();
}

// Hostile local clients without the token, as many as they like, never keep a ping from being
// answered: whatever they hold at the cap is taken back for it, though they come back each time
// they are closed.
TEST_F(ServerTest, HostileClientsLeaveThePortServing) {
  const std::string ping_body = R"({"cmd":"system.ping"})";
  struct Case {
    std::string_view name;
    orvex_testing::Crowd::Shape shape;
  };
  const Case cases[] = {
      {"idle connections", {.idle = 16}},
      {"heads a byte a second", {.dripping = 16, .drip = request("POST", "/command", ping_body)}},
      {"heads that stop half way", {.idle = 16, .opening = "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\n"}},
      {"upgrades a byte a second", {.dripping = 16, .drip = orvex_testing::websocket_upgrade("/?token=" + kToken)}},
      {"bodies without the token",
       {.idle = 16, .opening = "POST /mcp/leafsmith HTTP/1.1\r\nContent-Length: 40000000\r\n\r\n{"}},
      {"a mixed crowd", {.idle = 8, .dripping = 8, .opening = "P", .drip = "OST /command HTTP/1.1\r\n"}},
  };
  const std::string pong = answer(200, R"({"ok":true,"result":{"pong":true}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = start(Limits{.max_connections = 4});
    ::testing::internal::CaptureStderr();
    {
      orvex_testing::Crowd crowd(port, c.shape);
      for (int i = 0; i < 20; ++i) EXPECT_EQ(orvex_testing::http_exchange(port, request("POST", "/command", ping_body)), pong) << i;
    }
    (void)::testing::internal::GetCapturedStderr();
  }
}

// Who may open a WebSocket, and which channel it gets: only "token=" with the whole command token
// in the query opens it; "channel=audio" exactly asks for the audio channel.
TEST_F(ServerTest, WebSocketHandshakeChecksTheQuery) {
  const std::uint16_t port = start();
  enum class Outcome { refused, events, audio };
  struct Case {
    std::string target;
    std::optional<std::string> authorization;
    Outcome outcome;
  };
  const Case cases[] = {
      {"/?token=" + kToken, std::nullopt, Outcome::events},
      {"/?a=1&token=" + kToken + "&b", std::nullopt, Outcome::events},
      {"/", std::nullopt, Outcome::refused},
      {"/?token=", std::nullopt, Outcome::refused},
      {"/?token=wrong", std::nullopt, Outcome::refused},
      {"/?token=" + kToken + "x", std::nullopt, Outcome::refused},
      {"/?xtoken=" + kToken, std::nullopt, Outcome::refused},
      {"/", "Bearer " + kToken, Outcome::refused},
      {"/?token=" + kToken + "&channel=audio", std::nullopt, Outcome::audio},
      {"/?channel=audio&token=" + kToken, std::nullopt, Outcome::audio},
      {"/?token=" + kToken + "&channel=Audio", std::nullopt, Outcome::events},
      {"/?token=" + kToken + "&channel=audiox", std::nullopt, Outcome::events},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    WsClient client;
    ::testing::internal::CaptureStderr();
    const error_code ec = client.open(port, c.target, c.authorization);
    const std::string log = ::testing::internal::GetCapturedStderr();
    switch (c.outcome) {
      case Outcome::refused:
        EXPECT_EQ(ec, websocket::error::upgrade_declined) << ec.message();
        EXPECT_EQ(client.response().result_int(), 401);
        EXPECT_EQ(client.response().body(), "invalid token");
        EXPECT_EQ(log, "[orvex-desktop] ws connection ended: the upgrade was refused: invalid token\n");
        break;
      case Outcome::events:
        ASSERT_FALSE(ec) << ec.message();
        client.send(R"({"id":"1","cmd":"system.ping"})");
        EXPECT_EQ(client.answer_to("1"), R"({"id":"1","ok":true,"result":{"pong":true}})");
        break;
      case Outcome::audio: {
        ASSERT_FALSE(ec) << ec.message();
        const auto got = client.read();
        ASSERT_FALSE(got.has_value()) << *got;
        EXPECT_EQ(got.error(), websocket::error::closed);
        EXPECT_EQ(client.reason().reason, "this host has no voice-call audio bridge");
        break;
      }
    }
  }
}

// The audio channel over a host's voice-call audio bridge: microphone bytes to the call's sink
// (dropped without one), route messages to its route sink, other texts to the page report, the
// call's speaker frames to every page; a page that goes releases the route; a message over 1 MiB
// ends that connection only.
class AudioChannelTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    host_->put_state(bridge_);
  }
  std::shared_ptr<orvex_voice_call::audio_bridge::AudioBridge> bridge_ =
      std::make_shared<orvex_voice_call::audio_bridge::AudioBridge>();
  // Detaches the test's sinks before what they hold goes (a page's end calls the route sink).
  struct Detach {
    std::shared_ptr<orvex_voice_call::audio_bridge::AudioBridge> bridge;
    ~Detach() { bridge->detach_mic(); }
  };
};

std::string floats(std::initializer_list<float> samples) {
  std::string bytes(samples.size() * 4, '\0');
  std::memcpy(bytes.data(), std::data(samples), bytes.size());
  return bytes;
}

TEST_F(AudioChannelTest, MicrophoneBytesAndRouteMessagesReachTheCall) {
  std::mutex mu;
  std::vector<std::string> reports;
  const std::uint16_t port = start({}, nullptr, [&](std::string_view text) {
    std::lock_guard lock(mu);
    reports.emplace_back(text);
  });
  WsClient page;
  ASSERT_FALSE(page.open(port, orvex_testing::audio_target(kToken)));
  page.send_binary(floats({1.0F}));  // no call listens: dropped
  page.send("after the drop");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(mu);
    return reports.size() == 1;
  }));
  std::vector<float> heard;
  std::vector<bool> holds;
  const Detach detach{bridge_};
  bridge_->attach_mic([&](std::span<const float> samples) {
    std::lock_guard lock(mu);
    heard.insert(heard.end(), samples.begin(), samples.end());
  });
  bridge_->attach_route([&](bool hold) {
    std::lock_guard lock(mu);
    holds.push_back(hold);
  });
  page.send_binary(floats({0.5F, -0.5F}) + "x");
  page.send(R"({"wmRoute":1,"hold":true,"why":"bluetooth"})");
  page.send(R"({"wmPlayback":1,"underruns":0})");
  page.send(R"({"wmRoute":"1","hold":true})");
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(mu);
    return reports.size() == 3;
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(heard, (std::vector<float>{0.5F, -0.5F}));
  EXPECT_EQ(holds, std::vector<bool>{true});
  EXPECT_EQ(reports, (std::vector<std::string>{"after the drop", R"({"wmPlayback":1,"underruns":0})",
                                               R"({"wmRoute":"1","hold":true})"}));
}

TEST_F(AudioChannelTest, SpeakerFramesReachEveryPageAndAPageThatGoesReleasesTheRoute) {
  const std::uint16_t port = start();
  WsClient first;
  WsClient second;
  ASSERT_FALSE(first.open(port, orvex_testing::audio_target(kToken)));
  ASSERT_FALSE(second.open(port, orvex_testing::audio_target(kToken)));
  ASSERT_TRUE(orvex_testing::eventually([&] { return bridge_->pages() == 2; }));
  std::mutex mu;
  std::vector<bool> holds;
  const Detach detach{bridge_};
  bridge_->attach_route([&](bool hold) {
    std::lock_guard lock(mu);
    holds.push_back(hold);
  });
  auto transport = orvex_voice_call::audio::webview::WebviewTransport::start(bridge_);
  std::vector<float> reply(9'600, 0.25F);
  transport->play(reply);
  for (WsClient* page : {&first, &second}) {
    for (bool audible = false; !audible;) {
      const auto frame = page->read_binary();
      ASSERT_TRUE(frame.has_value()) << frame.error().message();
      ASSERT_EQ(frame->size(), 3840u);
      float last = 0;
      std::memcpy(&last, frame->data() + 3836, 4);
      audible = last == 0.25F;
    }
  }
  first.send(R"({"wmRoute":1,"hold":true,"why":"x"})");
  first.close();
  ASSERT_TRUE(orvex_testing::eventually([&] {
    std::lock_guard lock(mu);
    return holds == std::vector<bool>{true, false};
  }));
  // The other page still gets frames.
  EXPECT_TRUE(second.read_binary().has_value());
}

TEST_F(AudioChannelTest, AMessageOverOneMebibyteEndsThatConnectionOnly) {
  const std::uint16_t port = start();
  std::atomic<std::size_t> heard{0};
  const Detach detach{bridge_};
  bridge_->attach_mic([&](std::span<const float> samples) { heard += samples.size(); });
  WsClient big;
  WsClient other;
  ASSERT_FALSE(big.open(port, orvex_testing::audio_target(kToken)));
  ASSERT_FALSE(other.open(port, orvex_testing::audio_target(kToken)));
  ::testing::internal::CaptureStderr();
  (void)big.send_binary(std::string(2 << 20, '\0'));  // may fail part-way: the server ends it
  const auto ended = big.read();
  EXPECT_FALSE(ended.has_value());
  other.send_binary(std::string(1 << 20, '\0'));  // exactly the cap is taken
  EXPECT_TRUE(orvex_testing::eventually([&] { return heard.load() == (1u << 20) / 4; }));
  other.close();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");  // the audio channel ends without a log line
}

// Before its token is checked an upgrade request is read no further than an HTTP request's head
// may be: a longer head, or one that declares or sends a body, ends the connection without an
// answer and the body unread; a long head within that bound is still upgraded.
TEST_F(ServerTest, WebSocketUpgradeIsReadWithinTheHeadLimit) {
  const std::uint16_t port = start();
  // An upgrade request with the header lines added before its blank line, then the bytes after.
  const auto upgrade = [](std::string_view target, std::string_view lines, std::string_view after = {}) {
    std::string bytes = orvex_testing::websocket_upgrade(target);
    bytes.insert(bytes.size() - 2, lines);
    return bytes + std::string(after);
  };
  const std::string with_token = "/?token=" + kToken;
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string_view ended;  // the log line's error; empty when the upgrade is answered 101
  };
  const Case cases[] = {
      {"a long head", upgrade(with_token, "X-Pad: " + std::string(12'000, 'a') + "\r\n"), ""},
      {"a head longer than an HTTP head may be", upgrade("/", "X-Pad: " + std::string(20'000, 'a') + "\r\n"),
       "header limit exceeded"},
      {"a body of a mebibyte without the token",
       upgrade("/", "Content-Length: 1048576\r\n", std::string(1 << 20, 'b')), "body limit exceeded"},
      {"a body with the token", upgrade(with_token, "Content-Length: 5\r\n", "hello"), "body limit exceeded"},
      {"a chunked body", upgrade("/", "Transfer-Encoding: chunked\r\n", "5\r\nhello\r\n0\r\n\r\n"),
       "body limit exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    orvex_testing::PortConnection client(port);
    (void)client.send(c.bytes);  // the server may close before it has all
    if (c.ended.empty()) {
      EXPECT_TRUE(client.read_head().starts_with("HTTP/1.1 101 "));
      client.close();
    } else {
      EXPECT_EQ(client.read_to_end(), "");
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, c.ended.empty() ? "" : "[orvex-desktop] ws connection ended: " + std::string(c.ended) + "\n");
  }
}

// Requests are answered under their ids; a text that is not a request is answered at once with
// "invalid_request" and the id "".
TEST_F(ServerTest, WebSocketAnswersRequests) {
  const std::uint16_t port = start();
  WsClient client;
  ASSERT_FALSE(client.open(port, "/?token=" + kToken));
  const auto invalid = [](std::string_view text) {
    return orvex_json::to_json(orvex_desktop_protocol::ws::WsResponse::invalid_request(
        orvex_json::from_text<orvex_desktop_protocol::ws::WsRequest>(text).error().to_string()));
  };
  struct Case {
    std::string sent;
    std::string answer;
  };
  const Case cases[] = {
      {R"({"id":"1","cmd":"system.ping"})", R"({"id":"1","ok":true,"result":{"pong":true}})"},
      {R"({"id":"2","cmd":"nope"})", R"({"id":"2","ok":false,"error":{"code":"unknown_command","message":"no command nope"}})"},
      // Without "args" a WebSocket command gets an empty object, as over HTTP.
      {R"({"id":"3","cmd":"echo"})", R"({"id":"3","ok":true,"result":{}})"},
      {R"({"id":"4","cmd":"echo","args":{"a":1},"extra":true})", R"({"id":"4","ok":true,"result":{"a":1}})"},
      {R"({"cmd":"system.ping"})", invalid(R"({"cmd":"system.ping"})")},
      {R"({"id":5,"cmd":"system.ping"})", invalid(R"({"id":5,"cmd":"system.ping"})")},
      {"not json", invalid("not json")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    client.send(c.sent);
    EXPECT_EQ(client.read().value_or("read failed"), c.answer);
  }
  EXPECT_TRUE(invalid("not json").starts_with(R"({"id":"","ok":false,"error":{"code":"invalid_request",)"));

  // A binary message is no request of this channel: the server closes it with 1003, and the next
  // connection is served.
  client.send_binary("\x01\x02");
  const auto after_binary = client.read();
  ASSERT_FALSE(after_binary.has_value());
  EXPECT_EQ(after_binary.error(), websocket::error::closed);
  EXPECT_EQ(client.reason().code, websocket::close_code::unknown_data);
  WsClient next;
  ASSERT_FALSE(next.open(port, "/?token=" + kToken));
  next.send(R"({"id":"6","cmd":"system.ping"})");
  EXPECT_EQ(next.read().value_or("read failed"), R"({"id":"6","ok":true,"result":{"pong":true}})");
}

// A command of exactly `size` bytes whose padding the command ignores, over HTTP or WebSocket.
std::string padded_ping(std::size_t size, std::string_view id = "") {
  const std::string head = id.empty() ? std::string(R"({"cmd":"system.ping","args":{"pad":")")
                                      : R"({"id":")" + std::string(id) + R"(","cmd":"system.ping","args":{"pad":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// One bound for a command over either transport: a command of exactly the bound is carried out,
// one byte more is refused over HTTP and ends the WebSocket connection (the next one is served).
TEST_F(ServerTest, ACommandUpToTheOneBoundIsTakenOverHttpAndWebSocket) {
  const std::uint16_t port = start();
  const std::size_t bound = http::kCommandBodyLimit;
  EXPECT_EQ(round_trip(port, request("POST", "/command", padded_ping(bound))),
            answer(200, R"({"ok":true,"result":{"pong":true}})"));
  EXPECT_EQ(round_trip(port, request("POST", "/command", padded_ping(bound + 1))),
            answer(413, R"j({"error":"body is too large (8388609 bytes; the limit is 8388608)"})j"));

  WsClient at;
  ASSERT_FALSE(at.open(port, "/?token=" + kToken));
  at.send(padded_ping(bound, "1"));
  EXPECT_EQ(at.read().value_or("read failed"), R"({"id":"1","ok":true,"result":{"pong":true}})");
  WsClient over;
  ASSERT_FALSE(over.open(port, "/?token=" + kToken));
  (void)over.send(padded_ping(bound + 1, "2"));  // may fail part-way: the server ends it
  EXPECT_FALSE(over.read().has_value());
  at.send(R"({"id":"3","cmd":"system.ping"})");
  EXPECT_EQ(at.read().value_or("read failed"), R"({"id":"3","ok":true,"result":{"pong":true}})");
}

// A WebSocket message that goes past the bound of a small one waits for its turn before more of
// it is read than its frames within the bound and the first byte of the frame that goes past it:
// one whose frame's head declares more has one byte read, one whose fragments add up past it the
// fragments before; a message up to the bound, in one frame or many, waits for none. Once its
// large messages are answered a connection keeps none of the room they took.
TEST_F(ServerTest, WebSocketMessagesPastTheBoundWaitForTheirTurnUnread) {
  orvex_engine::Channel<std::size_t> waited(64);
  const std::uint16_t port = start({}, nullptr, {}, [&](std::size_t read) { (void)waited.try_send(read); });
  // The message in frames of these sizes, the last one taking the rest.
  const auto framed = [](std::string_view message, std::vector<std::size_t> sizes) {
    std::string out;
    for (const std::size_t size : sizes) {
      out += orvex_testing::websocket_frame_head(out.empty() ? 0x1 : 0x0, size, false);
      out += message.substr(0, size);
      message.remove_prefix(size);
    }
    out += orvex_testing::websocket_frame_head(out.empty() ? 0x1 : 0x0, message.size());
    out += message;
    return out;
  };
  const std::size_t bound = http::kInlineBodyBytes;
  struct Case {
    std::string_view name;
    std::size_t size;
    std::vector<std::size_t> fragments;  // the sizes of the frames before the last
    std::optional<std::size_t> read;     // what had been read of it when it waited; none: it did not
  };
  const Case cases[] = {
      {"one frame of 1 MiB", 1 << 20, {}, 1},
      {"one frame a byte past the bound", bound + 1, {}, 1},
      {"one frame of the bound", bound, {}, std::nullopt},
      {"fragments of the bound", bound, {20'000, 20'000, 20'000}, std::nullopt},
      {"two fragments within it and a third past it", 1 << 20, {40'000, 20'000, 40'000}, 60'001},
      {"a first fragment past it", 1 << 20, {70'000}, 1},
      {"fragments of a hundred bytes", 200'000, std::vector<std::size_t>(1'000, 100), bound - bound % 100 + 1},
      {"a final fragment past it", 200'000, {30'000}, 30'001},
  };
  WsClient client;
  ASSERT_FALSE(client.open(port, "/?token=" + kToken));
  int id = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::to_string(++id);
    ASSERT_FALSE(client.send_raw(framed(padded_ping(c.size, name), c.fragments)));
    EXPECT_EQ(client.read().value_or("read failed"), R"({"id":")" + name + R"(","ok":true,"result":{"pong":true}})");
    EXPECT_EQ(waited.try_recv(), c.read);
  }

  // Each of many connections sends a message of a mebibyte and is answered: what they hold
  // afterwards is far from a mebibyte each.
  if (!orvex_testing::kGlibcAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  constexpr std::size_t kSenders = 16;
  std::vector<WsClient> senders(kSenders);
  for (WsClient& sender : senders) {
    ASSERT_FALSE(sender.open(port, "/?token=" + kToken));
    sender.send(R"({"id":"0","cmd":"system.ping"})");
    ASSERT_EQ(sender.read().value_or("read failed"), R"({"id":"0","ok":true,"result":{"pong":true}})");
  }
  const std::size_t allocated = orvex_testing::allocated_bytes();
  for (WsClient& sender : senders) ASSERT_FALSE(sender.send_raw(framed(padded_ping(1 << 20, "1"), {})));
  for (WsClient& sender : senders) {
    EXPECT_EQ(sender.read().value_or("read failed"), R"({"id":"1","ok":true,"result":{"pong":true}})");
  }
  const std::size_t after = orvex_testing::allocated_bytes();
  EXPECT_LT(after, allocated + kSenders * (1 << 20) / 4) << after - allocated;
}

// A body larger than the port reads on its workers is read elsewhere, and answered as the same
// body read there would be: each shape small and past the inline bound, over HTTP and, for a
// command, over WebSocket. Then more large bodies at once than are read side by side, with a small
// ping among them: every one is answered.
TEST_F(ServerTest, LargeBodiesAreAnsweredAsSmallOnes) {
  const std::uint16_t port = start();
  // The body of a shape at least `size` bytes long (white space or more values fill it).
  const auto zeros = [](std::string_view head, std::size_t size, std::string_view tail) {
    std::string text = std::string(head) + "0";
    while (text.size() + tail.size() < size) text += ",0";
    return text + std::string(tail);
  };
  const auto spaced = [](std::string_view head, std::size_t size, std::string_view tail) {
    return std::string(head) + std::string(size > head.size() + tail.size() ? size - head.size() - tail.size() : 0, ' ') +
           std::string(tail);
  };
  const auto not_json = [](const std::string& text) { return orvex_json::read(text).error().to_string(); };
  struct Shape {
    std::string_view name;
    std::string target;
    std::function<std::string(std::size_t)> body;
    std::function<std::pair<int, std::string>(const std::string&)> answer;  // status and body for a body
    bool command;  // also sent over WebSocket
  };
  const Shape shapes[] = {
      {"a command", "/command", [&](std::size_t n) { return spaced(R"({"cmd":"system.ping")", n, "}"); },
       [](const std::string&) { return std::pair{200, std::string(R"({"ok":true,"result":{"pong":true}})")}; }, true},
      {"a command's many values", "/command", [&](std::size_t n) { return zeros(R"({"cmd":"echo","args":[)", n, "]}"); },
       [](const std::string& body) {
         return std::pair{200, json(Object{{"ok", true}, {"result", *orvex_json::read(body)->find("args")}})};
       },
       true},
      {"many values and no cmd", "/command", [&](std::size_t n) { return zeros("[", n, "]"); },
       [](const std::string&) { return std::pair{400, std::string(R"({"ok":false,"error":"no cmd"})")}; }, false},
      {"not JSON", "/command", [&](std::size_t n) { return spaced(R"({"cmd":)", n, ""); },
       [&](const std::string& body) { return std::pair{400, json(Object{{"error", "body must be JSON: " + not_json(body)}})}; },
       false},
      {"an MCP body not JSON", "/mcp/leafsmith", [&](std::size_t n) { return spaced("{", n, ""); },
       [&](const std::string& body) {
         return std::pair{400, json(http::rpc_error(std::nullopt, "the request body is not JSON: " + not_json(body),
                                                    Object{{"code", "invalid_json"}}))};
       },
       false},
  };
  WsClient ws;
  ASSERT_FALSE(ws.open(port, "/?token=" + kToken));
  int id = 0;
  for (const Shape& shape : shapes) {
    for (const std::size_t size : {std::size_t{0}, http::kInlineBodyBytes + 1, 4 * http::kInlineBodyBytes}) {
      SCOPED_TRACE(std::string(shape.name) + " of " + std::to_string(size) + " bytes");
      const std::string body = shape.body(size);
      ASSERT_GE(body.size(), size);
      const auto [status, expected] = shape.answer(body);
      EXPECT_EQ(round_trip(port, request("POST", shape.target, body)), answer(status, expected));
      if (!shape.command) continue;
      ws.send(R"({"id":")" + std::to_string(++id) + "\"," + body.substr(1));
      Value reply = *orvex_json::read(expected);
      Object wanted{{"id", std::to_string(id)}};
      for (const auto& [key, value] : reply.as_object()) wanted.push_back(key, value);
      EXPECT_EQ(ws.read().value_or("read failed"), json(Value(std::move(wanted))));
    }
  }

  const std::string large = zeros(R"({"cmd":"echo","args":[)", 2 * http::kInlineBodyBytes, "]}");
  const std::string echoed = answer(200, json(Object{{"ok", true}, {"result", *orvex_json::read(large)->find("args")}}));
  std::vector<orvex_testing::PortConnection> senders;
  for (std::size_t i = 0; i < 3 * http::kLargeBodiesAtOnce; ++i) {
    senders.emplace_back(port);
    ASSERT_TRUE(senders.back().send(request("POST", "/command", large)));
  }
  EXPECT_EQ(round_trip(port, request("POST", "/command", R"({"cmd":"system.ping"})")),
            answer(200, R"({"ok":true,"result":{"pong":true}})"));
  for (auto& sender : senders) EXPECT_EQ(sender.read_to_end(), echoed);
}

// While every turn for large bodies is taken by a body still on its way, what needs no turn is
// answered: a small command, the head of a large body without the token (refused before any of
// its body is read) and a body declared past the budget. A large body waits its turn, and every
// one is answered once the slow ones have arrived.
TEST_F(ServerTest, LargeBodiesWaitingTheirTurnHoldUpNothingElse) {
  const std::uint16_t port = start();
  std::string large = R"({"cmd":"echo","args":[0)";
  while (large.size() < 2 * http::kInlineBodyBytes) large += ",0";
  large += "]}";
  const std::string echoed = answer(200, json(Object{{"ok", true}, {"result", *orvex_json::read(large)->find("args")}}));
  const std::string sent = request("POST", "/command", large);
  const std::size_t half = sent.size() / 2;

  std::vector<orvex_testing::PortConnection> slow;
  for (std::size_t i = 0; i < http::kLargeBodiesAtOnce; ++i) {
    slow.emplace_back(port);
    ASSERT_TRUE(slow.back().send(std::string_view(sent).substr(0, half)));
  }
  struct Case {
    std::string_view name;
    std::string bytes;
    std::string expected;
  };
  const std::uint64_t past = http::kCommandBodyLimit + 1;
  const http::Answer too_large = http::too_large_answer("/command", http::kCommandBodyLimit, past, std::nullopt);
  const Case cases[] = {
      {"a small command", request("POST", "/command", R"({"cmd":"system.ping"})"),
       answer(200, R"({"ok":true,"result":{"pong":true}})")},
      {"a large body without the token",
       "POST /command HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n",
       answer(401, R"({"error":"invalid token"})")},
      {"a body past the budget", head_only("/command", past), http::answer_bytes(too_large.status, too_large.body)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(round_trip(port, c.bytes, /*close_send=*/true), c.expected);
  }

  orvex_testing::PortConnection waiting(port);
  ASSERT_TRUE(waiting.send(sent));
  for (auto& sender : slow) ASSERT_TRUE(sender.send(std::string_view(sent).substr(half)));
  for (auto& sender : slow) EXPECT_EQ(sender.read_to_end(), echoed);
  EXPECT_EQ(waiting.read_to_end(), echoed);
}

// The bytes of a server's close frame with that code and reason, as a client reads them.
std::string server_close_frame(websocket::close_code code, std::string_view reason) {
  const auto number = static_cast<std::uint16_t>(code);
  return std::string{'\x88', static_cast<char>(2 + reason.size()), static_cast<char>(number >> 8),
                     static_cast<char>(number & 0xFF)} +
         std::string(reason);
}

// A large body's read is bounded from its turn: a sender that stalls with the permit, or sends
// far less than it declares, loses it once its time is up (answered 408, in the JSON-RPC form on
// an MCP route; a WebSocket message closed with 1008, its frame cut off), and the large body
// waiting behind it is read and answered. The time is given from the turn, never from the head,
// so the body that waited behind the stalled one has all of its own; and it grows with the bytes
// that arrive, never with the bytes declared.
TEST_F(ServerTest, ASlowLargeBodyLosesItsTurnToTheNext) {
  // Past the inline bound, and small enough to lie whole in the socket's buffers while it waits.
  std::string large = R"({"cmd":"echo","args":[0)";
  while (large.size() < http::kInlineBodyBytes + 4096) large += ",0";
  large += "]}";
  const std::string echoed = answer(200, json(Object{{"ok", true}, {"result", *orvex_json::read(large)->find("args")}}));
  // No time beyond what the bytes take at the least rate, and a rate that makes that nothing for
  // the bodies here: the stalled sender's turn ends at once, wherever it is. The path's own
  // budget is far away: a turn bounded by it alone would hold every other body.
  Limits at_once;
  at_once.read.turn_timeout = 0ms;
  at_once.read.least_rate = std::uint64_t{1} << 40;
  at_once.read.body_timeout = 600s;
  at_once.read.whole_timeout = 600s;
  // A second from the turn and 64 KiB a second: a body that declares 40 MiB and sends 1 KiB has
  // a second and a little more, where its declared bytes would give it its budget.
  Limits least_rate = at_once;
  least_rate.read.turn_timeout = 1s;
  least_rate.read.least_rate = 65'536;
  const auto mcp_late = [](int seconds) {
    return answer(408, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"the request did not )"
                       R"(finish arriving within )" +
                           std::to_string(seconds) + R"(s; send a smaller request","data":{"code":"timeout"}}})");
  };
  const std::size_t part = http::kInlineBodyBytes + 2048;  // of a WebSocket message, past the bound
  const std::string ws_part = orvex_testing::websocket_frame_head(0x1, 2 * http::kInlineBodyBytes) +
                              std::string(part, ' ');
  struct Case {
    std::string_view name;
    const Limits& limits;
    std::string stalled;  // what the stalled sender sends; a WebSocket upgrade first when `ws`
    bool ws;
    std::string answer;  // what it reads after (the upgrade's answer)
  };
  const std::string command = request("POST", "/command", large);
  const std::string mcp = request("POST", "/mcp/claude", large);
  const Case cases[] = {
      {"a command stalled half way", at_once, command.substr(0, command.size() / 2), false,
       answer(408, R"({"error":"the request did not finish arriving"})")},
      {"an MCP message stalled half way", at_once, mcp.substr(0, mcp.size() / 2), false,
       mcp_late(1)},
      {"a WebSocket message stalled past the bound", at_once, ws_part, true,
       server_close_frame(websocket::close_code::policy_error, "the message did not finish arriving within 1ms")},
      {"an MCP message of 40 MiB that sends 1 KiB", least_rate, head_only("/mcp/claude", 40 << 20) + std::string(1024, ' '),
       false, mcp_late(2)},
      {"a WebSocket message of 4 MiB that stops past the bound", least_rate,
       orvex_testing::websocket_frame_head(0x1, 4 << 20) + std::string(part, ' '), true,
       server_close_frame(websocket::close_code::policy_error,
                          "the message did not finish arriving within " +
                              orvex_clock::compact_duration(1s + std::chrono::milliseconds((part * 1000 + 65'535) / 65'536)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = start(c.limits);
    orvex_testing::PortConnection slow(port);
    if (c.ws) {
      ASSERT_TRUE(slow.send(orvex_testing::websocket_upgrade("/?token=" + kToken)));
      ASSERT_TRUE(slow.read_head().starts_with("HTTP/1.1 101 "));
    }
    ASSERT_TRUE(slow.send(c.stalled));
    // The next large body is sent whole, so that its turn needs no time beyond its bytes.
    orvex_testing::PortConnection next(port);
    ASSERT_TRUE(next.send(request("POST", "/command", large)));
    EXPECT_EQ(slow.read_to_end(), c.answer);
    EXPECT_EQ(next.read_to_end(), echoed);
  }
}

// Requests whose large bodies wait for their turn take none of the places that small requests
// need: with the permit held and a cap of two connections, more of them wait than the cap, a ping
// is still answered, and only the one past their own bound is refused.
TEST_F(ServerTest, LargeBodiesWaitingTheirTurnTakeNoPlaceOfTheSmallRequests) {
  // No connection is closed to make room here, however slowly the heads are read: only the busy
  // ones can fill the cap.
  Limits limits{.max_connections = 2, .connection_grace = 600s, .large_waiting = 3};
  // Whichever takes the permit keeps it until it is closed, and the heads wait as long as a
  // loaded machine needs to read them all.
  limits.read.turn_timeout = 600s;
  limits.read.body_timeout = 600s;
  limits.read.head_timeout = 600s;
  limits.read.whole_timeout = 600s;
  const std::uint16_t port = start(limits);
  const std::string head = head_only("/command", 2 * http::kInlineBodyBytes);
  // One takes the permit, three wait for their turn and one more is past their bound, whichever
  // comes first: its answer is the event that all the others hold their places.
  std::vector<orvex_testing::PortConnection> large;
  for (std::size_t i = 0; i < limits.large_waiting + 2; ++i) {
    large.emplace_back(port);
    ASSERT_TRUE(large.back().send(head));
  }
  std::vector<pollfd> fds;
  for (auto& connection : large) fds.push_back(pollfd{connection.fd(), POLLIN, 0});
  ASSERT_GE(::poll(fds.data(), fds.size(), -1), 1);
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    EXPECT_EQ(large[i].read_to_end(),
              answer(503, R"({"error":"too many large requests waiting for their turn; try again shortly"})"));
  }
  const std::string served = answer(200, R"({"ok":true,"result":{"pong":true}})");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(round_trip(port, request("POST", "/command", R"({"cmd":"system.ping"})")), served);
  for (auto& connection : large) connection.close();
}

// Requests run side by side: one that waits holds up neither the next request nor its answer.
TEST_F(ServerTest, WebSocketAnswersComeBackAsTheyFinish) {
  const std::uint16_t port = start();
  WsClient client;
  ASSERT_FALSE(client.open(port, "/?token=" + kToken));
  client.send(R"({"id":"a","cmd":"wait"})");
  client.send(R"({"id":"b","cmd":"system.ping"})");
  EXPECT_EQ(client.read().value_or("read failed"), R"({"id":"b","ok":true,"result":{"pong":true}})");
  client.send(R"({"id":"c","cmd":"release"})");
  std::set<std::string> rest{client.read().value_or("read failed"), client.read().value_or("read failed")};
  EXPECT_EQ(rest, (std::set<std::string>{R"({"id":"a","ok":true,"result":"waited"})",
                                         R"({"id":"c","ok":true,"result":"released"})"}));
}

TEST_F(ServerTest, WebSocketPushesBusEvents) {
  const std::uint16_t port = start();
  WsClient client;
  ASSERT_FALSE(client.open(port, "/?token=" + kToken));
  // Once a request is answered the connection is subscribed.
  client.send(R"({"id":"1","cmd":"system.ping"})");
  ASSERT_EQ(client.read().value_or("read failed"), R"({"id":"1","ok":true,"result":{"pong":true}})");
  const orvex_desktop_model::WmEvent event(orvex_desktop_model::events::TerminalOutput{"w1", "hello", 3});
  host_->bus().emit(event);
  EXPECT_EQ(client.read().value_or("read failed"),
            R"({"event":"terminal.output","windowId":"w1","data":"hello","seq":3})");
}

// The connections share one subscription to the bus while any of them is open: one that closes
// leaves the others served, and the last to close gives it up at once, with no event sent to
// find the subscription's task waiting; the next connection subscribes again and gets the events
// emitted after it.
TEST_F(ServerTest, WebSocketSubscriptionEndsWithTheLastConnection) {
  const std::uint16_t port = start();
  auto& bus = host_->bus();
  const std::size_t before = bus.receiver_count();
  // A client whose first request was answered, so that it is subscribed.
  const auto connect = [&](WsClient& client) {
    ASSERT_FALSE(client.open(port, "/?token=" + kToken));
    client.send(R"({"id":"1","cmd":"system.ping"})");
    ASSERT_EQ(client.answer_to("1"), R"({"id":"1","ok":true,"result":{"pong":true}})");
  };
  const auto emit = [&](std::uint64_t seq) {
    host_->bus().emit(orvex_desktop_model::events::TerminalOutput{"w1", "hello", seq});
    return R"({"event":"terminal.output","windowId":"w1","data":"hello","seq":)" + std::to_string(seq) + "}";
  };

  {
    WsClient staying;
    {
      WsClient leaving;
      connect(leaving);
      connect(staying);
      EXPECT_EQ(bus.receiver_count(), before + 1);
      leaving.close();
    }
    const std::string event = emit(1);
    EXPECT_EQ(staying.read().value_or("read failed"), event);
    EXPECT_EQ(bus.receiver_count(), before + 1);
    staying.close();
  }
  EXPECT_TRUE(orvex_testing::eventually([&] { return bus.receiver_count() == before; }));

  WsClient next;
  connect(next);
  EXPECT_EQ(bus.receiver_count(), before + 1);
  const std::string event = emit(2);
  EXPECT_EQ(next.read().value_or("read failed"), event);
}

// The largest send buffer the system grows a TCP socket's to.
std::size_t max_send_buffer() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t low = 0, initial = 0, max = 0;
  in >> low >> initial >> max;
  return max > 0 ? max : std::size_t{4} << 20;
}

// Sends this process's standard error to a file, which can be read while it is written, until
// the end of the scope.
class StderrToFile {
 public:
  StderrToFile() : saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrToFile() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  std::string text() const {
    std::ifstream in(path_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  orvex_testing::TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "stderr";
  int saved_;
};

// A client that stops reading is disconnected once its queue is full, instead of having texts
// buffered for it without end.
TEST_F(ServerTest, WebSocketClientThatStopsReadingIsDisconnected) {
  constexpr std::size_t kQueue = 8;
  const std::uint16_t port = start(Limits{.ws_queue = kQueue});
  WsClient client;
  constexpr int kReceiveBuffer = 64 << 10;  // small, so that the socket's buffers fill soon
  ASSERT_FALSE(client.open(port, "/?token=" + kToken, std::nullopt, kReceiveBuffer));
  client.send(R"({"id":"1","cmd":"system.ping"})");
  ASSERT_EQ(client.read().value_or("read failed"), R"({"id":"1","ok":true,"result":{"pong":true}})");

  // Enough events to fill both sockets' buffers twice over, and the queue.
  const std::string data(64 << 10, 'x');
  const std::size_t events = 2 * (max_send_buffer() + 4 * kReceiveBuffer) / data.size() + 2 * kQueue;
  const std::string why = "[orvex-desktop] ws connection ended: the client stopped reading (8 messages waiting)\n";
  std::string said;
  {
    StderrToFile err;
    for (std::uint64_t seq = 0; seq < events; ++seq) {
      host_->bus().emit(orvex_desktop_model::events::TerminalOutput{"w1", data, seq});
    }
    // Events are forwarded in the background: the client only starts reading once the server has
    // given up on it.
    EXPECT_TRUE(orvex_testing::eventually([&] { return (said = err.text()) == why; })) << said;
  }
  // What was sent before the end can still be read; then the stream ends, well before every
  // event has arrived.
  std::size_t read = 0;
  while (read < events && client.read()) ++read;
  EXPECT_LT(read, events);
}

// A client that asks for large answers and never reads them is disconnected once the texts
// waiting for it pass the queue's bytes (far below its count of texts), or once one of them has
// waited too long to go out, as when it sent its close frame but went on not reading (its close
// is not seen while a write is stuck). Either way what was queued for it is freed.
TEST_F(ServerTest, WebSocketQueueIsBoundedInBytesAndFreedOnClose) {
  constexpr std::size_t kAnswer = 4 << 20;
  constexpr std::size_t kRequests = 40;  // 160 MiB of answers: the default queue takes 64
  struct Case {
    std::string_view name;
    Limits limits;
    bool close_frame;  // sent after the requests, the connection then left open
    std::string_view why;  // what the log line says after "the client stopped reading ("
  };
  const Case cases[] = {
      {"the bytes passed", {}, false, R"(\d+ bytes in \d+ messages waiting\))"},
      {"a close frame, then nothing read", {.ws_queue_bytes = 1 << 30, .ws_send_timeout = 200ms}, true,
       R"(\d+ bytes in \d+ messages waiting, the first for over 200ms\))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = start(c.limits);
    const std::size_t receivers = host_->bus().receiver_count();
    const std::size_t allocated = orvex_testing::allocated_bytes();
    StderrToFile err;
    orvex_testing::PortConnection client(port, 64 << 10);
    client.send(orvex_testing::websocket_upgrade("/?token=" + kToken));
    ASSERT_TRUE(client.read_head().starts_with("HTTP/1.1 101 "));
    for (std::size_t i = 0; i < kRequests; ++i) {
      client.send(orvex_testing::websocket_text_frame(R"({"id":")" + std::to_string(i) +
                                                      R"(","cmd":"blob","args":{"bytes":)" + std::to_string(kAnswer) +
                                                      "}}"));
    }
    if (c.close_frame) client.send(orvex_testing::websocket_close_frame());

    const std::regex line("\\[orvex-desktop\\] ws connection ended: the client stopped reading \\(" +
                          std::string(c.why) + "\n");
    std::string said;
    EXPECT_TRUE(orvex_testing::eventually([&] { return std::regex_match(said = err.text(), line); })) << said;
    // Once what reached the socket is read, the stream ends.
    EXPECT_TRUE(orvex_testing::eventually([&] { return client.closed_by_peer(); }));
    EXPECT_TRUE(orvex_testing::eventually([&] { return host_->bus().receiver_count() == receivers; }));
    if (orvex_testing::kGlibcAllocator) {
      EXPECT_TRUE(
          orvex_testing::eventually([&] { return orvex_testing::allocated_bytes() < allocated + kAnswer * 2; }))
          << (orvex_testing::allocated_bytes() - allocated);
    }
  }
}

// An event waiting for many clients that do not read is held once, shared by their queues, not
// once for each of them.
TEST_F(ServerTest, WebSocketEventsWaitingForManyClientsAreHeldOnce) {
  if (!orvex_testing::kGlibcAllocator) GTEST_SKIP() << "a sanitizer's allocator";
  const std::uint16_t port = start();
  const auto subscribe = [&](WsClient& client, std::optional<int> receive_buffer) {
    ASSERT_FALSE(client.open(port, "/?token=" + kToken, std::nullopt, receive_buffer));
    client.send(R"({"id":"1","cmd":"system.ping"})");
    ASSERT_EQ(client.read().value_or("read failed"), R"({"id":"1","ok":true,"result":{"pong":true}})");
  };
  // Eight that read nothing after their first answer, and one that reads: it joined last, so each
  // event reaches it after every other queue has it.
  constexpr std::size_t kStalled = 8;
  std::vector<WsClient> stalled(kStalled);
  for (WsClient& client : stalled) ASSERT_NO_FATAL_FAILURE(subscribe(client, 64 << 10));
  WsClient reader;
  ASSERT_NO_FATAL_FAILURE(subscribe(reader, std::nullopt));

  // 16 MiB of events: well within every queue's bytes, so no one is disconnected.
  const std::string data(1 << 20, 'x');
  constexpr std::size_t kEvents = 16;
  const std::size_t allocated = orvex_testing::allocated_bytes();
  for (std::uint64_t seq = 0; seq < kEvents; ++seq) {
    host_->bus().emit(orvex_desktop_model::events::TerminalOutput{"w1", data, seq});
  }
  for (std::size_t i = 0; i < kEvents; ++i) ASSERT_TRUE(reader.read().has_value());
  // The bus keeps its own copy of the events; the queues one text each beside it (eight copies
  // would be eight times that).
  const std::size_t held = orvex_testing::allocated_bytes() - allocated;
  EXPECT_LT(held, 3 * kEvents * data.size()) << held;
}

// A burst of UI state changes reaches a client that reads as they come in the order they were
// made, ending with the latest; a client that cannot keep up is sent, in the place of every state
// it could not take yet, the latest one once, while a state already being written goes out whole
// and every other event still reaches it in order. Both hear the same events.
TEST_F(ServerTest, WebSocketStatePushesSkipToTheLatestForAClientBehind) {
  const std::uint16_t port = start();
  const auto subscribe = [&](WsClient& client, std::optional<int> receive_buffer) {
    ASSERT_FALSE(client.open(port, "/?token=" + kToken, std::nullopt, receive_buffer));
    client.send(R"({"id":"1","cmd":"system.ping"})");
    ASSERT_EQ(client.read().value_or("read failed"), R"({"id":"1","ok":true,"result":{"pong":true}})");
  };
  // Joined first, so that each event reaches its queue before the reader's.
  WsClient behind;
  ASSERT_NO_FATAL_FAILURE(subscribe(behind, 64 << 10));
  WsClient reader;
  ASSERT_NO_FATAL_FAILURE(subscribe(reader, std::nullopt));

  const auto state = [](std::string focused) {
    orvex_desktop_model::UiState ui;
    ui.focused = std::move(focused);
    return orvex_desktop_model::WmEvent(orvex_desktop_model::events::StateChanged{std::move(ui)});
  };
  // A state larger than the sockets' buffers hold: its write waits on the client behind.
  const auto large = state(std::string(2 * (max_send_buffer() + 4 * (64 << 10)), 'x'));
  const orvex_desktop_model::WmEvent after(orvex_desktop_model::events::TerminalOutput{"w1", "after", 1});
  constexpr int kChanges = 50;
  host_->bus().emit(large);
  // Its first bytes have come: it is being written, and waits in no queue.
  pollfd first{behind.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&first, 1, -1), 1);
  host_->bus().emit(orvex_desktop_model::events::TerminalOutput{"w1", "between", 0});
  for (int i = 0; i < kChanges; ++i) host_->bus().emit(state("w" + std::to_string(i)));
  host_->bus().emit(after);

  // Every state the reader is sent is newer than the one before it, and the last is the latest.
  std::vector<std::string> states;
  for (;;) {
    const std::string text = reader.read().value_or("read failed");
    ASSERT_NE(text, "read failed");
    if (text == after.to_json()) break;
    if (text.starts_with(R"({"event":"state.changed")") && text != large.to_json()) states.push_back(text);
  }
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), state("w" + std::to_string(kChanges - 1)).to_json());
  for (std::size_t i = 1; i < states.size(); ++i) {
    const auto number = [](const std::string& text) {
      return std::stoi(orvex_json::read(text)->find("state")->find("focused")->as_string().substr(1));
    };
    EXPECT_LT(number(states[i - 1]), number(states[i]));
  }
  // Once the reader has everything, so has the queue of the client behind.
  std::vector<std::string> heard;
  while (heard.empty() || heard.back() != after.to_json()) {
    heard.push_back(behind.read().value_or("read failed"));
    ASSERT_NE(heard.back(), "read failed");
  }
  EXPECT_EQ(heard, (std::vector<std::string>{large.to_json(), R"({"event":"terminal.output","windowId":"w1","data":"between","seq":0})",
                                             state("w" + std::to_string(kChanges - 1)).to_json(), after.to_json()}));
}

// The whole server as the program starts it: the port recorded, noted and published, the ready
// line on stdout without the token, and both protocols served on the published URL.
TEST_F(ServerTest, RunPublishesTheEndpointAndServes) {
  orvex_testing::TempDir dir;
  orvex_testing::SavedEnv saved{"VAVOVEZ_ER_SETTINGS", "HOME"};
  ::setenv("HOME", (dir.path() / "home").c_str(), 1);
  ::setenv("VAVOVEZ_ER_SETTINGS", (dir.path() / "profile" / "settings.json").c_str(), 1);

  std::promise<std::pair<std::uint16_t, std::string>> recorded;
  Env env{host_, [&](std::uint16_t p, const std::string& t) { recorded.set_value({p, t}); }, {}};
  ::testing::internal::CaptureStdout();
  auto running = orvex_engine::spawn(engine_, run(0, kToken, std::move(env)));
  const auto [port, token] = recorded.get_future().get();
  EXPECT_EQ(token, kToken);
  EXPECT_EQ(round_trip(port, request("POST", "/command", R"({"cmd":"system.ping"})")),
            answer(200, R"({"ok":true,"result":{"pong":true}})"));
  const std::string out = ::testing::internal::GetCapturedStdout();

  const fs::path file = dir.path() / "profile" / "command-api.json";
  EXPECT_EQ(out, "[orvex-desktop] command API ready: ws://127.0.0.1:" + std::to_string(port) + "/ (token in " +
                     file.string() + ")\n");
  EXPECT_EQ(out.find(kToken), std::string::npos);
  const auto own = orvex_host::loopback::own_ports();
  ASSERT_TRUE(own.has_value());
  EXPECT_NE(std::find(own->begin(), own->end(), port), own->end());

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  const auto published = orvex_json::read(text.str());
  ASSERT_TRUE(published.has_value()) << text.str();
  const std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/?token=" + kToken;
  EXPECT_EQ(*published->find("url"), Value(url));
  EXPECT_EQ(*published->find("port"), Value(port));

  WsClient client;
  ASSERT_FALSE(client.open(port, url.substr(url.find("/?"))));
  client.send(R"({"id":"1","cmd":"system.ping"})");
  EXPECT_EQ(client.answer_to("1"), R"({"id":"1","ok":true,"result":{"pong":true}})");
}

}  // namespace
}  // namespace orvex_desktop::ws
