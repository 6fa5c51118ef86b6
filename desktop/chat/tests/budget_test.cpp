#include "desktop/chat/budget.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/chat/chat.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/testing/json.h"

namespace orvex_chat::chat::budget {
namespace {

using rurodi_model::model::AssistantMessage;
using rurodi_model::model::ToolCall;
using rurodi_model::model::ToolMessage;
using rurodi_model::model::UserMessage;
using orvex_testing::json;

constexpr std::string_view kNoRunAdvice =
    "If you need the rest, narrow what the call returns, but do not run again a call that changed anything.";

Message user(std::string text) { return UserMessage{std::move(text)}; }
Message reply(std::string text) { return AssistantMessage{std::move(text), {}}; }
std::string result(std::string_view body) { return "<result>" + std::string(body) + "</result>"; }
std::string letters(std::size_t n) { return std::string(n, 'x'); }
const std::string& content(const Message& m) { return std::get<UserMessage>(m).content; }

// The text of a cut before its notice, and the notice.
std::pair<std::string, std::string> split_cut(const std::string& cut_text) {
  const std::size_t at = cut_text.rfind("\n\n[Cut here:");
  if (at == std::string::npos) return {cut_text, ""};
  return {cut_text.substr(0, at), cut_text.substr(at + 2)};
}

TEST(ResultPartsTest, OpeningTagsAndClosings) {
  struct Case {
    const char* content;
    bool found;
    const char* head;
    const char* body;
    const char* tail;
    std::optional<std::string_view> id;
  };
  const Case cases[] = {
      {"<result>42</result>", true, "<result>", "42", "", std::nullopt},
      {" \n\xC2\xA0<result>a</result>b</result>\n", true, "<result>", "a</result>b", "\n", std::nullopt},
      {"<result id=\"r-1\">{}</result> then", true, "<result id=\"r-1\">", "{}", " then", "r-1"},
      {"<result id=\"abcdefghijklmnop\">x</result>", true, "<result id=\"abcdefghijklmnop\">", "x", "",
       "abcdefghijklmnop"},
      {"<result id=\"abcdefghijklmnopq\">x</result>", false, "", "", "", std::nullopt},
      {"<result id=\"a_b\">x</result>", false, "", "", "", std::nullopt},
      {"<result id=\"\">x</result>", false, "", "", "", std::nullopt},
      {"<result id=\"ab\" x>y</result>", false, "", "", "", std::nullopt},
      {"<result id=ab>y</result>", false, "", "", "", std::nullopt},
      {"<result id=\"ab", false, "", "", "", std::nullopt},
      {"<result>no closing tag", false, "", "", "", std::nullopt},
      {"see <result>1</result>", false, "", "", "", std::nullopt},
      {"   ", false, "", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    const Message m = user(c.content);
    const std::optional<ResultParts> parts = result_parts(m);
    ASSERT_EQ(parts.has_value(), c.found) << c.content;
    if (!parts) continue;
    EXPECT_EQ(parts->head, c.head) << c.content;
    EXPECT_EQ(parts->body, c.body) << c.content;
    EXPECT_EQ(parts->tail, c.tail) << c.content;
    EXPECT_EQ(parts->id, c.id) << c.content;
  }
  // Only a person-side message is a result.
  EXPECT_FALSE(result_parts(reply("<result>1</result>")));
}

TEST(ResultPartsTest, FieldsReadFromTheText) {
  struct Case {
    std::string text;
    std::string_view key;
    std::optional<std::string> value;
  };
  const Case cases[] = {
      {R"({"runId":"r-12_a","x":1})", "runId", "r-12_a"},
      {"{\n  \"jobId\" :\t \"job-7\"\n}", "jobId", "job-7"},
      {R"({"runId":"a.b"})", "runId", std::nullopt},
      {R"({"runId":7})", "runId", std::nullopt},
      {R"({"runId" "r"})", "runId", std::nullopt},
      {R"({"runId":"r)", "runId", std::nullopt},
      {R"({"run":"r"})", "runId", std::nullopt},
      // The first occurrence decides, even when a later one would read.
      {R"({"runId":"bad value","inner":{"runId":"good"}})", "runId", std::nullopt},
      {"{\"runId\":\"" + letters(64) + "\"}", "runId", letters(64)},
      {"{\"runId\":\"" + letters(65) + "\"}", "runId", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> got = field(c.text, c.key);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.value) << c.text;
  }
}

TEST(CutTest, TextKeepsItsPrefixAndSaysWhatWasCut) {
  const std::string text = letters(8001);
  const std::string out = cut(text, text.size(), 8000);
  EXPECT_EQ(out, letters(7300) +
                     "\n\n[Cut here: the result was 8001 characters and about 701 were not sent. The text above stops "
                     "at the cut, and this is a partial result — do not treat it as the whole, and do not infer "
                     "anything from the absence of a field. " +
                     std::string(kNoRunAdvice) + "]");

  // Multi-byte text is cut by bytes on a character boundary, so the notice is true.
  const std::string wide = [] {
    std::string s = "a";
    for (int i = 0; i < 5000; ++i) s += "\xC3\xA9";  // é
    return s;
  }();
  const auto [kept, notice] = split_cut(cut(wide, wide.size(), 8000));
  EXPECT_EQ(kept, wide.substr(0, 7299));
  EXPECT_NE(notice.find("the result was 10001 characters and about 2702 were not sent."), std::string::npos);

  // A budget below the notice's allowance keeps nothing of the text.
  EXPECT_EQ(split_cut(cut("abcdef", 6, 500)).first, "");
}

TEST(CutTest, JsonStaysValidAndNamesTheRun) {
  orvex_json::Array items;
  for (int i = 0; i < 400; ++i) items.emplace_back(letters(60) + std::to_string(i));
  orvex_json::Object o;
  o.push_back("runId", "run-9");
  o.push_back("items", std::move(items));
  const std::string text = "  " + orvex_json::to_pretty_string(orvex_json::Value(std::move(o))) + "\n";
  ASSERT_GT(text.size(), 8000u);

  const std::string out = cut(text, text.size(), 8000);
  const auto [kept, notice] = split_cut(out);
  ASSERT_LE(kept.size(), 7300u);
  const auto back = orvex_json::read(kept);
  ASSERT_TRUE(back) << kept;
  EXPECT_EQ(orvex_json::to_pretty_string(*back), kept);
  EXPECT_EQ(*back->as_object().find("runId"), orvex_json::Value("run-9"));
  EXPECT_NE(notice.find("Long strings and arrays above were shortened and say so; it is still valid JSON, but this "
                        "is a partial result"),
            std::string::npos);
  EXPECT_TRUE(notice.ends_with(
      "The whole result is durable: read it with wm.jobs.result(\"run-9\") inside a script and return only the part "
      "you need.]"))
      << notice;
  EXPECT_NE(notice.find("the result was " + std::to_string(text.size()) + " characters and about " +
                        std::to_string(text.size() - kept.size()) + " were not sent."),
            std::string::npos);

  // A value with no prunable part at all falls back to its shape, still JSON.
  const std::string one_key = "{\"" + letters(9000) + "\":1}";
  const auto shape_kept = orvex_json::read(split_cut(cut(one_key, one_key.size(), 8000)).first);
  ASSERT_TRUE(shape_kept);
  EXPECT_TRUE(shape_kept->is_object());
}

TEST(CutTest, BoundedCutsOnlyPast8000Bytes) {
  EXPECT_EQ(bounded(letters(8000)), letters(8000));
  const std::string cut_text = bounded(letters(8001));
  EXPECT_EQ(split_cut(cut_text).first, letters(7300));
  EXPECT_TRUE(already_shaped(cut_text));
}

TEST(ShapeTest, OldResultsElidedNewestCut) {
  struct Case {
    const char* name;
    std::vector<std::string> contents;  // every one a user message
    std::vector<bool> changed;
    std::uint64_t elided;
    std::uint64_t truncated;
  };
  const std::string old_ok = result(letters(2000));
  const std::string old_long = result(letters(2001));
  const std::string recent_ok = result(letters(8000));
  const std::string recent_long = result(letters(8001));
  const std::string with_id = "<result id=\"r1\">" + letters(9000) + "</result>";
  const std::string with_tail = result(letters(9000)) + " and more";
  const std::string elided_before = result("[This result was 9000 characters and is not repeated in full" +
                                           letters(3000) + "]");
  const Case cases[] = {
      {"old bound", {old_ok, old_long, recent_ok, recent_ok}, {false, true, false, false}, 1, 0},
      {"a blank tail still counts", {old_long + " \n", recent_ok + "\n", recent_ok}, {true, false, false}, 1, 0},
      {"recent bound", {old_ok, recent_ok, recent_long}, {false, false, true}, 0, 1},
      {"ids and tails are never touched", {with_id, with_tail, old_long, "hi", recent_ok, recent_ok},
       {false, false, true, false, false, false}, 1, 0},
      {"a result with an id does not take a recent place", {old_long, old_long, with_id, with_id},
       {false, false, false, false}, 0, 0},
      {"shaped before", {elided_before, old_long, recent_long}, {false, false, true}, 0, 1},
  };
  for (const Case& c : cases) {
    std::vector<Message> messages;
    for (const std::string& s : c.contents) messages.push_back(user(s));
    const Shaped shaped = shape(messages);
    ASSERT_EQ(shaped.messages.size(), messages.size()) << c.name;
    std::uint64_t before = 0, after = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(shaped.messages[i] != messages[i], c.changed[i]) << c.name << " at " << i;
      before += content(messages[i]).size();
      after += content(shaped.messages[i]).size();
    }
    EXPECT_EQ(shaped.shaping, (Shaping{messages.size(), before, after, c.elided, c.truncated})) << c.name;
    // Shaping what was shaped changes nothing and counts nothing.
    const Shaped again = shape(shaped.messages);
    EXPECT_EQ(again.messages, shaped.messages) << c.name;
    EXPECT_EQ(again.shaping, (Shaping{messages.size(), after, after, 0, 0})) << c.name;
  }
}

TEST(ShapeTest, ElisionNoticeTellsHowToReadTheRest) {
  struct Case {
    std::string body;
    const char* run;
    const char* instruction;
  };
  const std::string pad = letters(2100);
  const Case cases[] = {
      {R"({"jobId":"j-1","runId":"r-1","x":")" + pad + "\"}", " from run r-1",
       "This was a background job rather than a finished result, and its result is durable: read it with "
       "wm.jobs.result(\"j-1\") instead of starting the run again."},
      {R"({"runId":"r-22","pad":")" + pad + "\"}", " from run r-22",
       "Do not guess at the part that is missing. The whole result is durable: read it with "
       "wm.jobs.result(\"r-22\") inside a script and return only the part you need. Do not run the original call "
       "again; if it changed anything, that would change it twice."},
      {pad, "",
       "Do not guess at the part that is missing. Do not repeat a call that changed anything; that would change it "
       "twice."},
  };
  for (const Case& c : cases) {
    const std::vector<Message> messages = {user(result(c.body)), user(result("1")), user(result("2"))};
    const Shaped shaped = shape(messages);
    EXPECT_EQ(content(shaped.messages[0]),
              "<result>[This result" + std::string(c.run) + " was " + std::to_string(c.body.size()) +
                  " characters and is not repeated in full: the conversation has moved past it. What it meant is in "
                  "what was said after it. " +
                  c.instruction + "]</result>");
  }
}

TEST(ShapeTest, WireLengthAndCounts) {
  const std::vector<Message> messages = {
      user("hello"),
      AssistantMessage{std::nullopt, {ToolCall{"c1", "run", json(R"({"code": "1 + 1"})")}}},
      AssistantMessage{"ok", {}},
      ToolMessage{"c1", "run-tool", json(R"({"a": [1, 2]})")},
  };
  EXPECT_EQ(wire_len(messages[0]), 5u);
  EXPECT_EQ(wire_len(messages[1]), 3u + std::string(R"({"code":"1 + 1"})").size());
  EXPECT_EQ(wire_len(messages[2]), 2u);
  EXPECT_EQ(wire_len(messages[3]), std::string(R"({"a":[1,2]})").size());

  EXPECT_EQ(orvex_json::to_string(shape({}).shaping.to_json()),
            R"({"messages":0,"charsBefore":0,"charsAfter":0,"tokensBefore":0,"tokensAfter":0,"resultsElided":0,"resultsTruncated":0})");
  EXPECT_EQ(orvex_json::to_string(Shaping{3, 9, 5, 1, 2}.to_json()),
            R"({"messages":3,"charsBefore":9,"charsAfter":5,"tokensBefore":3,"tokensAfter":2,"resultsElided":1,"resultsTruncated":2})");
}

TEST(ShapeTest, CostOfTheConversationInMemory) {
  Chat chat(std::make_shared<orvex_clock::ManualClock>());
  const Stamp person = Stamp::person(stamp::Surface::Chat);
  chat.push_stamped(user("look"), person);
  chat.push_stamped(user(result(letters(5000))), person);
  chat.push_stamped(user(result("1")), person);
  chat.push_stamped(user(result("2")), person);
  const std::string elided =
      "<result>[This result was 5000 characters and is not repeated in full: the conversation has moved past it. "
      "What it meant is in what was said after it. Do not guess at the part that is missing. Do not repeat a call "
      "that changed anything; that would change it twice.]</result>";
  const std::uint64_t after = 4 + elided.size() + 2 * 18;
  EXPECT_EQ(orvex_json::to_string(cost(chat)),
            R"({"messages":4,"charsBefore":5057,"charsAfter":)" + std::to_string(after) +
                R"(,"tokensBefore":1265,"tokensAfter":)" + std::to_string((after + 3) / 4) +
                R"(,"resultsElided":1,"resultsTruncated":0,"note":"What the conversation costs a request. `tokensBefore` is the whole of it; `tokensAfter` is what is actually sent once results the conversation has moved past are elided. Nothing is lost: the full text is in the chat and in the TypeScript pane."})");
  // The chat keeps what was recorded.
  EXPECT_EQ(content(chat.snapshot()[1]), result(letters(5000)));
}

TEST(TaskShapeTest, StubsBeforeTheBoundCutsTheNewest) {
  const task::StubLookup lookup = [](std::string_view id) -> std::optional<std::string> {
    if (id == "r-1") return std::string("job-1");
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::vector<std::string> contents;
    std::uint64_t stub_before;
    std::vector<std::string> expected;  // empty: unchanged
    std::uint64_t elided;
    std::uint64_t truncated;
  };
  const std::string b2000 = letters(2000);
  const std::string stubbed_2000 =
      "<result>[elided to keep this task inside its context budget: 2000 characters; the ledger lists the run; do "
      "not run it again]</result>";
  const std::string long_id = "<result id=\"abcdefghijklmnopq\">" + b2000 + "</result>";
  const std::string underscore_id = "<result id=\"a_b\">" + b2000 + "</result>";
  const Case cases[] = {
      {"bound 2000", {result(b2000), result(letters(1999)), result("a"), result("b")}, 2, {stubbed_2000, "", "", ""},
       1, 0},
      {"at or past the bound", {result(b2000), result(b2000), result("a"), result("b")}, 1, {stubbed_2000, "", "", ""},
       1, 0},
      {"ids and tails count here",
       {"<result id=\"r-1\">" + b2000 + "</result> tail", "<result id=\"r-2\">" + b2000 + "</result>", result("a"),
        result("b")},
       4,
       {"<result id=\"r-1\">[elided to keep this task inside its context budget: 2000 characters; read it again with "
        "wm.jobs.result(\"job-1\"); do not run it again]</result> tail",
        "<result id=\"r-2\">[elided to keep this task inside its context budget: 2000 characters; the ledger lists the "
        "run; do not run it again]</result>",
        "", ""},
       2, 0},
      {"ids of 17 characters or with _ are no results", {long_id, underscore_id, result("a"), result("b")}, 4, {}, 0, 0},
      {"the two newest are never stubbed", {"hi", result(b2000), result(b2000)}, 3, {}, 0, 0},
      {"stubbed before",
       {"<result>[elided to keep this task inside its context budget" + b2000 + "</result>", result("a"), result("b")},
       3,
       {},
       0,
       0},
      {"newest cut keeps tag and tail",
       {result("a"), "<result id=\"r-1\">" + letters(8001) + "</result>\n"},
       0,
       {"", "<result id=\"r-1\">" + cut(letters(8001), 8001, 8000) + "</result>\n"},
       0, 1},
  };
  for (const Case& c : cases) {
    std::vector<Message> messages;
    for (const std::string& s : c.contents) messages.push_back(user(s));
    const Shaped shaped = task::shape(messages, task::StubParams{lookup, c.stub_before});
    ASSERT_EQ(shaped.messages.size(), messages.size()) << c.name;
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const bool unchanged = c.expected.empty() || c.expected[i].empty();
      EXPECT_EQ(content(shaped.messages[i]), unchanged ? c.contents[i] : c.expected[i]) << c.name << " at " << i;
    }
    EXPECT_EQ(shaped.shaping.results_elided, c.elided) << c.name;
    EXPECT_EQ(shaped.shaping.results_truncated, c.truncated) << c.name;
    // A second pass finds nothing more to do.
    const Shaped again = task::shape(shaped.messages, task::StubParams{lookup, c.stub_before});
    EXPECT_EQ(again.messages, shaped.messages) << c.name;
  }
}

}  // namespace
}  // namespace orvex_chat::chat::budget
