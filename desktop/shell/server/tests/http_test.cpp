#include "desktop/shell/server/http.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/json/write.h"

namespace orvex_desktop::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using orvex_json::Value;
using namespace std::chrono_literals;

std::string json(const Value& v) { return orvex_json::to_string(v); }

TEST(ParseHead, RefusesWithTheMessagesClientsSee) {
  struct Case {
    std::string_view bytes;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "empty request"},
      {"POST\r\n", "malformed request line"},
      {"\r\nPOST /command HTTP/1.1", "malformed request line"},
      {"POST /command\r\ncontent-length: abc\r\n", R"(content-length "abc" is not a number)"},
      {"POST /command\r\ncontent-length: -1", R"(content-length "-1" is not a number)"},
      {"POST /command\r\ncontent-length: +", R"(content-length "+" is not a number)"},
      {"POST /command\r\ncontent-length: 1 2", R"(content-length "1 2" is not a number)"},
      {"POST /command\r\ncontent-length: 18446744073709551616",
       R"(content-length "18446744073709551616" is not a number)"},
      {"POST /command\r\ncontent-length: \"7\"\t", R"(content-length "\"7\"" is not a number)"},
      {"POST /command\r\ncontent-length:", R"(content-length "" is not a number)"},
      // Two lengths are refused, even equal ones: another reader of the same bytes might take the
      // other one and find a different body.
      {"POST /c\r\ncontent-length: 3\r\ncontent-length: 3\r\n", "more than one content-length header"},
      {"POST /c\r\nContent-Length: abc\r\ncontent-length: 3\r\n", "more than one content-length header"},
      {"POST /c\r\nContent-Length: 3\r\nX: 1\r\n CONTENT-LENGTH :4", "more than one content-length header"},
  };
  for (const auto& c : cases) {
    const auto head = parse_head(c.bytes);
    ASSERT_FALSE(head.has_value()) << c.bytes;
    EXPECT_EQ(head.error(), c.message) << c.bytes;
  }
}

TEST(ParseHead, ReadsTargetTokenAndLength) {
  struct Case {
    std::string_view bytes;
    Head head;
  };
  const Case cases[] = {
      {"POST /command?x=1&y HTTP/1.1\r\nAuthorization: Bearer tok\r\nContent-Length: +12\r\n",
       {"POST", "/command", "x=1&y", "tok", 12, std::nullopt, std::nullopt}},
      // Only "Bearer " exactly is a prefix; otherwise the whole value is the token.
      {"POST /c\r\nauthorization: bearer tok", {"POST", "/c", "", "bearer tok", 0, std::nullopt, std::nullopt}},
      {"POST /c\r\nAUTHORIZATION :tok  ", {"POST", "/c", "", "tok", 0, std::nullopt, std::nullopt}},
      {"POST /c\r\nAuthorization: Bearer \r\n", {"POST", "/c", "", "Bearer", 0, std::nullopt, std::nullopt}},
      {"POST /c\r\nAuthorization:\r\n", {"POST", "/c", "", "", 0, std::nullopt, std::nullopt}},
      {"POST /c\r\ncontent-length: 18446744073709551615", {"POST", "/c", "", std::nullopt, 18446744073709551615u, std::nullopt, std::nullopt}},
      // Lines without ":" are skipped; the protocol version is not needed.
      {"GET /mcp/a/b?q=1?2\nno colon here\nX-Other: 1", {"GET", "/mcp/a/b", "q=1?2", std::nullopt, 0, std::nullopt, std::nullopt}},
      {"  PUT\t/x  junk more\r\n", {"PUT", "/x", "", std::nullopt, 0, std::nullopt, std::nullopt}},
      // The first Host and Origin are kept as they stand, for the MCP routes' check.
      {"POST /mcp/a\r\nHost: 127.0.0.1:5\r\nhost: evil\r\nOrigin:  http://localhost:5 \r\n",
       {"POST", "/mcp/a", "", std::nullopt, 0, "127.0.0.1:5", "http://localhost:5"}},
      // Invalid UTF-8 is replaced, not refused.
      {"POST /\xff\r\n", {"POST", "/\xEF\xBF\xBD", "", std::nullopt, 0, std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    const auto head = parse_head(c.bytes);
    ASSERT_TRUE(head.has_value()) << c.bytes << ": " << head.error();
    EXPECT_EQ(*head, c.head) << c.bytes;
  }
}

TEST(BodyBudget, McpPathsGetTheLargeBudget) {
  EXPECT_EQ(body_budget("/mcp/leafsmith"), (Budget{50'331'648, 120s}));
  EXPECT_EQ(body_budget("/mcp/leafsmith/x"), (Budget{50'331'648, 120s}));
  EXPECT_EQ(body_budget("/mcp/a/b/c"), (Budget{262'144, 10s}));
  EXPECT_EQ(body_budget("/command"), (Budget{8'388'608, 10s}));
  EXPECT_EQ(body_budget("/hooks/notes"), (Budget{262'144, 10s}));
}

// A body that waited for its turn has a fixed time from it and the time its bytes that have
// arrived take at the least rate, never more than its path's budget: both sides of that cap, for
// the shapes that come. What it declares gives it nothing.
TEST(TurnAllowance, IsTheTurnsTimeAndTheArrivedBytesAtTheLeastRateWithinTheBudget) {
  const ReadLimits limits;  // 5 s, 4 MiB/s
  constexpr std::uint64_t kMiB = 1'048'576;
  struct Case {
    std::uint64_t received;
    std::chrono::milliseconds budget;
    std::chrono::milliseconds allowed;
  };
  const Case cases[] = {
      {0, 120s, 5s},                            // a sender that sends nothing from its turn
      {kInlineBodyBytes + 1, 120s, 5'016ms},    // the least large body, rounded up
      {kMiB, 120s, 5'250ms},                    // a 1 MiB command
      {8 * kMiB, 10s, 7s},                      // the largest command, within its budget
      {48 * kMiB, 120s, 17s},                   // the largest MCP body
      {8 * kMiB, 6s, 6s},                       // where a budget takes over
      {8 * kMiB - 1, 7s, 7s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    EXPECT_EQ(turn_allowance(limits, c.received, c.budget), c.allowed);
  }
  EXPECT_EQ(turn_allowance(ReadLimits{.turn_timeout = 0ms, .least_rate = 1000}, 1, 120s), 1ms);
}

TEST(Param, TakesTheFirstNonEmptyValue) {
  struct Case {
    std::string_view query, name;
    std::optional<std::string_view> value;
  };
  const Case cases[] = {
      {"window=w1", "window", "w1"},
      {"a=1&window=w%202&window=w3", "window", "w%202"},
      {"window=&window=w2", "window", "w2"},
      {"window", "window", std::nullopt},
      {"windows=w1", "window", std::nullopt},
      {"xwindow=w1", "window", std::nullopt},
      {"window==", "window", "="},
      {"", "window", std::nullopt},
      {"&&window=1&", "window", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(param(c.query, c.name), c.value) << c.query;
}

TEST(IsWebsocketUpgrade, FindsTheHeaderInAnyCase) {
  struct Case {
    std::string_view bytes;
    bool upgrade;
  };
  const Case cases[] = {
      {"GET /?token=t HTTP/1.1\r\nUpgrade: websocket\r\n", true},
      {"GET / HTTP/1.1\r\nUPGRADE:WebSocket\r\n", true},
      {"GET / HTTP/1.1\r\n\xff\xfeupgrade: websocket", true},
      {"GET / HTTP/1.1\r\nUpgrade:  websocket\r\n", false},
      {"POST /command HTTP/1.1\r\nConnection: upgrade\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_websocket_upgrade(c.bytes), c.upgrade) << c.bytes;
}

TEST(RpcIdIn, FindsTheFirstIdKey) {
  struct Case {
    std::string_view bytes;
    std::optional<Value> id;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"x"})", Value(7)},
      {R"({"id" :	 -42})", Value(-42)},
      {R"({"id":"a\"b"})", Value("a\\")},
      {R"({"id":"req-1","params":{"id":3}})", Value("req-1")},
      {R"({"id":9223372036854775807})", Value(INT64_C(9223372036854775807))},
      {R"({"id":9223372036854775808})", std::nullopt},
      {R"({"id":-})", std::nullopt},
      {R"({"id":1-2})", std::nullopt},
      {R"({"id":null})", std::nullopt},
      {R"({"id":"unterminated)", std::nullopt},
      {R"({"id" 7})", std::nullopt},
      {R"({"ids":7})", std::nullopt},
      {R"({"method":"x"})", std::nullopt},
      {"\xff{\"id\":5}", Value(5)},
  };
  for (const auto& c : cases) EXPECT_EQ(rpc_id_in(c.bytes), c.id) << c.bytes;
}

TEST(Answers, TooLargeOnCommandAndMcpPaths) {
  struct Case {
    std::string_view path;
    std::uint64_t declared;
    std::optional<Value> id;
    int status;
    std::string_view body;
  };
  const std::string mcp_message =
      "This MCP request is 60000000 bytes, over the Orvex MCP proxy's limit of 50331648 bytes (48 MiB). Send "
      "large files without inlining them: use the server's multipart upload tool (for Leafsmith, "
      "leafsmith_create_upload), or publish the file at a public URL and import it (leafsmith_import_file).";
  const std::string with_id = R"({"jsonrpc":"2.0","id":7,"error":{"code":-32600,"message":")" + mcp_message +
                              R"(","data":{"code":"too_large","limit":50331648,"received":60000000}}})";
  const std::string without_id = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":")" +
                                 mcp_message +
                                 R"(","data":{"code":"too_large","limit":50331648,"received":60000000}}})";
  const Case cases[] = {
      {"/command", 8'388'609, std::nullopt, 413, R"j({"error":"body is too large (8388609 bytes; the limit is 8388608)"})j"},
      {"/command", 8'388'609, Value(7), 413, R"j({"error":"body is too large (8388609 bytes; the limit is 8388608)"})j"},
      {"/hooks/notes", 300'000, std::nullopt, 413, R"j({"error":"body is too large (300000 bytes; the limit is 262144)"})j"},
      {"/mcp/leafsmith", 60'000'000, Value(7), 200, with_id},
      {"/mcp/leafsmith", 60'000'000, std::nullopt, 413, without_id},
  };
  for (const auto& c : cases) {
    const std::uint64_t limit = body_budget(c.path).limit;
    const Answer answer = too_large_answer(c.path, limit, c.declared, c.id);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(json(answer.body), c.body) << c.path;
  }
}

TEST(Answers, BytesCarryStatusReasonLengthAndBody) {
  struct Case {
    int status;
    Value body;
    std::string_view bytes;
  };
  const Case cases[] = {
      {200, orvex_json::Object{{"ok", true}},
       "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nConnection: close\r\n\r\n"
       R"({"ok":true})"},
      {408, orvex_json::Object{{"error", "the request did not finish arriving"}},
       "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json\r\nContent-Length: 47\r\n"
       "Connection: close\r\n\r\n"
       R"({"error":"the request did not finish arriving"})"},
      {500, Value("é"),
       "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\nContent-Length: 4\r\nConnection: close\r\n\r\n"
       "\"é\""},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_bytes(c.status, c.body), c.bytes) << c.status;
  // Every status the port answers, then one without a standard phrase.
  const std::pair<int, std::string_view> reasons[] = {
      {200, "OK"},           {202, "Accepted"},           {400, "Bad Request"},     {401, "Unauthorized"},
      {403, "Forbidden"},    {404, "Not Found"},          {405, "Method Not Allowed"}, {408, "Request Timeout"},
      {413, "Payload Too Large"}, {500, "Internal Server Error"}, {503, "Service Unavailable"}, {299, "Error"}};
  for (const auto& [status, reason] : reasons) EXPECT_EQ(reason_of(status), reason) << status;
}

// A connected pair on 127.0.0.1: the server side is a stream on a strand of the engine, read by
// `read_request` as a task; the client side is written from a thread of its own, so that large
// writes never wait on a reader that has not started.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override { connect(); }

  // A fresh connection in place of the current one.
  void connect() {
    server_ = TcpStream(asio::make_strand(orvex_engine::io_of(engine_)));
    client_ = tcp::socket(client_io_);
    tcp::acceptor acceptor(client_io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    client_.connect(acceptor.local_endpoint());
    acceptor.accept(server_);
  }

  // Sends the bytes (and then closes the sending side when asked) while the request is read.
  ReadOutcome read(std::string bytes, bool close_after, const ReadLimits& limits = {}) {
    std::thread writer([&] {
      boost::system::error_code ec;
      asio::write(client_, asio::buffer(bytes), ec);
      if (close_after) client_.shutdown(tcp::socket::shutdown_send, ec);
    });
    ReadOutcome outcome = orvex_engine::block_on(engine_, read_request(server_, limits));
    writer.join();
    return outcome;
  }

  orvex_engine::Engine engine_{2};
  asio::io_context client_io_;
  TcpStream server_{asio::make_strand(orvex_engine::io_of(engine_))};
  tcp::socket client_{client_io_};
};

std::string head_of(std::string_view path, std::uint64_t length) {
  return "POST " + std::string(path) + " HTTP/1.1\r\nAuthorization: Bearer t\r\nContent-Length: " +
         std::to_string(length) + "\r\n\r\n";
}

TEST_F(Loopback, ReadsAWholeRequestAndDropsBytesPastTheLength) {
  const auto outcome = read(head_of("/command", 5) + "helloEXTRA", false);
  const auto* request = std::get_if<Request>(&outcome);
  ASSERT_NE(request, nullptr) << outcome.index();
  EXPECT_EQ(request->head, (Head{"POST", "/command", "", "t", 5, std::nullopt, std::nullopt}));
  EXPECT_EQ(request->body, "hello");
}

TEST_F(Loopback, ReadsABodyThatSpansManyReads) {
  std::string body(200'000, 'x');
  body.back() = 'y';
  const auto outcome = read(head_of("/command", body.size()) + body, false);
  const auto* request = std::get_if<Request>(&outcome);
  ASSERT_NE(request, nullptr) << outcome.index();
  EXPECT_EQ(request->body, body);
}

TEST_F(Loopback, RefusesAHeadWithoutBlankLinePastTheCap) {
  std::string head = "POST /command HTTP/1.1\r\n";
  while (head.size() < 20'000) head += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  const auto outcome = read(head, false);
  const auto* bad = std::get_if<BadRequest>(&outcome);
  ASSERT_NE(bad, nullptr) << outcome.index();
  EXPECT_EQ(bad->message, "headers are too long");
}

TEST_F(Loopback, RefusesAHeadTheParserRefuses) {
  const auto outcome = read("POST /command HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false);
  const auto* bad = std::get_if<BadRequest>(&outcome);
  ASSERT_NE(bad, nullptr) << outcome.index();
  EXPECT_EQ(bad->message, R"(content-length "abc" is not a number)");
}

TEST_F(Loopback, PeerClosingBeforeTheBlankLineIsMalformed) {
  const auto outcome = read("POST /command HTTP/1.1\r\nContent-Le", true);
  EXPECT_TRUE(std::holds_alternative<Malformed>(outcome)) << outcome.index();
}

TEST_F(Loopback, PeerClosingInsideTheBody) {
  const auto outcome = read(head_of("/command", 10) + "abc", true);
  const auto* bad = std::get_if<BadRequest>(&outcome);
  ASSERT_NE(bad, nullptr) << outcome.index();
  EXPECT_EQ(bad->message, "the body ended early");
}

TEST_F(Loopback, DrainsATooLargeMcpBodyAndKeepsItsId) {
  // The client declares far more than it sends and then closes: draining stops at the close.
  std::string body = R"({"jsonrpc":"2.0","id":7,"params":")" + std::string(100'000, 'a');
  const auto outcome = read(head_of("/mcp/leafsmith", 60'000'000) + body, true);
  const auto* large = std::get_if<TooLarge>(&outcome);
  ASSERT_NE(large, nullptr) << outcome.index();
  EXPECT_EQ(large->path, "/mcp/leafsmith");
  EXPECT_EQ(large->limit, 50'331'648u);
  EXPECT_EQ(large->declared, 60'000'000u);
  EXPECT_EQ(large->id, Value(7));
}

TEST_F(Loopback, DrainsATooLargeCommandBodyKeepingOnlyItsFirstBytes) {
  // The whole body arrives; an id after the first 4,096 bytes is not looked at.
  std::string body = std::string(5'000, ' ') + R"({"id":9})" + std::string(kCommandBodyLimit, ' ');
  const auto outcome = read(head_of("/command", body.size()) + body, false);
  const auto* large = std::get_if<TooLarge>(&outcome);
  ASSERT_NE(large, nullptr) << outcome.index();
  EXPECT_EQ(large->path, "/command");
  EXPECT_EQ(large->limit, 8'388'608u);
  EXPECT_EQ(large->declared, body.size());
  EXPECT_EQ(large->id, std::nullopt);
}

TEST_F(Loopback, StalledClientsTimeOut) {
  // A client that stops sending: in the head the outcome has no path, in the body it has one.
  struct Case {
    std::string bytes;
    ReadLimits limits;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"POST /command HTTP/1.1\r\n", {.head_timeout = 50ms}, std::nullopt},
      {"POST /command HTTP/1.1\r\n", {.whole_timeout = 50ms}, std::nullopt},
      {head_of("/command", 10) + "abc", {.body_timeout = 50ms}, "/command"},
      {head_of("/mcp/leafsmith", 10) + "abc", {.whole_timeout = 50ms}, "/mcp/leafsmith"},
  };
  for (const auto& c : cases) {
    connect();
    const auto outcome = read(c.bytes, false, c.limits);
    const auto* late = std::get_if<TimedOut>(&outcome);
    ASSERT_NE(late, nullptr) << c.bytes << outcome.index();
    EXPECT_EQ(late->path, c.path) << c.bytes;
  }
}

// What an outcome says, in one comparable text: a request's head and body, else the answer.
std::string outcome_text(const ReadOutcome& outcome) {
  if (const auto* request = std::get_if<Request>(&outcome)) {
    const Head& h = request->head;
    return "request " + h.method + " " + h.path + " ?" + h.query + " " + h.token.value_or("-") + " " +
           std::to_string(h.content_length) + " " + request->body;
  }
  const Answer answer = *early_answer(outcome);
  return std::to_string(outcome.index()) + " " + std::to_string(answer.status) + " " +
         orvex_json::to_string(answer.body);
}

// The server's streams do not block, so that bytes already there are read at once without a
// timer: every way a read can end comes out as it does on a blocking stream, whether the bytes
// are all there at once, arrive over many reads, stop coming or end with the peer's close.
TEST_F(Loopback, AStreamThatDoesNotBlockReadsToTheSameOutcomes) {
  std::string long_head = "POST /command HTTP/1.1\r\n";
  while (long_head.size() < 20'000) long_head += "X-Filler: aaaaaaaaaaaaaaaaaaaaaaaa\r\n";
  std::string spanning(200'000, 'x');
  spanning.back() = 'y';
  const std::string mcp_large = R"({"jsonrpc":"2.0","id":7,"params":")" + std::string(100'000, 'a');
  struct Case {
    std::string bytes;
    bool close_after;
    ReadLimits limits;
  };
  const Case cases[] = {
      {head_of("/command", 5) + "helloEXTRA", false, {}},
      {head_of("/command", spanning.size()) + spanning, false, {}},
      {long_head, false, {}},
      {"POST /command HTTP/1.1\r\nContent-Length: abc\r\n\r\n", false, {}},
      {"POST /command HTTP/1.1\r\nContent-Le", true, {}},
      {head_of("/command", 10) + "abc", true, {}},
      {head_of("/mcp/leafsmith", 60'000'000) + mcp_large, true, {}},
      {"POST /command HTTP/1.1\r\n", false, {.head_timeout = 50ms}},
      {head_of("/command", 10) + "abc", false, {.body_timeout = 50ms}},
      {"", true, {}},
  };
  for (const auto& c : cases) {
    connect();
    const std::string blocking = outcome_text(read(c.bytes, c.close_after, c.limits));
    connect();
    server_.non_blocking(true);
    const std::string not_blocking = outcome_text(read(c.bytes, c.close_after, c.limits));
    EXPECT_EQ(not_blocking, blocking) << c.bytes.substr(0, 60);
  }
}

TEST_F(Loopback, RespondWritesTheAnswerBytesAndCloses) {
  const Value body = orvex_json::Object{{"error", "malformed request"}};
  std::string received;
  std::thread reader([&] {
    boost::system::error_code ec;
    asio::read(client_, asio::dynamic_buffer(received), ec);
  });
  const auto written = orvex_engine::block_on(engine_, respond(server_, 400, body));
  reader.join();
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(received, answer_bytes(400, body));
  EXPECT_FALSE(server_.is_open());
}

// As the server answers: from a task on the stream's strand.
orvex_engine::Task<std::expected<void, std::string>> respond_on_strand(TcpStream& stream, int status, Value body) {
  co_await asio::dispatch(stream.get_executor(), orvex_engine::use_task(stream.get_executor()));
  co_return co_await respond(stream, status, std::move(body));
}

// The server's streams do not block, and an answer is written at once as far as the socket takes
// it: the client reads the same whole answer as from a blocking stream, also one far larger than
// the socket takes at once, whose rest follows as the client reads.
TEST_F(Loopback, AStreamThatDoesNotBlockWritesTheWholeAnswer) {
  struct Case {
    std::size_t size;
    bool non_blocking;
  };
  const Case cases[] = {{20, false}, {20, true}, {16'000'000, false}, {16'000'000, true}};
  for (const auto& c : cases) {
    connect();
    if (c.non_blocking) server_.non_blocking(true);
    std::string text(c.size, 'a');
    text.back() = 'z';
    const Value body = orvex_json::Object{{"ok", true}, {"result", text}};
    std::string received;
    std::thread reader([&] {
      boost::system::error_code ec;
      asio::read(client_, asio::dynamic_buffer(received), ec);
    });
    const auto written = orvex_engine::block_on(engine_, respond_on_strand(server_, 200, body));
    reader.join();
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_TRUE(received == answer_bytes(200, body)) << c.size << " " << c.non_blocking << ": " << received.size();
    EXPECT_FALSE(server_.is_open());
  }
}

}  // namespace
}  // namespace orvex_desktop::http
