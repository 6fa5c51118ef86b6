#include "desktop/wm-types/post.h"

#include <gtest/gtest.h>

#include "desktop/wm-types/error.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"

namespace orvex_wm_types {
namespace {

using post::PostArgs;

error::Result<PostArgs> decode(std::string_view text) {
  auto v = orvex_json::read(text);
  EXPECT_TRUE(v) << text;
  return error::parse<PostArgs>(std::move(*v));
}

TEST(PostArgsDecode, DefaultsAndOptionalNulls) {
  auto only_to = decode(R"({"to":"agent:a"})");
  ASSERT_TRUE(only_to);
  EXPECT_EQ(only_to->kind, "message");
  EXPECT_EQ(only_to->to, "agent:a");
  EXPECT_EQ(only_to->body, "");
  EXPECT_FALSE(only_to->wake);
  EXPECT_FALSE(only_to->subject || only_to->payload || only_to->hops || only_to->dedupe_key || only_to->reply_to ||
               only_to->workspace_id || only_to->expect_reply);
  EXPECT_EQ(orvex_json::to_json(*only_to), R"({"kind":"message","to":"agent:a","body":"","wake":false})");

  auto nulls = decode(R"({"to":"x","payload":null,"hops":null,"noReply":true})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->payload);
  EXPECT_FALSE(nulls->hops);

  auto full = decode(
      R"({"kind":"alert","to":"x","subject":"s","body":"b","payload":[1,{"k":null}],"wake":true,"hops":-3,)"
      R"("dedupeKey":"d","replyTo":"e-1","workspaceId":"ws-1","expectReply":false})");
  ASSERT_TRUE(full);
  EXPECT_EQ(orvex_json::to_string(*full->payload), R"([1,{"k":null}])");
  EXPECT_EQ(full->hops, -3);
  EXPECT_EQ(full->expect_reply, false);
}

TEST(PostArgsDecode, Refusals) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {R"({"kind":"k","body":"b"})", "missing field `to`"},
      {R"({"to":"x","body":null})", "invalid type: null, expected a string"},
      {R"({"to":"x","wake":"yes"})", R"(invalid type: string "yes", expected a boolean)"},
      {R"({"to":"x","hops":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"to":"x","hops":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"("x")", R"(invalid type: string "x", expected struct PostArgs)"},
      {"null", "invalid type: null, expected struct PostArgs"},
  };
  for (const Case& c : cases) {
    auto r = decode(c.args);
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error().code, "invalid_args");
    EXPECT_EQ(r.error().message, c.message) << c.args;
  }
  // Read from text, a key given twice fails.
  auto twice = orvex_json::from_text<PostArgs>(R"({"to":"a","to":"b"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().to_string(), "duplicate field `to` at line 1 column 14");
}

TEST(PostArgsDecode, PositionalArray) {
  auto r = decode(R"(["note","bob",null,"hi",null,true,2,null,null,null,null])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, "note");
  EXPECT_EQ(r->to, "bob");
  EXPECT_EQ(r->body, "hi");
  EXPECT_TRUE(r->wake);
  EXPECT_EQ(r->hops, 2);
}

TEST(ActivityDerive, FirstRuleWins) {
  using activity::Activity;
  using activity::ActivityInputs;
  struct Case {
    ActivityInputs in;
    const char* wire;
  } cases[] = {
      {{"live", "speaking", true, true, true, true}, "awaiting_approval"},
      {{"live", "hearing", false, false, false, false}, "hearing"},
      {{"live", "speaking", false, false, false, false}, "speaking"},
      {{"live", "listening", true, true, false, true}, "listening"},
      {{"live", "transcribing", false, false, false, false}, "transcribing"},
      {{"live", "thinking", false, false, false, false}, "thinking"},
      {{"live", "thinking", false, true, false, false}, "running"},
      {{"live", "thinking", true, false, false, true}, "thinking"},
      {{"live", "dozing", true, false, false, false}, "thinking"},
      {{"live", "dozing", true, true, false, false}, "running"},
      {{"live", "dozing", false, false, false, true}, "working"},
      {{"live", "dozing", false, false, false, false}, "listening"},
      {{"Live", "speaking", false, false, false, false}, "idle"},
      {{"", "", true, false, false, false}, "thinking"},
      {{"", "", true, true, false, false}, "running"},
      {{"ended", "speaking", false, false, false, true}, "working"},
      {{"", "", false, false, false, false}, "idle"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(activity::wire(activity::derive(c.in)), c.wire) << c.in.call_state << "/" << c.in.call_phase;
  }
  EXPECT_EQ(orvex_json::to_json(Activity::AwaitingApproval), R"("awaiting_approval")");
}

}  // namespace
}  // namespace orvex_wm_types
