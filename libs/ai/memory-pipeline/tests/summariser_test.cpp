// The turn summariser over conversations made by real commits: which turns it sends, in batches of
// twelve, what it records of the drafts, and a reply that does not decode.
#include <gtest/gtest.h>

#include "libs/ai/memory-pipeline/summariser.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"

namespace memory_pipeline::testing {
namespace {

using memory_domain::models::ObservationKind;

// n finished turns; the ids of each turn's user message.
std::vector<std::string> turns(Pipeline& p, int n) {
  std::vector<std::string> keys;
  for (int i = 1; i <= n; ++i) {
    keys.push_back(p.say(Speaker::User, "question " + std::to_string(i), true));
    p.say(Speaker::Assistant, "answer " + std::to_string(i));
  }
  return keys;
}

std::string summaries(const std::vector<std::pair<long, std::string>>& drafts) {
  orvex_json::Array items;
  for (const auto& [turn, summary] : drafts) {
    orvex_json::Object item;
    item.push_back("turn", turn);
    item.push_back("summary", summary);
    items.push_back(orvex_json::Value(std::move(item)));
  }
  orvex_json::Object out;
  out.push_back("summaries", orvex_json::Value(std::move(items)));
  return text_of(orvex_json::Value(std::move(out)));
}

std::vector<std::uint64_t> numbers_sent(const Pipeline& p, std::size_t request) {
  std::vector<std::uint64_t> out;
  for (const auto& item : p.input_of(request).find("turns")->as_array()) out.push_back(*item.find("turn")->to_u64());
  return out;
}

stage::StageResult<std::vector<std::uint64_t>> summarise(Pipeline& p, std::string conversation) {
  const auto ctx = p.context();
  return p.wait(summariser::summarise_turns(ctx, std::move(conversation)));
}

TEST(Summariser, AnUnknownConversationOrAnUnfinishedTurnMakesNoCall) {
  Pipeline p;
  turns(p, 1);
  EXPECT_EQ(summarise(p, "conv_unknown"), std::vector<std::uint64_t>{});
  p.say(Speaker::User, "still waiting", true);
  p.answer(summaries({{1, "Asked a question"}}));
  EXPECT_EQ(summarise(p, p.memory.conv), std::vector<std::uint64_t>{1});
  EXPECT_EQ(numbers_sent(p, 0), std::vector<std::uint64_t>{1}) << "the last turn has no reply yet";
  EXPECT_EQ(summarise(p, p.memory.conv), std::vector<std::uint64_t>{}) << "nothing left to send";
  EXPECT_EQ(p.fake->calls(), 1u);
}

TEST(Summariser, TwentyFiveTurnsGoAsTwelveTwelveAndOne) {
  Pipeline p;
  const auto keys = turns(p, 25);
  std::vector<std::uint64_t> expected;
  for (std::uint64_t batch = 0; batch < 3; ++batch) {
    std::vector<std::pair<long, std::string>> drafts;
    for (long t = static_cast<long>(batch * 12 + 1); t <= std::min<long>(25, static_cast<long>(batch * 12 + 12)); ++t) {
      drafts.emplace_back(t, "turn " + std::to_string(t));
      expected.push_back(static_cast<std::uint64_t>(t));
    }
    p.answer(summaries(drafts));
  }
  EXPECT_EQ(summarise(p, p.memory.conv), expected);
  ASSERT_EQ(p.fake->calls(), 3u);
  EXPECT_EQ(numbers_sent(p, 0).size(), 12u);
  EXPECT_EQ(numbers_sent(p, 1).front(), 13u);
  EXPECT_EQ(numbers_sent(p, 2), std::vector<std::uint64_t>{25});
  EXPECT_EQ(p.fake->requests()[0].schema_name, "turn_summaries");
  EXPECT_EQ(p.memory.state.read([&](const auto& s) { return *s.turn_summaries.find(keys[24]); }), "turn 25");
}

TEST(Summariser, RecordsOnlyUsableDraftsOnOneLine) {
  Pipeline p;
  const auto keys = turns(p, 2);
  std::string long_text = std::string(150, 'a') + "\n" + std::string(150, 'b') + "\n   " + std::string(100, 'c');
  p.answer(summaries({{99, "not of this batch"}, {1, "   "}, {2, long_text}}));
  EXPECT_EQ(summarise(p, p.memory.conv), std::vector<std::uint64_t>{2});
  const auto recorded = p.memory.state.read([&](const auto& s) { return *s.turn_summaries.find(keys[1]); });
  EXPECT_EQ(recorded, std::string(150, 'a') + " " + std::string(149, 'b'));
  EXPECT_EQ(text_of(p.last_payload()),
            text_of(json(R"({"kind":"turn_summaries","summaries":[{"key":")" + keys[1] + R"(","summary":")" + recorded + R"("}]})")));
  EXPECT_TRUE(p.events->types() == std::vector<std::string>{"llm.call"}) << "the commit's events are not emitted";
}

TEST(Summariser, AForgottenMessagesTurnIsNeverSent) {
  Pipeline p;
  const auto keys = turns(p, 2);
  p.observe({keys[0]}, {{"forget the first question", ObservationKind::Deletion, Speaker::User, 1.0, {keys[0]}}});
  p.answer(summaries({{2, "second"}}));
  EXPECT_EQ(summarise(p, p.memory.conv), std::vector<std::uint64_t>{2});
  EXPECT_EQ(numbers_sent(p, 0), std::vector<std::uint64_t>{2});
}

TEST(Summariser, ABadReplyFailsAndEarlierBatchesStay) {
  Pipeline p;
  turns(p, 13);
  std::vector<std::pair<long, std::string>> first;
  for (long t = 1; t <= 12; ++t) first.emplace_back(t, "fine");
  p.answer(summaries(first));
  p.answer(R"({"turns":[]})");
  auto result = summarise(p, p.memory.conv);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().to_string().starts_with("summariser returned invalid output: missing field `summaries`"))
      << result.error().to_string();
  EXPECT_EQ(p.memory.state.read([](const auto& s) { return s.turn_summaries.size(); }), 12u);
  p.answer("[]");
  result = summarise(p, p.memory.conv);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().to_string().find("expected struct SummariserOutput"), std::string::npos)
      << result.error().to_string();
}

TEST(Summariser, JoinedCutsEachMessage) {
  Pipeline p;
  p.say(Speaker::User, std::string(1600, 'u'), true);
  p.say(Speaker::User, "again");
  p.say(Speaker::Assistant, "reply");
  p.say(Speaker::Tool, "tool output");
  p.say(Speaker::System, "system note");
  // One turn of all of them, as a caller may hold it.
  memory_domain::turns::Turn turn{p.memory.state.read([](const auto& s) {
                                    return std::vector(s.messages.begin(), s.messages.end());
                                  }),
                                  1};
  EXPECT_EQ(summariser::joined(turn, true), std::string(1500, 'u') + "\nagain");
  EXPECT_EQ(summariser::joined(turn, false), "reply\ntool output\nsystem note");
  EXPECT_EQ(summariser::joined(memory_domain::turns::Turn{}, true), "");
}

}  // namespace
}  // namespace memory_pipeline::testing
