// The observer over memories made by real commits: when it is due, what it shows the model, what
// it commits and reports, and the replies that change nothing.
#include <gtest/gtest.h>

#include "libs/ai/memory-pipeline/observer.h"
#include "libs/ai/memory-pipeline/tests/pipeline_fixture.h"

namespace memory_pipeline::testing {
namespace {

using memory_domain::ids::Timestamp;

constexpr std::string_view kFact =
    R"({"observations":[{"text":"The user likes tea","kind":"fact","speaker":"user","certainty":0.9,"source_message_ids":["%"]}]})";

std::string with_id(std::string_view pattern, const std::string& id) {
  std::string out(pattern);
  out.replace(out.find('%'), 1, id);
  return out;
}

std::size_t unobserved(const Pipeline& p) {
  return p.memory.state.read([](const auto& s) { return s.unobserved_in(std::nullopt).size(); });
}

TEST(Observer, IsDueAtItsThresholdOrWhenForced) {
  const observer::Observer stage;
  Pipeline p;
  EXPECT_FALSE(p.due(stage, true)) << "nothing unobserved, even with force";
  for (int i = 0; i < 3; ++i) p.say(Speaker::User, "message " + std::to_string(i));
  EXPECT_FALSE(p.due(stage, false));
  EXPECT_TRUE(p.due(stage, true));
  p.say(Speaker::Assistant, "the fourth");
  EXPECT_TRUE(p.due(stage, false));
  p.config.thresholds.observe_after_messages = 5;
  EXPECT_FALSE(p.due(stage, false));
}

TEST(Observer, ShowsTheBatchAndCommitsItWithTheDrafts) {
  const observer::Observer stage;
  Pipeline p;
  const Timestamp whole{std::chrono::sys_seconds(std::chrono::seconds(1714557600)), 0};
  const Timestamp micro{std::chrono::sys_seconds(std::chrono::seconds(1714557601)), 123456000};
  const auto first = p.say(Speaker::User, "I like tea", true, whole);
  const auto second = p.say(Speaker::Assistant, "Noted", false, micro);
  p.answer(with_id(kFact, first));

  auto outcome = p.run(stage);
  ASSERT_TRUE(outcome) << outcome.error().to_string();
  EXPECT_EQ(*outcome, (stage::StageOutcome{"observer", true, "2 messages -> 1 observations"}));
  const auto request = p.fake->requests().at(0);
  EXPECT_EQ(request.schema_name, "observations");
  EXPECT_EQ(text_of(p.input_of(0)),
            text_of(json(R"({"messages":[)"
                         R"({"id":")" + first + R"(","conversation":"T","role":"user","timestamp":"2024-05-01T10:00:00+00:00","content":"I like tea"},)"
                         R"({"id":")" + second + R"(","conversation":"T","role":"assistant","timestamp":"2024-05-01T10:00:01.123456+00:00","content":"Noted"}],)"
                         R"("open_observations":[]})")));
  EXPECT_EQ(text_of(p.last_payload()),
            text_of(json(R"({"kind":"observations","batch":[")" + first + R"(",")" + second + R"("],"drafts":[)"
                         R"({"text":"The user likes tea","kind":"fact","speaker":"user","certainty":0.9,"source_message_ids":[")" +
                         first + R"("]}]})")));
  EXPECT_EQ(unobserved(p), 0u);
  EXPECT_EQ(p.events->types(), (std::vector<std::string>{"llm.call", "observation.created"}));

  // The next pass shows the open observation.
  p.say(Speaker::User, "And coffee");
  p.answer(R"({"observations":[]})");
  ASSERT_TRUE(p.run(stage));
  const auto input = p.input_of(1);
  EXPECT_EQ(input.find("open_observations")->as_array().size(), 1u);
  EXPECT_EQ(*input.find("open_observations")->as_array()[0].string_at("text"), "The user likes tea");
}

TEST(Observer, EdgeCases) {
  struct Case {
    const char* name;
    int messages;       // by the host, plain
    int viewer;         // for a viewer or withheld
    const char* reply;  // none: no model call
    std::string summary;
    std::size_t drafts;
  };
  const Case cases[] = {
      {"an empty reply", 3, 0, R"({"observations":[]})", "3 messages -> 0 observations", 0},
      {"every message with an audience", 0, 3, nullptr, "3 messages covered, none of them the host's", 0},
      {"viewer messages stay in the batch", 1, 2, R"({"observations":[]})", "3 messages -> 0 observations", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const observer::Observer stage;
    Pipeline p;
    for (int i = 0; i < c.messages; ++i) p.say(Speaker::User, "hello " + std::to_string(i));
    for (int i = 0; i < c.viewer; ++i) p.for_viewer("v" + std::to_string(i), i == 1 ? R"({"kind":"withheld"})" : R"({"kind":"viewer","handle":"sam"})");
    if (c.reply) p.answer(c.reply);
    const std::size_t events_before = p.events->events().size();
    auto outcome = p.run(stage);
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(outcome->summary, c.summary);
    EXPECT_EQ(p.fake->calls(), c.reply ? 1u : 0u);
    EXPECT_EQ(p.last_payload().find("batch")->as_array().size(), 3u);
    EXPECT_EQ(p.last_payload().find("drafts")->as_array().size(), c.drafts);
    EXPECT_EQ(unobserved(p), 0u);
    if (!c.reply) EXPECT_EQ(p.events->events().size(), events_before) << "the commit's events are not emitted";
    if (c.reply) EXPECT_EQ(p.input_of(0).find("messages")->as_array().size(), static_cast<std::size_t>(c.messages));
  }
}

// Replies that must leave the ledger exactly as it was; the next pass sends the same batch.
TEST(Observer, BadRepliesChangeNothing) {
  const char* replies[] = {
      "The user likes tea.",
      "```json\n{\"observations\":[]}\n```",
      R"({"observations":[{"text":"t","kind":"opinion","speaker":"user","certainty":0.5,"source_message_ids":[]}]})",
      R"({"observations":[{"text":"t","kind":"fact","speaker":"user","certainty":1.2,"source_message_ids":[]}]})",
  };
  for (const char* bad : replies) {
    SCOPED_TRACE(bad);
    const observer::Observer stage;
    Pipeline p;
    p.say(Speaker::User, "one");
    p.say(Speaker::User, "two");
    const std::size_t nodes = p.nodes();
    const std::string state = p.state_text();
    p.answer(bad);
    auto outcome = p.run(stage);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(std::holds_alternative<error::pipeline_error::InvalidOutput>(outcome.error().value));
    EXPECT_EQ(p.nodes(), nodes);
    EXPECT_EQ(p.state_text(), state);
    EXPECT_EQ(unobserved(p), 2u);
    p.answer(R"({"observations":[]})");
    ASSERT_TRUE(p.run(stage));
    EXPECT_EQ(text_of(*p.input_of(1).find("messages")), text_of(*p.input_of(0).find("messages")));
  }
  Pipeline p;
  p.say(Speaker::User, "one");
  p.answer(R"({"observations":[{"text":"t","kind":"fact","speaker":"user","certainty":1.2,"source_message_ids":[]}]})");
  EXPECT_EQ(p.run(observer::Observer()).error().to_string(),
            "observer returned invalid output: certainty must be between 0 and 1, got 1.2");
}

TEST(Observer, AFailedCommitIsTheLedgersError) {
  Pipeline p;
  p.say(Speaker::User, "one");
  p.answer(R"({"observations":[]})");
  p.memory.store->fail_with("disk full");
  auto outcome = p.run(observer::Observer());
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(std::holds_alternative<error::pipeline_error::Dag>(outcome.error().value));
  EXPECT_EQ(p.events->types(), std::vector<std::string>{"llm.call"});
}

}  // namespace
}  // namespace memory_pipeline::testing
