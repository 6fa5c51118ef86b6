#include "desktop/app-host/fetch_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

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

}  // namespace
}  // namespace orvex_app_host::fetch
