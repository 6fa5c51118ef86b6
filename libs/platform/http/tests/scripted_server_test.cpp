// The scripted test server, driven by the program's real HTTP client.
#include "libs/testing/scripted_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/write.h"

namespace orvex_testing {
namespace {

using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_engine::Task;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using Framing = Reply::Framing;

orvex_http::Client make_client() {
  auto client = orvex_http::Client::create();
  if (!client) throw std::runtime_error(client.error());
  return std::move(*client);
}

// What the client saw of one response.
struct Seen {
  std::expected<orvex_http::Head, std::string> head = std::unexpected(std::string("not awaited"));
  std::string body;
  bool ended = false;
  std::string error;
};

// Reads the head and the whole body; `on_bytes` runs after each chunk with the body so far.
Task<Seen> fetch(orvex_http::Response response, std::function<void(const std::string&)> on_bytes = {}) {
  Seen seen;
  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (head) {
    seen.head = std::move(*head);
  } else {
    seen.head = std::unexpected(head.error().text);
  }
  if (!seen.head) co_return seen;
  for (;;) {
    orvex_http::Chunk chunk = co_await response.next_chunk();
    if (chunk.is_end()) {
      seen.ended = true;
      break;
    }
    if (chunk.is_error()) {
      seen.error = chunk.error().text;
      break;
    }
    seen.body.append(chunk.bytes());
    if (on_bytes) on_bytes(seen.body);
  }
  co_return seen;
}

class ScriptedServerTest : public ::testing::Test {
 protected:
  Seen get(std::string_view path, std::function<void(const std::string&)> on_bytes = {}) {
    return block_on(engine_, fetch(client_.send({.url = server_.url(path)}), std::move(on_bytes)));
  }

  ScriptedServer server_;
  Engine engine_{2};
  orvex_http::Client client_ = make_client();
};

TEST_F(ScriptedServerTest, ScriptedJsonReply) {
  server_.reply(json_reply(201, R"({"ok":true})"));
  Seen seen = get("/v1/thing");
  ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
  EXPECT_EQ(seen.head->status, 201);
  EXPECT_EQ(seen.head->header("content-type"), "application/json");
  EXPECT_TRUE(seen.ended) << seen.error;
  EXPECT_EQ(seen.body, R"({"ok":true})");
}

// Three writes reach the client as one body, whichever way the body is framed.
TEST_F(ScriptedServerTest, BodySplitAcrossWritesArrivesWhole) {
  for (Framing framing : {Framing::content_length, Framing::chunked, Framing::until_close}) {
    SCOPED_TRACE(static_cast<int>(framing));
    server_.reply({.steps = {Step::write("alpha-"), Step::write("beta-"), Step::write("gamma")}, .framing = framing});
    Seen seen = get("/split");
    ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
    EXPECT_TRUE(seen.ended) << seen.error;
    EXPECT_EQ(seen.body, "alpha-beta-gamma");
  }
}

// The reply stalls at the gate with only the first part sent, and goes on once the test opens it.
TEST_F(ScriptedServerTest, StalledBodyResumesWhenTheGateOpens) {
  Gate gate;
  server_.reply({.steps = {Step::write("first,"), Step::wait(gate), Step::write("second")}});
  std::vector<std::string> before_open;
  Seen seen = get("/stall", [&](const std::string& body) {
    if (body == "first,") {
      ASSERT_TRUE(gate.wait_reached());
      before_open.push_back(body);
      gate.open();
    }
  });
  EXPECT_THAT(before_open, ElementsAre("first,"));
  EXPECT_TRUE(seen.ended) << seen.error;
  EXPECT_EQ(seen.body, "first,second");
}

// A connection that ends before the promised body, by reset or by a clean close, fails the
// transfer after the bytes that came.
TEST_F(ScriptedServerTest, ConnectionCutMidBodyFailsTheTransfer) {
  struct Case {
    Step cut;
    const char* error;
  };
  const Case cases[] = {
      {Step::reset(), "reset by peer"},
      {Step::close(), "93 bytes remaining"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    Gate gate;
    server_.reply({.steps = {Step::write("partial"), Step::wait(gate), c.cut}, .content_length = 100});
    Seen seen = get("/cut", [&](const std::string& body) {
      if (body == "partial") gate.open();
    });
    ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
    EXPECT_EQ(seen.body, "partial");
    EXPECT_FALSE(seen.ended);
    EXPECT_THAT(seen.error, HasSubstr(c.error));
  }
}

// Method, target, headers and body are recorded as sent; form and JSON bodies read back.
TEST_F(ScriptedServerTest, RecordsRequestsWithHeadersAndBodies) {
  server_.reply(json_reply(200, "{}"));
  server_.reply(json_reply(200, "{}"));
  const std::string form = "grant_type=authorization_code&code=a%2Bb+c&redirect_uri=http%3A%2F%2F127.0.0.1%2Fcb&code=2";
  Seen seen = block_on(engine_, fetch(client_.send({.method = "POST",
                                                    .url = server_.url("/oauth/token?x=1"),
                                                    .headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                                                                {"X-Trace", "t-1"}},
                                                    .body = form})));
  ASSERT_TRUE(seen.ended) << seen.error;
  block_on(engine_, fetch(client_.send(
                        {.method = "POST", .url = server_.url("/v1/responses"), .body = R"({"model":"m","n":[1,2]})"})));

  std::optional<RecordedRequest> token = server_.wait_for_request(0);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->method, "POST");
  EXPECT_EQ(token->target, "/oauth/token?x=1");
  EXPECT_EQ(token->path(), "/oauth/token");
  EXPECT_EQ(token->header("x-trace"), "t-1");
  EXPECT_EQ(token->header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_FALSE(token->header("authorization").has_value());
  EXPECT_EQ(token->body, form);
  EXPECT_THAT(token->form(), ElementsAre(Pair("grant_type", "authorization_code"), Pair("code", "a+b c"),
                                         Pair("redirect_uri", "http://127.0.0.1/cb"), Pair("code", "2")));
  EXPECT_EQ(token->form_field("code"), "2");
  EXPECT_FALSE(token->json().has_value());

  std::optional<RecordedRequest> responses = server_.wait_for_request(1);
  ASSERT_TRUE(responses.has_value());
  auto json = responses->json();
  ASSERT_TRUE(json.has_value()) << json.error();
  EXPECT_EQ(orvex_json::to_string(*json), R"({"model":"m","n":[1,2]})");
  EXPECT_EQ(server_.requests().size(), 2u);
}

// Replies go out in the order scripted; those for a method and path only to matching requests,
// `always` to each of them, and a request nothing matches gets a 404.
TEST_F(ScriptedServerTest, ServesRepliesInOrderAndByPath) {
  server_.reply("POST", "/only-post", json_reply(200, R"("post")"));
  server_.always("GET", "/v1/models", models_reply({"m-1", "m-2"}));
  server_.reply(json_reply(200, R"("first")"));
  server_.reply(json_reply(200, R"("second")"));

  const std::string models =
      R"({"object":"list","data":[{"id":"m-1","object":"model","created":0,"owned_by":"orvex-test"},)"
      R"({"id":"m-2","object":"model","created":0,"owned_by":"orvex-test"}]})";
  struct Case {
    const char* path;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"/only-post", 200, R"("first")"},  // a GET passes over the POST-only reply
      {"/v1/models", 200, models},
      {"/anything", 200, R"("second")"},
      {"/v1/models", 200, models},  // served again
      {"/anything", 404, "no scripted reply"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Seen seen = get(c.path);
    ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
    EXPECT_EQ(seen.head->status, c.status);
    EXPECT_EQ(seen.body, c.body);
  }
}

// The client reuses a kept-alive connection; a reply that says "Connection: close" makes it open
// a new one.
TEST_F(ScriptedServerTest, KeepsConnectionsAliveUnlessTheReplyCloses) {
  server_.reply(json_reply(200, "1"));
  server_.reply(json_reply(200, "2"));
  Reply closing = json_reply(200, "3");
  closing.close = true;
  server_.reply(closing);
  server_.reply(json_reply(200, "4"));
  std::string bodies;
  for (int i = 0; i < 4; ++i) bodies += get("/k").body;
  EXPECT_EQ(bodies, "1234");
  std::vector<std::size_t> used;
  for (const RecordedRequest& r : server_.requests()) used.push_back(r.connection);
  EXPECT_THAT(used, ElementsAre(0u, 0u, 0u, 1u));
  EXPECT_EQ(server_.connections(), 2u);
}

// A client that drops its response while the reply stalls is recorded as a disconnect of that
// request, at once, without the gate being opened.
TEST_F(ScriptedServerTest, RecordsAClientThatLeavesMidReply) {
  Gate gate;
  server_.reply(json_reply(200, "done"));
  server_.reply({.steps = {Step::write("head-start"), Step::wait(gate), Step::write("never read")}});
  EXPECT_EQ(get("/first").body, "done");
  block_on(engine_, [](orvex_http::Response response) -> Task<void> {
    auto head = co_await response.head();
    EXPECT_TRUE(head.has_value());
    (void)co_await response.next_chunk();
  }(client_.send({.url = server_.url("/dropped")})));  // the response goes here
  ASSERT_TRUE(server_.wait_for_disconnects(1));
  EXPECT_THAT(server_.disconnects(), ElementsAre(1u));
}

TEST(ScriptedServerHelpers, ServerSentEvents) {
  EXPECT_EQ(sse_event(R"({"a":1})"), "data: {\"a\":1}\n\n");
  EXPECT_EQ(sse_event("response.created", "x\ny"), "event: response.created\ndata: x\ndata: y\n\n");
  EXPECT_EQ(sse_done(), "data: [DONE]\n\n");

  ScriptedServer server;
  server.reply(sse_reply({sse_event("response.created", "{}"), sse_event("1"), sse_done()}));
  Engine engine(2);
  orvex_http::Client client = make_client();
  Seen seen = block_on(engine, fetch(client.send({.url = server.url("/v1/responses")})));
  ASSERT_TRUE(seen.head.has_value()) << seen.head.error();
  EXPECT_EQ(seen.head->header("content-type"), "text/event-stream");
  EXPECT_EQ(seen.head->header("transfer-encoding"), "chunked");
  EXPECT_TRUE(seen.ended) << seen.error;
  EXPECT_EQ(seen.body, "event: response.created\ndata: {}\n\ndata: 1\n\ndata: [DONE]\n\n");
}

TEST(ScriptedServerHelpers, EmbeddingsAnswer) {
  Reply reply = embeddings_reply({{0.5, -1.0}, {}}, "e-1");
  ASSERT_EQ(reply.steps.size(), 1u);
  EXPECT_EQ(reply.steps[0].bytes,
            R"({"object":"list","data":[{"object":"embedding","index":0,"embedding":[0.5,-1.0]},)"
            R"({"object":"embedding","index":1,"embedding":[]}],"model":"e-1",)"
            R"("usage":{"prompt_tokens":0,"total_tokens":0}})");
}

}  // namespace
}  // namespace orvex_testing
