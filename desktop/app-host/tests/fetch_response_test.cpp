#include "desktop/app-host/fetch_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/scripted_server.h"

namespace orvex_app_host::fetch {
namespace {

using orvex_json::Object;
using orvex_json::Value;

Object headers_of(std::string_view content_type) { return Object{{"content-type", Value(content_type)}}; }

TEST(FetchResponse, TheHeaderMapKeepsShownValuesLastOfANameWhereItFirstStood) {
  const Object map = header_map({{"Content-Type", "text/plain"},
                                 {"Set-Cookie", "a=1"},
                                 {"X-Odd", "caf\xc3\xa9"},
                                 {"X-Tab", "a\tb"},
                                 {"X-Control", "a\x01"},
                                 {"set-cookie", "b=2"},
                                 {"X-Last", "~"}});
  EXPECT_EQ(orvex_json::to_string(Value(map)),
            R"({"content-type":"text/plain","set-cookie":"b=2","x-tab":"a\tb","x-last":"~"})");
}

TEST(FetchResponse, TheModeComesFromTheFlagThenTheExactMediaType) {
  struct Case {
    bool binary;
    Object headers;
    Mode mode;
  };
  const std::vector<Case> cases{
      {true, headers_of("text/event-stream"), Mode::binary},
      {false, headers_of("text/event-stream"), Mode::event_stream},
      {false, headers_of("text/event-stream; charset=utf-8"), Mode::event_stream},
      {false, headers_of("Text/Event-Stream"), Mode::text},
      {false, headers_of("text/plain"), Mode::text},
      {false, Object{}, Mode::text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mode_of(c.binary, c.headers), c.mode) << orvex_json::to_string(Value(c.headers));
  }
  EXPECT_EQ(blob_media_type(Object{}), "application/octet-stream");
  EXPECT_EQ(blob_media_type(headers_of("image/png; q=1")), "image/png");
  EXPECT_EQ(blob_media_type(headers_of(" ; x")), "");
}

TEST(FetchResponse, ADataEventCountsOnceItIsComplete) {
  struct Case {
    std::string bytes;
    bool complete;
  };
  const std::vector<Case> cases{
      {"data: hi\n\n", true},
      {": a comment\n\ndata: text\n\n", true},
      {": a comment\n\n", false},
      {"data:   \n\n", false},
      {"data: hi\n", false},
      {"data: hi\n\ndata: more", true},
      {"event: x\ndata: hi\r\n\r\n", true},
      {"data: hi\r\n\r\n", true},
      {"Data: hi\n\n", false},
      {" data: hi\n\n", false},
      {"data:x\n\n", true},
      {"data:\n\n", false},
      {"id: 1\ndata: \xff\n\n", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_data_event(c.bytes), c.complete) << c.bytes;
}

TEST(FetchResponse, TextIsCappedOnACharacterBoundary) {
  auto body_of = [](const std::string& answer) {
    const Value read = orvex_json::read(answer).value();
    return std::pair(*read.string_at("body"), read.find("truncated")->as_bool());
  };
  EXPECT_EQ(body_of(text_answer(200, {}, std::string(kTextCap, 'a'))), std::pair(std::string(kTextCap, 'a'), false));
  EXPECT_EQ(body_of(text_answer(200, {}, std::string(kTextCap + 1, 'a'))),
            std::pair(std::string(kTextCap, 'a'), true));
  // A two-byte character across the cap ends the body before it.
  const std::string cut = std::string(kTextCap - 1, 'a') + "\xc3\xa9";
  EXPECT_EQ(body_of(text_answer(200, {}, cut)), std::pair(std::string(kTextCap - 1, 'a'), true));

  EXPECT_EQ(text_answer(404, headers_of("text/plain"), "gone"),
            R"({"status":404,"headers":{"content-type":"text/plain"},"body":"gone","truncated":false})");
  EXPECT_EQ(binary_answer(200, Object{}, "blob_1_00", 12), R"({"status":200,"headers":{},"blobHandle":"blob_1_00","bytes":12})");
}

// Responses of a scripted server read as a fetch reads them.
class FetchAnswer : public ::testing::Test {
 protected:
  // The answer to a request answered with `reply`, or the failure's message.
  std::string fetched(orvex_testing::Reply reply, bool binary = false) {
    server_.reply(std::move(reply));
    orvex_http::Response response = client_.send({.url = server_.url("/r")});
    auto answered = orvex_engine::block_on(
        engine_,
        [](orvex_http::Response response, bool binary,
           orvex_host::blobs::BlobStore& blobs) -> orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> {
          auto head = co_await response.head();
          if (!head) co_return std::unexpected(orvex_v8::OpError::error("no head: " + head.error().text));
          co_return co_await answer(response, *head, binary, "app:notes", blobs,
                                    std::chrono::steady_clock::now() + std::chrono::seconds(20));
        }(std::move(response), binary, blobs_));
    return answered ? *answered : answered.error().message;
  }

  static Value parsed(const std::string& text) { return orvex_json::read(text).value(); }

  orvex_engine::Engine engine_{2};
  orvex_testing::ScriptedServer server_;
  orvex_http::Client client_ = *orvex_http::Client::create();
  orvex_host::blobs::BlobStore blobs_;
};

TEST_F(FetchAnswer, AnEventStreamAnswersAtItsFirstCompleteDataEvent) {
  using orvex_testing::Step;
  orvex_testing::Gate later;  // the stream goes on only once the answer is in
  const std::string answer =
      fetched({.headers = {{"Content-Type", "text/event-stream; charset=utf-8"}},
               .steps = {Step::write(": hello\r\n\r\n"), Step::write("data: "), Step::write("one\n"),
                         Step::write("\n"), Step::wait(later), Step::write("data: two\n\n")},
               .framing = orvex_testing::Reply::Framing::chunked});
  later.open();
  const Value read = parsed(answer);
  EXPECT_EQ(*read.string_at("body"), ": hello\r\n\r\ndata: one\n\n") << answer;
  EXPECT_FALSE(read.find("truncated")->as_bool());

  // A stream that sends more than the cap without a data event is read no further.
  orvex_testing::Gate stalled;
  const Value long_read = parsed(fetched({.headers = {{"Content-Type", "text/event-stream"}},
                                          .steps = {Step::write(": " + std::string(kTextCap, 'x') + "\n"),
                                                    Step::wait(stalled), Step::write("data: late\n\n")},
                                          .framing = orvex_testing::Reply::Framing::chunked}));
  stalled.open();
  EXPECT_EQ(long_read.string_at("body")->size(), kTextCap);
  EXPECT_TRUE(long_read.find("truncated")->as_bool());
}

TEST_F(FetchAnswer, TextIsDecodedByItsCharsetAndHeadersAreShownAsTheyMayBe) {
  const std::string answer = fetched({.status = 404,
                                      .headers = {{"Content-Type", "text/plain; charset=\"ISO-8859-1\""},
                                                  {"Set-Cookie", "a=1"},
                                                  {"X-Odd", "caf\xe9"},
                                                  {"Set-Cookie", "b=2"}},
                                      .steps = {orvex_testing::Step::write("caf\xe9 \x80")}});
  const Value read = parsed(answer);
  EXPECT_EQ(read.find("status")->to_u64(), 404u);
  EXPECT_EQ(*read.string_at("body"), "caf\xc3\xa9 \xe2\x82\xac");
  const Value& headers = *read.find("headers");
  EXPECT_EQ(*headers.string_at("set-cookie"), "b=2");
  EXPECT_EQ(headers.find("x-odd"), nullptr);
}

TEST_F(FetchAnswer, BinaryBodiesGoToTheBlobStore) {
  const std::string bytes("\x89PNG\0\x01", 6);
  const Value read = parsed(fetched({.headers = {{"Content-Type", "text/event-stream; x=1"}},
                                     .steps = {orvex_testing::Step::write(bytes)}},
                                    true));
  ASSERT_TRUE(read.string_at("blobHandle")) << orvex_json::to_string(read);
  EXPECT_EQ(read.find("bytes")->to_u64(), 6u);
  const auto kept = blobs_.get("app:notes", *read.string_at("blobHandle"));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->first, "text/event-stream");
  EXPECT_EQ(std::string(kept->second.begin(), kept->second.end()), bytes);
  // A body the store cannot hold is its refusal, coded.
  const std::string refused =
      fetched({.steps = {orvex_testing::Step::write(std::string(orvex_host::blobs::kMaxBlobBytes + 1, 'x'))}}, true);
  EXPECT_TRUE(refused.starts_with("\x01invalid_args\x01" "blob is 33554433 bytes")) << refused.substr(0, 80);
}

TEST_F(FetchAnswer, ABodyThatBreaksOffFailsItsRead) {
  using orvex_testing::Step;
  const std::string failed = fetched({.steps = {Step::write("abc"), Step::reset()}, .content_length = 100});
  EXPECT_TRUE(failed.starts_with("read body failed: ")) << failed;
}

}  // namespace
}  // namespace orvex_app_host::fetch
