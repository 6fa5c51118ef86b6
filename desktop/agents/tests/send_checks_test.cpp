// The argument checks of agents.sendMessage over JSON read from text, as the command port hands
// it to the dispatcher.
#include "desktop/agents/send_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/testing/json.h"

namespace orvex_agents::send_checks {
namespace {

using orvex_testing::json;
using orvex_wm_types::args::agents::Delivery;

constexpr std::string_view kTopList =
    "to, text, subject, wake, replyTo, expectReply, noReply, onBehalfOf, deliver, dedupeKey, expect, from";
constexpr std::string_view kExpectList = "expect.ticket, expect.workspaceId, expect.windowId, expect.role";
constexpr std::string_view kTextRequired =
    "text is required: `text` is what you want to say, and a message without it is not one. Nothing was "
    "recorded or sent.";
constexpr std::string_view kTextNotString = "`text` must be a string: what you want to say";

// The unknown-field message as a reader sees it.
std::string unknown_message(std::string_view field, std::optional<std::string_view> meant, std::string_view list) {
  std::string message = "unknown field \"" + std::string(field) + "\"";
  if (meant) message += " (did you mean \"" + std::string(*meant) + "\"?)";
  return message + ". Nothing was recorded or sent. The fields are: " + std::string(list) + ".";
}

ApiError invalid(std::string message) { return ApiError("invalid_args", std::move(message)); }

TEST(SendChecksParse, RefusesEveryValueThatIsNotAnObject) {
  const ApiError expected = invalid(
      "agents.sendMessage takes one object, { to, text }: `to` is the address and `text` is what you want to say");
  for (std::string_view text : {R"([{"to": "fox", "text": "hi"}])", R"("to fox: hi")", "null", "3", "true", "[]"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse(json(text));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), expected);
  }
}

struct RefusalCase {
  std::string_view name;
  std::string_view args;
  std::string message;
};

class SendChecksRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SendChecksRefusal, NamesTheFault) {
  const auto parsed = parse(json(GetParam().args));
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error(), invalid(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(
    SendChecksUnknownFields, SendChecksRefusal,
    ::testing::Values(
        // Unknown fields are looked at before a missing text.
        RefusalCase{"MessageForText", R"({"to": "fox", "message": "hi"})", unknown_message("message", "text", kTopList)},
        // Matching is exact: a key that differs only in case is unknown, and suggested.
        RefusalCase{"CapitalisedText", R"({"to": "fox", "Text": "hi"})", unknown_message("Text", "text", kTopList)},
        RefusalCase{"ExpectWorkspace", R"({"to": "fox", "text": "hi", "expect": {"ticket": "T-1", "workspace": "w"}})",
                    unknown_message("expect.workspace", "expect.workspaceId", kExpectList)},
        RefusalCase{"ExpectWindow", R"({"text": "hi", "expect": {"window": "w1"}})",
                    unknown_message("expect.window", "expect.windowId", kExpectList)},
        // "workspace" means workspaceId only where there is one.
        RefusalCase{"TopLevelWorkspace", R"({"to": "fox", "text": "hi", "workspace": "w"})",
                    unknown_message("workspace", std::nullopt, kTopList)},
        // A confusion for a field of the top level is none inside "expect".
        RefusalCase{"ExpectMessage", R"({"text": "hi", "expect": {"message": "x"}})",
                    unknown_message("expect.message", std::nullopt, kExpectList)},
        // Only the first unknown key, in the object's own order, is named.
        RefusalCase{"FirstOfTwo", R"({"title": "status", "to": "fox", "msg": "hi"})",
                    unknown_message("title", "subject", kTopList)},
        RefusalCase{"FirstOfTwoReversed", R"({"msg": "hi", "to": "fox", "title": "status"})",
                    unknown_message("msg", "text", kTopList)},
        // The top level is checked before "expect", wherever the keys stand.
        RefusalCase{"TopLevelBeforeExpect", R"({"expect": {"workspace": "w"}, "text": "hi", "sender": "fox"})",
                    unknown_message("sender", "from", kTopList)},
        RefusalCase{"NoSuggestion", R"({"text": "hi", "tx": 1})", unknown_message("tx", std::nullopt, kTopList)}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    SendChecksText, SendChecksRefusal,
    ::testing::Values(RefusalCase{"Absent", R"({"to": "fox"})", std::string(kTextRequired)},
                      RefusalCase{"Null", R"({"to": "fox", "text": null})", std::string(kTextRequired)},
                      RefusalCase{"Empty", R"({"to": "fox", "text": ""})", std::string(kTextRequired)},
                      RefusalCase{"Blanks", R"({"to": "fox", "text": "  \t\n "})", std::string(kTextRequired)},
                      // U+3000 and U+2003: white space beyond ASCII.
                      RefusalCase{"UnicodeBlanks", R"({"to": "fox", "text": "\u3000\u2003"})",
                                  std::string(kTextRequired)},
                      RefusalCase{"Number", R"({"to": "fox", "text": 42})", std::string(kTextNotString)},
                      RefusalCase{"Flag", R"({"to": "fox", "text": false})", std::string(kTextNotString)},
                      RefusalCase{"List", R"({"to": "fox", "text": ["hi"]})", std::string(kTextNotString)},
                      RefusalCase{"Object", R"({"to": "fox", "text": {"say": "hi"}})", std::string(kTextNotString)}),
    [](const auto& info) { return std::string(info.param.name); });

// What the shape checks pass on is the shared decoder's to refuse, with its own words.
TEST(SendChecksParse, LeavesTypeFaultsToTheDecoder) {
  for (std::string_view text : {R"({"to": "fox", "text": "hi", "deliver": "soon"})",
                                R"({"to": "fox", "text": "hi", "deliver": "Immediate"})",
                                R"({"to": "fox", "text": "hi", "expect": "T-1"})",
                                R"({"to": "fox", "text": "hi", "expect": [{"workspace": "w"}]})",
                                R"({"to": "fox", "text": "hi", "expect": {"ticket": 7}})",
                                R"({"to": 5, "text": "hi"})"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse(json(text));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().code, "invalid_args");
    EXPECT_FALSE(parsed.error().message.empty());
    EXPECT_EQ(parsed.error().message.find("unknown field"), std::string::npos);
    EXPECT_NE(parsed.error().message, kTextRequired);
  }
  // An "expect" that is not an object skips the field check and is named by the decoder.
  const auto not_record = parse(json(R"({"text": "hi", "expect": "T-1"})"));
  ASSERT_FALSE(not_record.has_value());
  EXPECT_NE(not_record.error().message.find("struct Expect"), std::string::npos) << not_record.error();
}

TEST(SendChecksParse, DecodesEveryField) {
  const auto parsed = parse(json(R"({
    "to": "Fox", "text": " the build is green ", "subject": "build", "wake": true, "replyTo": "ev-7",
    "expectReply": true, "noReply": false, "onBehalfOf": "console", "deliver": "whenIdle",
    "dedupeKey": "build-1", "expect": {"ticket": "T-1", "workspaceId": "ws1", "windowId": "w3", "role": "review"},
    "from": "owl"})"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->to, "Fox");
  EXPECT_EQ(parsed->text, " the build is green ");
  EXPECT_EQ(parsed->subject, "build");
  EXPECT_EQ(parsed->wake, true);
  EXPECT_EQ(parsed->reply_to, "ev-7");
  EXPECT_EQ(parsed->expect_reply, true);
  EXPECT_EQ(parsed->no_reply, false);
  EXPECT_EQ(parsed->on_behalf_of, "console");
  EXPECT_EQ(parsed->deliver, Delivery::WhenIdle);
  EXPECT_EQ(parsed->dedupe_key, "build-1");
  ASSERT_TRUE(parsed->expect.has_value());
  EXPECT_EQ(parsed->expect->ticket, "T-1");
  EXPECT_EQ(parsed->expect->workspace_id, "ws1");
  EXPECT_EQ(parsed->expect->window_id, "w3");
  EXPECT_EQ(parsed->expect->role, "review");
  EXPECT_EQ(parsed->from, "owl");
}

TEST(SendChecksParse, LeavesAbsentFieldsAtTheirDefaults) {
  const auto parsed = parse(json(R"({"text": "hi", "deliver": "immediate", "expect": {}})"));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(parsed->to, "");
  EXPECT_EQ(parsed->deliver, Delivery::Immediate);
  ASSERT_TRUE(parsed->expect.has_value());
  EXPECT_FALSE(parsed->expect->ticket.has_value());
  EXPECT_FALSE(parsed->subject.has_value());
  EXPECT_FALSE(parsed->wake.has_value());
  EXPECT_FALSE(parsed->from.has_value());
}

struct SuggestCase {
  std::string_view key;
  bool in_expect;
  std::optional<std::string_view> meant;
};

TEST(SendChecksSuggest, FindsTheMeantField) {
  const std::vector<SuggestCase> cases = {
      {"message", false, "text"},
      {"Message", false, "text"},          // the table matches normalised names
      {"instruction", false, "text"},
      {"agent", false, "to"},
      {"in_reply_to", false, "replyTo"},
      {"idempotency-key", false, "dedupeKey"},
      {"mode", false, "deliver"},
      {"as", false, "from"},               // a table row is not held to four characters
      {"\u212Aey", false, "dedupeKey"},    // the Kelvin sign lower-cases to "k"
      {"brief", true, "ticket"},
      {"workspace", true, "workspaceId"},
      {"workspace", false, std::nullopt},
      {"message", true, std::nullopt},
      {"Reply_To", false, "replyTo"},      // normalisation
      {"dedupe-key", false, "dedupeKey"},
      {"DEDUPE_KEY", false, "dedupeKey"},
      {"window_id", true, "windowId"},
      {"dedupKey", false, "dedupeKey"},    // distance 1
      {"expctRply", false, "expectReply"},  // distance 2
      {"xpctRply", false, std::nullopt},    // distance 3
      {"subjectline", false, std::nullopt},     // distance 4
      {"t\u00EBxt", false, "text"},        // four characters, five bytes: distance 1
      {"tx", false, std::nullopt},         // fewer than four characters
      {"t\u00F6\u00F6", false, std::nullopt},  // three characters in five bytes, distance 2 from "to"
      {"rolle", true, "role"},
      {"ticket_no", true, "ticket"},
      {"ticket_number", true, std::nullopt},
  };
  for (const SuggestCase& c : cases) {
    SCOPED_TRACE(c.key);
    if (c.in_expect) {
      EXPECT_EQ(suggest(c.key, kExpectFields), c.meant);
    } else {
      EXPECT_EQ(suggest(c.key, kFields), c.meant);
    }
  }
}

// "frto" is two edits from both "to" and "from": the earlier field in the list wins.
TEST(SendChecksSuggest, TiesGoToTheEarlierField) {
  const std::vector<std::string_view> to_first = {"to", "from"};
  const std::vector<std::string_view> from_first = {"from", "to"};
  EXPECT_EQ(suggest("frto", to_first), "to");
  EXPECT_EQ(suggest("frto", from_first), "from");
  EXPECT_EQ(suggest("frto", kFields), "to");
}

TEST(SendChecksUnknown, PassesAnObjectOfKnownFields) {
  EXPECT_EQ(unknown(json(R"({"to": 1, "text": 2, "from": 3})").as_object(), kFields, ""), std::nullopt);
  EXPECT_EQ(unknown(orvex_json::Object(), kExpectFields, kExpectPrefix), std::nullopt);
  const auto refused = unknown(json(R"({"role": "a", "Role": "b"})").as_object(), kExpectFields, kExpectPrefix);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(*refused, invalid(unknown_message("expect.Role", "expect.role", kExpectList)));
}

TEST(SendChecksBeforeSend, RefusesBlankText) {
  for (std::string_view text : {"", " ", "\t\r\n", "\u00A0\u2028"}) {
    SendArgs args;
    args.to = "fox";
    args.text = std::string(text);
    const auto checked = before_send(args);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(), invalid(std::string(kTextRequired)));
  }
  SendArgs args;
  args.text = "  hi ";
  EXPECT_TRUE(before_send(args).has_value());
}

}  // namespace
}  // namespace orvex_agents::send_checks
