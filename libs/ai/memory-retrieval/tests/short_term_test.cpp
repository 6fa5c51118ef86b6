#include "libs/ai/memory-retrieval/short_term.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "libs/ai/memory-domain/tests/state_fixture.h"
#include "libs/platform/json/json.h"

namespace memory_retrieval::short_term {
namespace {

using memory_domain::models::Speaker;
using memory_domain::testing::message;

// A conversation "c" of n turns, each a user message "question i" and an answer "answer i".
memory_domain::state::MemoryState turns_state(int n) {
  memory_domain::state::MemoryState s;
  s.conversations.push_back(memory_domain::testing::conversation("c", "C"));
  for (int i = 1; i <= n; ++i) {
    s.messages.push_back(message("u" + std::to_string(i), "c", Speaker::User, "question " + std::to_string(i)));
    s.messages.push_back(message("a" + std::to_string(i), "c", Speaker::Assistant, "answer " + std::to_string(i)));
  }
  return s;
}

orvex_json::Value args(std::string_view json) { return *orvex_json::read(json); }

TEST(ShortTerm, GetTurnsRanges) {
  const ShortTermMemory three(turns_state(3), "c", {});
  struct Case {
    std::string_view arguments;
    std::expected<std::string, std::string> result;
  } cases[] = {
      {R"({"from":3,"to":2,"detail":"summary"})",
       "2: (no summary) user: question 2\n3: (no summary) user: question 3"},
      {R"({"from":0,"to":1})", "1: (no summary) user: question 1"},
      {R"({"from":-5,"to":99})",
       "1: (no summary) user: question 1\n2: (no summary) user: question 2\n3: (no summary) user: question 3"},
      {R"({"from":4,"to":9})", std::unexpected("there are only 3 turns so far")},
      {R"({"from":" 1_0 ","to":3.9})", "3: (no summary) user: question 3"},  // 10..3 → 3..3
      {R"({"from":"3.9","to":3})", std::unexpected("from and to must be turn numbers")},
      {R"({"from":true,"to":false})", "1: (no summary) user: question 1"},
      {R"({"to":3})", std::unexpected("from and to must be turn numbers")},
      {R"({"from":[1],"to":3})", std::unexpected("from and to must be turn numbers")},
      {R"({"from":1,"to":1,"detail":"full","extra":1})", "## Turn 1\nuser: question 1\nassistant: answer 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(three.execute("get_turns", args(c.arguments)), c.result) << c.arguments;
  EXPECT_EQ(three.execute("get_everything", args("{}")), std::unexpected(std::string("unknown tool get_everything")));
  EXPECT_EQ(ShortTermMemory(turns_state(0), "c", {}).get_turns(1, 2, "summary"),
            std::unexpected(std::string("this conversation has no turns yet")));
  memory_domain::config::ShortTermConfig none;
  none.max_summary_turns = 0;
  EXPECT_EQ(ShortTermMemory(turns_state(3), "c", none).get_turns(1, 2, "summary"),
            std::unexpected(std::string("no turns in that range")));

  const ShortTermMemory many(turns_state(150), "c", {});
  const auto summaries = many.get_turns(1, 150, "summary");
  ASSERT_TRUE(summaries);
  EXPECT_EQ(std::ranges::count(*summaries, '\n'), 100);
  EXPECT_TRUE(summaries->ends_with(
      "\n100: (no summary) user: question 100\n"
      "[…stopped at turn 100: at most 100 turns per call with detail=\"summary\". Ask again from turn 101.]"));
  const auto fulls = many.get_turns(1, 20, "full");
  ASSERT_TRUE(fulls);
  EXPECT_TRUE(fulls->starts_with("## Turn 1\nuser: question 1\nassistant: answer 1\n\n## Turn 2\n"));
  EXPECT_TRUE(fulls->ends_with(
      "## Turn 8\nuser: question 8\nassistant: answer 8\n\n"
      "[…stopped at turn 8: at most 8 turns per call with detail=\"full\". Ask again from turn 9.]"));
  const auto caps = many.get_turns(1, 150, "FULL");
  EXPECT_TRUE(caps->ends_with("with detail=\"FULL\". Ask again from turn 101.]"));
}

TEST(ShortTerm, TextFormsAndRemovedTurns) {
  auto s = turns_state(3);
  s.messages[1].content = std::string(3005, 'x');
  s.turn_summaries.insert_or_assign("u3", "Talked about tea");
  s.turn_summaries.insert_or_assign("u1", "");  // empty: the fallback
  s.observations.push_back(memory_domain::testing::observation(
      "o", "forget", {"a2"}, memory_domain::models::ObservationStatus::Open,
      memory_domain::models::ObservationKind::Deletion));
  s.messages.push_back(message("u4", "c", Speaker::User, std::string(120, 'q') + "\n tail"));
  const ShortTermMemory m(s, "c", {});
  const auto& turns = m.turns();
  ASSERT_EQ(turns.size(), 4u);
  EXPECT_TRUE(m.full(turns[0]).ends_with(std::string(3000, 'x') + "\n[…truncated, 5 more characters]"));
  EXPECT_EQ(m.summary_line(turns[0]), "1: (no summary) user: question 1");
  EXPECT_EQ(m.summary_line(turns[1]), "2: [removed at the user's request]");
  EXPECT_EQ(m.full(turns[1]), "## Turn 2\n[removed at the user's request]");
  EXPECT_EQ(m.summary_line(turns[2]), "3: Talked about tea");
  EXPECT_EQ(m.summary(turns[3]), "(no summary) user: " + std::string(100, 'q') + "…");
  EXPECT_EQ(m.turn_of("a2"), 2u);
  EXPECT_EQ(m.turn_of("nope"), std::nullopt);
  EXPECT_EQ(m.search_turns("question"), "1: (no summary) user: question 1\n3: Talked about tea");
  EXPECT_EQ(m.search_turns("tea"), "3: Talked about tea");
  EXPECT_EQ(m.search_turns("?!"), "Give some search keywords.");
  EXPECT_EQ(m.execute("search_turns", args("{}")), "Give some search keywords.");
  EXPECT_EQ(m.search_turns("zebra"), "No turns match 'zebra'.");
  EXPECT_TRUE(m.recall("answer 2 question 2", 9, 5, 100).size() <= 2);
  for (const auto& r : m.recall("question answer", 9, 5, 100)) EXPECT_NE(r.turn, 2u);

  // Summaries written after the build arrive with refresh.
  s.turn_summaries.insert_or_assign("u1", "Greetings");
  ShortTermMemory refreshed = m;
  refreshed.refresh(s);
  EXPECT_EQ(refreshed.summary_line(refreshed.turns()[0]), "1: Greetings");
}

// A memory kept across calls (counted once, then advanced to each later state) answers every
// search and recall as a memory built from that state and scanned does: the same turns in the
// same order with the same texts, as turns are added, replies join the last turn, summaries
// arrive and change, and messages are forgotten. A state whose conversation no longer begins with
// the kept messages is refused and leaves the kept memory as it was.
TEST(ShortTerm, KeptIndexAnswersAsTheScanAcrossChanges) {
  using memory_domain::models::ObservationKind;
  using memory_domain::models::ObservationStatus;
  const char* const words[] = {"river", "harbour", "orchard", "market", "ferry", "Ann", "Bo", "Mira"};
  auto s = turns_state(0);
  auto say = [&](std::string id, Speaker role, int i) {
    s.messages.push_back(message(std::move(id), "c", role,
                                 std::string("we went to the ") + words[i % 8] + " with " + words[(i / 3) % 8] +
                                     (i % 5 == 0 ? " and the " + std::string(words[(i + 1) % 8]) : "")));
  };
  for (int i = 0; i < 30; ++i) {
    say("u" + std::to_string(i), Speaker::User, i);
    say("a" + std::to_string(i), Speaker::Assistant, i + 2);
  }
  s.messages.push_back(message("x0", "other", Speaker::User, "river river river"));  // another conversation
  ShortTermMemory kept(s, "c", {});
  kept.index();

  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"nothing changed", [] {}},
      {"new turns", [&] {
         for (int i = 30; i < 40; ++i) {
           say("u" + std::to_string(i), Speaker::User, i);
           say("a" + std::to_string(i), Speaker::Assistant, i + 5);
         }
       }},
      {"a reply joins the last turn", [&] { say("b39", Speaker::Assistant, 7); }},
      {"a turn without its reply yet", [&] { say("u40", Speaker::User, 3); }},
      {"summaries arrive", [&] {
         s.turn_summaries.insert_or_assign("u3", "Talked about the ferry and Mira");
         s.turn_summaries.insert_or_assign("u40", "A market question");
       }},
      {"a summary changes and one empties", [&] {
         s.turn_summaries.insert_or_assign("u3", "Only the orchard");
         s.turn_summaries.insert_or_assign("u5", "");
       }},
      {"a held message is marked observed", [&] { s.messages[4].observed = true; }},
      {"messages are forgotten", [&] {
         s.observations.push_back(memory_domain::testing::observation("o", "forget", {"a7", "u12"}, ObservationStatus::Open,
                                                                      ObservationKind::Deletion));
       }},
  };
  const char* const queries[] = {"river", "Mira river", "the ferry with Ann", "orchard Bo market", "zebra", "?!", "market"};
  for (const auto& [name, change] : steps) {
    change();
    ASSERT_TRUE(kept.advance(s, "c")) << name;
    const ShortTermMemory scanned(s, "c", {});
    ASSERT_EQ(kept.turns(), scanned.turns()) << name;
    for (const char* q : queries) {
      EXPECT_EQ(kept.search_turns(q), scanned.search_turns(q)) << name << ": " << q;
      EXPECT_EQ(kept.recall(q, 100, 10, 50), scanned.recall(q, 100, 10, 50)) << name << ": " << q;
      EXPECT_EQ(kept.recall(q, 20, 10, 50), scanned.recall(q, 20, 10, 50)) << name << ": " << q;
    }
  }

  // An earlier message changed: the kept memory cannot follow and stays as it was.
  const std::string before = kept.search_turns("river");
  s.messages[0].content = "nothing alike";
  EXPECT_FALSE(kept.advance(s, "c"));
  EXPECT_EQ(kept.search_turns("river"), before);
  s.messages.erase(s.messages.begin());
  EXPECT_FALSE(kept.advance(s, "c"));
}

TEST(ShortTerm, RecallThresholdsAndRepeats) {
  memory_domain::state::MemoryState s;
  s.conversations.push_back(memory_domain::testing::conversation("c", "C"));
  auto turn = [&](std::string id, std::string user, std::string answer) {
    s.messages.push_back(message("u" + id, "c", Speaker::User, std::move(user)));
    s.messages.push_back(message("a" + id, "c", Speaker::Assistant, std::move(answer)));
  };
  turn("1", "Where does Mira work these days?", "At Acme, on the data team.");
  turn("2", "What is the weather in Berlin?", "Cold and grey.");
  turn("3", "Tell me everything about Mira and Berlin lately", std::string(50, 'z'));
  s.messages.push_back(message("u4", "c", Speaker::User, "Where does Mira work these days?"));  // unfinished
  const ShortTermMemory m(s, "c", {});

  const auto repeat = m.recall("Where does Mira work these days?", 4, 2, 800);
  ASSERT_FALSE(repeat.empty());
  EXPECT_EQ(repeat[0].turn, 1u);
  EXPECT_TRUE(repeat[0].repeated);
  EXPECT_EQ(repeat[0].text,
            "Turn 1 (the user asked this before):\n  User: Where does Mira work these days?\n"
            "  You answered: At Acme, on the data team.");

  // Two terms: both must match; turn 3 holds both.
  const auto two = m.recall("Mira Berlin", 4, 5, 10);
  ASSERT_EQ(two.size(), 1u);
  EXPECT_EQ(two[0].turn, 3u);
  EXPECT_FALSE(two[0].repeated);
  EXPECT_TRUE(two[0].text.ends_with("You answered: " + std::string(10, 'z') + "…"));
  // Four terms: two suffice; turns 1 (mira) alone does not, 3 (mira, berlin) does, 2 (weather, berlin) does.
  std::vector<std::uint64_t> found;
  for (const auto& r : m.recall("Mira Berlin weather grey", 4, 5, 10)) found.push_back(r.turn);
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_TRUE(m.recall("Mira Berlin", 3, 5, 10).empty());  // only turns before 3
  EXPECT_TRUE(m.recall("Mira Berlin", 4, 0, 10).empty());
  EXPECT_TRUE(m.recall("the a", 4, 5, 10).empty());
}

TEST(ShortTerm, ContextHeaderAndToolSpecs) {
  auto s = turns_state(7);
  s.turn_summaries.insert_or_assign("u5", "Fifth");
  const ShortTermMemory m(s, "c", {});
  EXPECT_EQ(m.context_text(1, 2), "Current turn: 7. The whole conversation is shown below as messages.");
  EXPECT_EQ(m.context_text(6, 2),
            "Current turn: 7. Only turns 6\u20137 are shown below as messages. Turns 1\u20135 are not in your "
            "context: if the user refers to anything said earlier in this conversation, look it up with get_turns "
            "or search_turns before answering.\nSummaries of the turns just before:\n"
            "4: (no summary) user: question 4\n5: Fifth");
  EXPECT_FALSE(m.context_text(6, 0).contains("Summaries"));

  orvex_json::Array specs;
  for (const auto& spec : tool_specs()) specs.push_back(orvex_json::to_value(spec));
  EXPECT_EQ(
      orvex_json::to_string(orvex_json::Value(std::move(specs))),
      R"([{"name":"get_turns","description":"Read earlier turns of THIS conversation (a turn = one user message and your reply). detail \"summary\" gives one line per turn (cheap; use it to skim and find the right turns), \"full\" gives the exact messages.",)"
      R"("parameters":{"type":"object","additionalProperties":false,"required":["from","to","detail"],"properties":{)"
      R"("from":{"type":"integer","description":"First turn number (1 = the start of the conversation)."},)"
      R"("to":{"type":"integer","description":"Last turn number, inclusive."},)"
      R"("detail":{"type":"string","enum":["summary","full"]}}}},)"
      R"({"name":"search_turns","description":"Keyword search over the earlier turns of THIS conversation only (not long-term memory: for what you know about the user from past conversations, use the wiki). Returns matching turn numbers with one-line summaries; read them with get_turns(detail=\"full\").",)"
      R"("parameters":{"type":"object","additionalProperties":false,"required":["query"],"properties":{)"
      R"("query":{"type":"string","description":"Search keywords."}}}}])");
}

}  // namespace
}  // namespace memory_retrieval::short_term
