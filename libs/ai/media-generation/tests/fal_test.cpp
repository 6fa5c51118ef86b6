// The fal queue client against a scripted fal on 127.0.0.1: the addresses it sends to, the model
// path check, submitting, polling on a manual clock up to the deadline and its cancel, reading
// answers in their charsets, and fetching result files (data URIs, downloads, their limits).
#include "libs/ai/media-generation/fal.h"

#include <gtest/gtest.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/json.h"
#include "libs/testing/eventually.h"
#include "libs/testing/loopback_gate.h"
#include "libs/testing/scripted_server.h"

namespace media_generation::fal {
namespace {

using orvex_engine::block_on;
using orvex_engine::Engine;
using orvex_json::Value;
using orvex_testing::json_reply;
using orvex_testing::ScriptedServer;
using provider::Failure;
using Kind = Failure::Kind;

Value json(std::string_view text) { return orvex_json::read(text).value(); }

class FalTest : public ::testing::Test {
 protected:
  FalClient make(std::string base, FalConfig config = {}) {
    config.base = std::move(base);
    return FalClient("fal-key", config, gate_, clock_);
  }
  FalClient local(FalConfig config = {}) { return make(server_.url(""), config); }

  Engine engine_{2};
  ScriptedServer server_;
  std::shared_ptr<orvex_testing::LoopbackGate> gate_ = std::make_shared<orvex_testing::LoopbackGate>();
  std::shared_ptr<orvex_clock::ManualClock> clock_ = std::make_shared<orvex_clock::ManualClock>();
};

TEST_F(FalTest, AppIdKeepsTheFirstTwoPieces) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fal-ai/nano-banana-pro/edit", "fal-ai/nano-banana-pro"},
      {"/fal-ai/nano-banana-pro/edit/", "fal-ai/nano-banana-pro"},
      {"fal-ai/flux", "fal-ai/flux"},
      {"flux", "flux"},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(FalClient::app_id(path), id) << path;
}

TEST_F(FalTest, TrailingSlashesOfTheBaseGiveTheSameAddresses) {
  const std::string requests = server_.url("/fal-ai/x/requests/r1");
  for (const std::string& base : {server_.url(""), server_.url("/"), server_.url("///")}) {
    server_.reply("POST", "/fal-ai/x", json_reply(200, R"({"request_id":"r1"})"));
    const FalClient client = make(base);
    EXPECT_EQ(client.base(), server_.url(""));
    const std::expected<Queued, Failure> queued = block_on(engine_, client.submit("fal-ai/x", json("{}")));
    ASSERT_TRUE(queued.has_value()) << base << ": " << queued.error().message;
    EXPECT_EQ(*queued, (Queued{"r1", requests + "/status", requests, requests + "/cancel"}));
  }
  for (const auto& request : server_.requests()) EXPECT_EQ(request.target, "/fal-ai/x");
}

TEST_F(FalTest, SubmitSendsTheInputAndFillsInMissingAddresses) {
  server_.reply("POST", "/fal-ai/nano-banana-pro/edit",
                json_reply(200, R"({"request_id":"abc","status_url":"https://elsewhere.example/s","cancel_url":7})"));
  const std::expected<Queued, Failure> queued =
      block_on(engine_, local().submit(" /fal-ai/nano-banana-pro/edit/ ", json(R"({"prompt":"a cat"})")));
  ASSERT_TRUE(queued.has_value()) << queued.error().message;
  const std::string requests = server_.url("/fal-ai/nano-banana-pro/requests/abc");
  EXPECT_EQ(*queued, (Queued{"abc", requests + "/status", requests, requests + "/cancel"}));
  const auto request = server_.wait_for_request(0).value();
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, "/fal-ai/nano-banana-pro/edit");
  EXPECT_EQ(request.header("Authorization"), "Key fal-key");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.body, R"({"prompt":"a cat"})");
}

TEST_F(FalTest, SubmitFollowsAddressesUnderTheBase) {
  const std::string status = server_.url("/q/status"), response = server_.url("/q/result"), cancel = server_.url("/q/x");
  server_.reply("POST", "/fal-ai/x",
                json_reply(200, R"({"request_id":"r","status_url":")" + status + R"(","response_url":")" + response +
                                    R"(","cancel_url":")" + cancel + R"("})"));
  const std::expected<Queued, Failure> queued = block_on(engine_, local().submit("fal-ai/x", json("{}")));
  ASSERT_TRUE(queued.has_value());
  EXPECT_EQ(*queued, (Queued{"r", status, response, cancel}));
}

TEST_F(FalTest, ModelPathsThatAreNoModelIdAreRefusedBeforeAnyRequest) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"fal-ai/../x", R"(not a fal model id: "fal-ai/../x")"},
      {"fal-ai/x?y=1", R"(not a fal model id: "fal-ai/x?y=1")"},
      {"///", R"(not a fal model id: "")"},
      {"  ", R"(not a fal model id: "")"},
      {"a\"b?", R"(not a fal model id: "a\"b?")"},
  };
  for (const auto& [path, message] : cases) {
    const std::expected<Queued, Failure> submitted = block_on(engine_, local().submit(std::string(path), json("{}")));
    EXPECT_EQ(submitted.error(), Failure::rejected(std::string(message)));
    const std::expected<Value, Failure> ran =
        block_on(engine_, local().run(std::string(path), json("{}"), clock_->steady_now()));
    EXPECT_EQ(ran.error(), Failure::rejected(std::string(message)));
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(FalTest, SubmitAnswersWithoutAUsableRequestIdFail) {
  for (const std::string_view body : {R"({})", R"({"request_id":""})", R"({"request_id":"a/b"})", R"({"request_id":3})"}) {
    server_.reply("POST", "/fal-ai/x", json_reply(200, std::string(body)));
    const std::expected<Queued, Failure> queued = block_on(engine_, local().submit("fal-ai/x", json("{}")));
    EXPECT_EQ(queued.error(), Failure::other("fal answered a submit with no request_id")) << body;
  }
}

TEST_F(FalTest, StatusFailuresKeepTheirKindAndWait) {
  struct Case {
    int status;
    Kind kind;
    std::optional<std::uint64_t> wait;
  };
  const Case cases[] = {{413, Kind::rejected, {}}, {422, Kind::rejected, {}}, {401, Kind::auth, {}},
                        {403, Kind::auth, {}},     {429, Kind::rate_limited, 7}, {500, Kind::other, {}}};
  for (const Case& c : cases) {
    orvex_testing::Reply reply = json_reply(c.status, R"({"detail":"no"})");
    reply.headers.push_back({"Retry-After", "7"});
    server_.reply("POST", "/fal-ai/x", std::move(reply));
    const std::expected<Queued, Failure> queued = block_on(engine_, local().submit("fal-ai/x", json("{}")));
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error().kind, c.kind) << c.status;
    EXPECT_EQ(queued.error().retry_after, c.wait) << c.status;
    EXPECT_EQ(queued.error().message, "HTTP " + std::to_string(c.status) + R"(: {"detail":"no"})");
  }
}

TEST_F(FalTest, NonJsonAndUnreachableAnswersAreOtherFailures) {
  server_.reply("POST", "/fal-ai/x", {.status = 200, .steps = {orvex_testing::Step::write("<html>")}});
  const std::expected<Queued, Failure> garbled = block_on(engine_, local().submit("fal-ai/x", json("{}")));
  EXPECT_EQ(garbled.error().kind, Kind::other);
  EXPECT_TRUE(garbled.error().message.starts_with("fal answered non-JSON: ")) << garbled.error().message;

  const std::string closed = [] {
    ScriptedServer gone;
    return gone.url("");
  }();
  const std::expected<Queued, Failure> unreachable = block_on(engine_, make(closed).submit("fal-ai/x", json("{}")));
  EXPECT_TRUE(unreachable.error().message.starts_with("fal submit could not connect: ")) << unreachable.error().message;
}

TEST_F(FalTest, AnswersAreReadInTheirCharset) {
  // "é" as UTF-16LE after its byte-order mark, and as one Latin-1 byte named by the charset.
  std::string utf16 = "\xff\xfe";
  for (const char c : std::string_view("{\"request_id\":\"\xe9\"}")) utf16 += std::string{c, '\0'};
  orvex_testing::Reply with_bom{.status = 200, .headers = {{"Content-Type", "application/json; charset=iso-8859-1"}},
                                .steps = {orvex_testing::Step::write(utf16)}};
  orvex_testing::Reply latin1{.status = 200, .headers = {{"Content-Type", "application/json; charset=ISO-8859-1"}},
                              .steps = {orvex_testing::Step::write("{\"request_id\":\"\xe9\"}")}};
  for (orvex_testing::Reply* reply : {&with_bom, &latin1}) {
    server_.reply("POST", "/fal-ai/x", *reply);
    const std::expected<Queued, Failure> queued = block_on(engine_, local().submit("fal-ai/x", json("{}")));
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
    EXPECT_EQ(queued->request_id, "\xc3\xa9");
  }
}

// The status address answers IN_PROGRESS every time.
class FalWaitTest : public FalTest {
 protected:
  Queued queued() const {
    const std::string base = server_.url("/fal-ai/x/requests/r");
    return {"r", base + "/status", base, base + "/cancel"};
  }
};

TEST_F(FalWaitTest, PollsEachIntervalUntilTheDeadlineThenCancels) {
  server_.always("GET", "/fal-ai/x/requests/r/status", json_reply(200, R"({"status":"IN_PROGRESS"})"));
  server_.always("PUT", "/fal-ai/x/requests/r/cancel", json_reply(200, "{}"));
  const FalClient client = local({.poll_interval = std::chrono::seconds(2)});
  auto waiting = orvex_engine::spawn(engine_, client.wait(queued(), clock_->steady_now() + std::chrono::seconds(5)));
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_TRUE(server_.wait_for_request(poll).has_value());
    if (poll == 2) break;
    ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
    EXPECT_EQ(server_.requests().size(), std::size_t(poll + 1)) << "no poll before the interval has passed";
    clock_->advance(std::chrono::seconds(2));
  }
  const std::expected<Value, Failure> result = waiting.get();
  EXPECT_EQ(result.error(), Failure::other("fal did not finish before the deadline"));
  const std::vector<orvex_testing::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (int poll = 0; poll < 3; ++poll) EXPECT_EQ(requests[poll].method, "GET");
  EXPECT_EQ(requests[3].method, "PUT");
  EXPECT_EQ(requests[3].target, "/fal-ai/x/requests/r/cancel");
  EXPECT_EQ(requests[3].header("Authorization"), "Key fal-key");
}

TEST_F(FalWaitTest, ACompletedRequestFetchesItsResultUnlessItFailed) {
  server_.reply("GET", "/fal-ai/x/requests/r/status", json_reply(200, R"({"status":"IN_QUEUE"})"));
  server_.reply("GET", "/fal-ai/x/requests/r/status", json_reply(200, R"({"status":"COMPLETED","error":null})"));
  server_.reply("GET", "/fal-ai/x/requests/r", json_reply(200, R"({"images":[{"url":"x"}]})"));
  auto waiting = orvex_engine::spawn(engine_, local().wait(queued(), clock_->steady_now() + std::chrono::seconds(60)));
  ASSERT_TRUE(orvex_testing::eventually([&] { return clock_->alarms() == 1; }));
  clock_->advance(std::chrono::seconds(1));
  const std::expected<Value, Failure> result = waiting.get();
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(orvex_json::to_string(*result), R"({"images":[{"url":"x"}]})");

  const std::pair<std::string_view, std::string_view> failing[] = {
      {R"({"status":"COMPLETED","error":{"msg":"nsfw"}})", R"(fal request failed: {"msg":"nsfw"})"},
      {R"({"status":"FAILED"})", R"(fal answered an unknown status Some("FAILED"))"},
      {R"({"status":1})", "fal answered an unknown status None"},
  };
  for (const auto& [answer, message] : failing) {
    server_.reply("GET", "/fal-ai/x/requests/r/status", json_reply(200, std::string(answer)));
    const std::expected<Value, Failure> failed =
        block_on(engine_, local().wait(queued(), clock_->steady_now() + std::chrono::seconds(60)));
    EXPECT_EQ(failed.error(), Failure::other(std::string(message)));
  }
}

TEST_F(FalTest, DataUriFiles) {
  const FalClient client = local();
  auto file = [&](std::string_view value) { return block_on(engine_, client.file(json(value))); };
  const auto plain = file(R"("data:image/png;base64,iVBORw==")");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->media_type, "image/png");
  EXPECT_EQ(plain->bytes, "\x89PNG");
  const auto untyped = file(R"({"url":"data:;base64,AAEC"})");
  ASSERT_TRUE(untyped.has_value());
  EXPECT_EQ(untyped->media_type, "");
  EXPECT_EQ(untyped->bytes, std::string("\0\1\2", 3));
  const auto named = file(R"({"url":"data:;base64,AAEC","content_type":"image/webp"})");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->media_type, "image/webp");
  EXPECT_EQ(file(R"("data:text/plain,hello")").error(), Failure::other("a result file was not a readable data URI"));
  EXPECT_EQ(file(R"("data:;base64,AAE")").error(), Failure::other("a result file was not a readable data URI"));
  EXPECT_EQ(file(R"({"file":"x"})").error(), Failure::other("fal output had a file with no url"));
  EXPECT_EQ(file("3").error(), Failure::other("fal output had a file with no url"));
}

TEST_F(FalTest, OnlyHttpsResultAddressesAreDownloadedUnlessTheBaseIsLoopbackHttp) {
  const FalClient secure = make("https://queue.example");
  const std::string not_https = "a result file was at an address that is not https";
  for (const std::string& address : {server_.url("/out.png"), std::string("http://localhost:1/x"),
                                    std::string("http://example.com/x"), std::string("ftp://example.com/x")}) {
    EXPECT_EQ(block_on(engine_, secure.file(Value(address))).error(), Failure::other(not_https)) << address;
  }
  EXPECT_EQ(block_on(engine_, local().file(Value("http://example.com/x"))).error(), Failure::other(not_https));
  EXPECT_EQ(block_on(engine_, local().file(Value("ftp://127.0.0.1/x"))).error(), Failure::other(not_https));
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_TRUE(gate_->asked().empty());
}

TEST_F(FalTest, DownloadsPassTheGateAndKeepTheirLimit) {
  const std::string exactly(download_client::kMaxFileBytes, 'p');
  server_.reply("GET", "/whole", {.status = 200, .headers = {{"Content-Type", " image/png ; q=1"}},
                                  .steps = {orvex_testing::Step::write(exactly)}});
  const auto whole = block_on(engine_, local().file(Value(server_.url("/whole"))));
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ(whole->media_type, "image/png");
  EXPECT_EQ(whole->bytes.size(), exactly.size());
  const auto first = server_.wait_for_request(0).value();
  EXPECT_FALSE(first.header("Authorization").has_value());
  EXPECT_EQ(gate_->asked(), std::vector<std::string>{server_.url("/whole")});

  // A declared length one byte over is refused before the body is read (it never comes).
  orvex_testing::Gate never;
  server_.reply("GET", "/over", {.status = 200, .steps = {orvex_testing::Step::wait(never)},
                                 .content_length = download_client::kMaxFileBytes + 1});
  EXPECT_EQ(block_on(engine_, local().file(Value(server_.url("/over")))).error(),
            Failure::other("a result file is over the 32 MB limit"));
  never.open();
  // A body that says nothing of its length is cut at the limit.
  server_.reply("GET", "/long", {.status = 200, .steps = {orvex_testing::Step::repeat(std::string(65536, 'x'))},
                                 .framing = orvex_testing::Reply::Framing::chunked});
  EXPECT_EQ(block_on(engine_, local().file(Value(server_.url("/long")))).error(),
            Failure::other("a result file is over the 32 MB limit"));
  server_.reply("GET", "/gone", json_reply(404, "{}"));
  EXPECT_EQ(block_on(engine_, local().file(Value(server_.url("/gone")))).error(),
            Failure::other("downloading a result file answered HTTP 404"));
}

TEST_F(FalTest, AGateRefusalConnectsNowhere) {
  const FalClient client("k", {.base = server_.url("")}, std::make_shared<orvex_testing::LoopbackGate>(), clock_);
  const auto refused = block_on(engine_, client.file(Value("http://localhost:" + std::to_string(server_.port()) + "/x")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "a result file was at an address that may not be reached: could not connect");
  EXPECT_EQ(server_.connections(), 0u);
}

}  // namespace
}  // namespace media_generation::fal
