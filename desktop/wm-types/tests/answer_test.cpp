#include "desktop/wm-types/answer.h"

#include <gtest/gtest.h>

#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_wm_types {
namespace {

using orvex_json::Value;

Value json(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(CappedAnswer, ExactBoundFitsOneByteLessReportsTheSize) {
  const Value v = json(R"({"b":[1,"x\n",{"é":null}],"a":true})");
  const std::string text = orvex_json::to_string(v);
  auto fits = answer::to_json_within(v, text.size());
  ASSERT_TRUE(fits);
  EXPECT_EQ(*fits, text);
  auto over = answer::to_json_within(v, text.size() - 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), text.size());
  EXPECT_EQ(answer::to_json_within(v, 0).error(), text.size());
}

TEST(CappedAnswer, SizeLabels) {
  struct Case {
    std::size_t bytes;
    const char* label;
  } cases[] = {{0, "0 B"},          {512, "512 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},
               {1536, "1.5 KB"},    {1048575, "1024.0 KB"},   {1048576, "1.0 MB"},    {8388608, "8.0 MB"},
               {9437184, "9.0 MB"}, {1100000, "1.0 MB"},      {1153434, "1.1 MB"}};
  for (const Case& c : cases) EXPECT_EQ(answer::size_label(c.bytes), c.label) << c.bytes;
}

TEST(CappedAnswer, TooLargeNamesCommandAndSizes) {
  error::ApiError e = answer::too_large("fs.read", 9437184, answer::kScriptAnswerBound);
  EXPECT_EQ(e.code, "too_large");
  EXPECT_TRUE(e.message.starts_with("fs.read answered with 9.0 MB of JSON, more than the 8.0 MB a script can be "
                                    "handed in one answer. The command ran; only its answer was not delivered."))
      << e.message;
  EXPECT_TRUE(e.message.ends_with("or return only the fields you need.")) << e.message;
  EXPECT_NE(e.message.find("wm.fs.read(path, { offset, limit })"), std::string::npos);
}

TEST(MessageBody, CheckCountsCharactersNotBytes) {
  struct Case {
    std::string body;
    bool ok;
    std::size_t chars;
  } cases[] = {
      {"", true, 0},
      {repeat("a", body::kBodyLimit), true, body::kBodyLimit},
      {repeat("a", body::kBodyLimit + 1), false, body::kBodyLimit + 1},
      {repeat("\xe2\x82\xac", body::kBodyLimit), true, body::kBodyLimit},  // 3 bytes each
  };
  for (const Case& c : cases) {
    auto r = body::check(c.body);
    ASSERT_EQ(r.has_value(), c.ok) << c.body.size();
    if (c.ok) {
      EXPECT_EQ(orvex_json::to_string(*r), R"({"chars":)" + std::to_string(c.chars) +
                                               R"(,"delivery":"inline","complete":true})");
    } else {
      EXPECT_EQ(r.error().code, "invalid_args");
      EXPECT_TRUE(r.error().message.starts_with("this message is 250001 characters, over the 250000 a body is "
                                                "carried whole. Nothing was recorded"))
          << r.error().message;
    }
  }
}

TEST(MessageBody, CutNoticesComeFirstAndOnlyTheFirstIsNamed) {
  std::string body = "see below is not repeated in full and [Cut here: 3 lines] " + repeat("x", 300000);
  auto r = body::check(body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "invalid_args");
  EXPECT_TRUE(r.error().message.starts_with(
      "this message body contains \"[Cut here:\", which means the text is already somebody else's excerpt"))
      << r.error().message;
  auto preview = body::check("a (preview — the whole is at /tmp/x)");
  ASSERT_FALSE(preview);
  EXPECT_TRUE(preview.error().message.starts_with("this message body contains \"(preview — the whole\","));
  EXPECT_TRUE(body::check("[cut here: lower case is the sender's own]").has_value());
}

TEST(MessageBody, HeldAndQuoted) {
  EXPECT_EQ(orvex_json::to_string(body::held(json(R"({"to":"x","body":"héllo"})"), true)),
            R"({"chars":5,"delivery":"inline","complete":true,"onRecord":true,"differsFromThisCall":true})");
  EXPECT_EQ(orvex_json::to_string(body::held(json(R"({"to":"x"})"), false)),
            R"({"chars":0,"delivery":"inline","complete":true,"onRecord":true,"differsFromThisCall":false})");
  EXPECT_EQ(orvex_json::to_string(body::held(json(R"({"body":7})"), false)).substr(0, 10), R"({"chars":0)");

  const std::string fetch = R"(wm.inbox.get({"id":"e-1"}))";
  Value short_quote = body::quoted(repeat("é", 400), fetch);
  EXPECT_EQ(orvex_json::to_string(short_quote), R"({"text":")" + repeat("é", 400) + R"(","chars":400,"complete":true})");
  Value long_quote = body::quoted(repeat("é", 401), fetch);
  EXPECT_EQ(orvex_json::to_string(long_quote), R"({"text":")" + repeat("é", 400) +
                                                   R"X(","chars":401,"complete":false,"whole":"wm.inbox.get({\"id\":\"e-1\"})"})X");
}

std::string refs(std::string_view result, std::size_t max = 20) {
  Value list{orvex_json::Array{}};
  for (Value& r : receipt::references(json(result), max)) list.as_array().push_back(std::move(r));
  return orvex_json::to_string(list);
}

TEST(Receipts, ReferencesInDocumentOrderWithoutRepeats) {
  struct Case {
    std::string result;
    std::size_t max;
    std::string refs;
  } cases[] = {
      {R"([{"id":"a"},{"id":"a"}])", 20, R"([{"id":"a"}])"},
      {R"({"identifier":"x","id":"x"})", 20, R"([{"identifier":"x"}])"},
      {R"({"identifier":"x","id":"y"})", 20, R"([{"identifier":"x","id":"y"}])"},
      {R"({"url":"u","id":123,"identifier":"i"})", 20, R"([{"identifier":"i","id":"123","url":"u"}])"},
      {R"({"id":1.50})", 20, R"([{"id":"1.50"}])"},
      {R"({"url":"","id":true,"identifier":null})", 20, "[]"},
      {R"({"job":{"id":"j1","out":[{"url":"https://x"}]},"id":"top"})", 20,
       R"([{"id":"top"},{"id":"j1"},{"url":"https://x"}])"},
      {R"([{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"}])", 3, R"([{"id":"1"},{"id":"2"},{"id":"3"}])"},
      {R"([{"id":"1"}])", 0, "[]"},
      // Level 6 is looked at, level 7 is not.
      {R"([[[[[[{"id":"six"}]]]]]])", 20, R"([{"id":"six"}])"},
      {R"([[[[[[[{"id":"seven"}]]]]]]])", 20, "[]"},
  };
  for (const Case& c : cases) EXPECT_EQ(refs(c.result, c.max), c.refs) << c.result;
}

TEST(Receipts, WalkStopsAfterFourThousandValues) {
  // 3,998 plain values, then two objects: the array and the values take 3,999 visits, so the
  // first object is the 4,000th value visited and the second is never reached.
  std::string text = "[";
  for (int i = 0; i < 3998; ++i) text += "0,";
  text += R"({"id":"last-visited"},{"id":"never"}])";
  EXPECT_EQ(refs(text), R"([{"id":"last-visited"}])");
}

TEST(Receipts, LongValuesAreBounded) {
  std::string long_id = repeat("é", 201);
  auto r = receipt::references(json(R"({"id":")" + long_id + R"("})"), 20);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].find("id")->as_string(), repeat("é", 199) + "…");
}

TEST(Receipts, Bounded) {
  EXPECT_EQ(receipt::bounded(repeat("a", 200), 200), repeat("a", 200));
  EXPECT_EQ(receipt::bounded(repeat("a", 201), 200), repeat("a", 199) + "…");
  EXPECT_EQ(receipt::bounded("abc", 0), "…");
  EXPECT_EQ(receipt::bounded("", 0), "");
  EXPECT_EQ(receipt::bounded("日本語です", 3), "日本…");
}

TEST(Labels, ContentLabel) { EXPECT_EQ(labels::content_label("7"), "wm-content-7"); }

}  // namespace
}  // namespace orvex_wm_types
