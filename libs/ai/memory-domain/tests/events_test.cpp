#include "libs/ai/memory-domain/events.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/transcript.h"
#include "libs/platform/json/json.h"

namespace memory_domain {
namespace {

using events::Event;
using transcript::ImportedRole;
using transcript::Transcript;

orvex_json::Value json(std::string_view text) { return *orvex_json::read(text); }

TEST(Events, PayloadWrapsEverythingButAnObject) {
  struct Case {
    std::string_view value, payload;
  } cases[] = {
      {R"({"a":1})", R"({"a":1})"},    {"5", R"({"value":5})"},        {"null", R"({"value":null})"},
      {"[1,2]", R"({"value":[1,2]})"}, {R"("x")", R"({"value":"x"})"}, {"true", R"({"value":true})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(orvex_json::to_string(orvex_json::Value(events::payload(json(c.value)))), c.payload);
}

TEST(Events, JsonForms) {
  const Event made = Event::create(3, "observed", 2, events::payload(json("7")));
  EXPECT_EQ(orvex_json::to_json(made), R"({"seq":3,"type":"observed","turn":2,"ts":")" + ids::format_time(made.ts) +
                                           R"(","payload":{"value":7}})");
  const auto before = ids::now();
  auto read = orvex_json::from_text<Event>(R"({"seq":3,"type":"x","turn":1})");
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->payload.empty());
  EXPECT_GE(read->ts, before);
  EXPECT_LE(read->ts, ids::now());
  struct Case {
    std::string_view text, message;
  } failures[] = {
      {R"({"seq":3,"type":"x"})", "missing field `turn`"},
      {R"({"seq":3,"type":"x","turn":1,"payload":5})", "invalid type: integer `5`, expected a map"},
      {R"({"seq":3,"type":"x","turn":1,"payload":[1]})", "invalid type: sequence, expected a map"},
      {R"({"seq":3,"type":"x","turn":1,"payload":null})", "invalid type: null, expected a map"},
      {R"({"seq":3,"type":"x","turn":1,"ts":"soon"})", "invalid timestamp 'soon'"},
  };
  for (const auto& c : failures) EXPECT_EQ(orvex_json::from_text<Event>(c.text).error().message, c.message) << c.text;
}

TEST(Transcripts, TurnsGroupAssistantMessagesAfterTheirUserMessage) {
  const auto sizes = [](std::vector<ImportedRole> roles) {
    Transcript t{"t", "s", std::nullopt, {}};
    for (auto r : roles) t.messages.push_back({r, "c", std::nullopt});
    std::vector<std::size_t> out;
    for (const auto& turn : t.turns()) out.push_back(turn.size());
    return out;
  };
  using enum ImportedRole;
  EXPECT_EQ(sizes({Assistant, User, Assistant, Assistant, User, User}), (std::vector<std::size_t>{1, 3, 1, 1}));
  EXPECT_EQ(sizes({User, Assistant, Assistant, User}), (std::vector<std::size_t>{3, 1}));
  EXPECT_EQ(sizes({}), (std::vector<std::size_t>{}));
}

TEST(Transcripts, JsonForms) {
  auto t = orvex_json::from_text<Transcript>(
      R"({"title":"t","source":"chatgpt","messages":[{"role":"user","content":"hi","timestamp":"2024-05-01T12:00:00+02:00"},{"role":"assistant","content":"yo","x":1}]})");
  ASSERT_TRUE(t) << t.error().to_string();
  EXPECT_EQ(
      orvex_json::to_json(*t),
      R"({"title":"t","source":"chatgpt","path":null,"messages":[{"role":"user","content":"hi","timestamp":"2024-05-01T10:00:00.000000Z"},{"role":"assistant","content":"yo","timestamp":null}]})");
  EXPECT_EQ(t->turns().front().back().content, "yo");
  struct Case {
    std::string_view text, message;
  } failures[] = {
      {R"({"title":"t","source":"s","messages":[{"role":"system","content":"c"}]})",
       "unknown variant `system`, expected `user` or `assistant`"},
      {R"({"title":"t","source":"s","messages":[{"role":"User","content":"c"}]})",
       "unknown variant `User`, expected `user` or `assistant`"},
      {R"({"title":"t","source":"s"})", "missing field `messages`"},
      {R"({"source":"s","messages":[]})", "missing field `title`"},
      {R"({"title":"t","source":"s","messages":[{"role":"user"}]})", "missing field `content`"},
      {R"({"title":"t","source":"s","messages":[{"role":"user","content":"c","timestamp":"noon"}]})",
       "invalid timestamp 'noon'"},
  };
  for (const auto& c : failures)
    EXPECT_EQ(orvex_json::from_text<Transcript>(c.text).error().message, c.message) << c.text;
}

}  // namespace
}  // namespace memory_domain
