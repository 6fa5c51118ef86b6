#include "desktop/shared/protocol/ws.h"

#include <gtest/gtest.h>

#include "desktop/shared/protocol/protocol.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/json/read.h"

namespace orvex_desktop_protocol {
namespace {

TEST(WsMessages, Requests) {
  auto with_args = orvex_json::from_text<ws::WsRequest>(R"({"id":"1","cmd":"window.list","args":{"a":1}})");
  ASSERT_TRUE(with_args);
  EXPECT_EQ(with_args->command, "window.list");
  EXPECT_EQ(orvex_json::to_string(*with_args->arguments), R"({"a":1})");

  auto without = orvex_json::from_text<ws::WsRequest>(R"({"id":"2","cmd":"system.ping"})");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->arguments);

  auto positional = orvex_json::from_text<ws::WsRequest>(R"(["3","fs.read",{"path":"a"}])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->id, "3");

  struct Case {
    const char* text;
    const char* message;
  } refusals[] = {
      {R"({"id":"1","args":{}})", "missing field `cmd` at line 1 column 20"},
      {R"({"cmd":"x"})", "missing field `id` at line 1 column 11"},
      {R"(["3","fs.read"])", "invalid length 2, expected struct WsRequest with 3 elements at line 1 column 14"},
      {R"({"id":1,"cmd":"x"})", "invalid type: integer `1`, expected a string at line 1 column 7"},
      {"hello", "expected value at line 1 column 1"},
  };
  for (const Case& c : refusals) {
    auto r = orvex_json::from_text<ws::WsRequest>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
}

TEST(WsMessages, Replies) {
  EXPECT_EQ(orvex_json::to_json(ws::WsResponse::success("7", orvex_json::Value())), R"({"id":"7","ok":true,"result":null})");
  EXPECT_EQ(orvex_json::to_json(ws::WsResponse::success("7", orvex_json::Value(orvex_json::Array{1, "a"}))),
            R"({"id":"7","ok":true,"result":[1,"a"]})");
  EXPECT_EQ(orvex_json::to_json(ws::WsResponse::failure(
                "8", orvex_wm_types::error::ApiError("not_found", "No window \"w9\"."))),
            R"({"id":"8","ok":false,"error":{"code":"not_found","message":"No window \"w9\"."}})");
  auto bad = orvex_json::from_text<ws::WsRequest>("{");
  EXPECT_EQ(orvex_json::to_json(ws::WsResponse::invalid_request(bad.error().to_string())),
            R"({"id":"","ok":false,"error":{"code":"invalid_request","message":"EOF while parsing an object at line 1 column 1"}})");
}

TEST(ReplyElements, CopiesKeepVariantAndData) {
  protocol::Reply reply{{protocol::Task{"brief", "t1", "Title"}, protocol::Stop{}, protocol::Load{{"a", "b"}},
                         protocol::Say{"hi", std::nullopt}}};
  const protocol::Reply copy = reply;
  reply.elements.clear();
  ASSERT_EQ(copy.elements.size(), 4u);
  EXPECT_EQ(std::get<protocol::Task>(copy.elements[0]), (protocol::Task{"brief", "t1", "Title"}));
  EXPECT_TRUE(std::holds_alternative<protocol::Stop>(copy.elements[1]));
  EXPECT_EQ(copy.elements[0].index(), 7u);  // "task" is the eighth kind
  EXPECT_EQ(copy.elements[1].index(), 3u);
}

}  // namespace
}  // namespace orvex_desktop_protocol
