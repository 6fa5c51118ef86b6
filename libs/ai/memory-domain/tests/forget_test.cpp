#include "libs/ai/memory-domain/forget.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "libs/ai/memory-domain/tests/state_fixture.h"
#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/turns.h"
#include "libs/platform/json/json.h"

namespace memory_domain::forget {
namespace {

using models::ClaimStatus;
using models::ObservationKind;
using models::ObservationStatus;
using models::ReflectionStatus;
using models::Speaker;
using testing::message;
using testing::observation;
using testing::reflection;

constexpr std::string_view kRedacted = "[redacted at user request]";

// Two conversations: c1 (user, assistant, assistant, user) and c2 (user, assistant). One
// observation draws on both, one only on c1; reflections pending and promoted on the c1-only one,
// one on both kinds; wiki claims from them, one already superseded, one already redacted.
state::MemoryState fixture() {
  state::MemoryState s;
  s.turn = 9;
  s.conversations = {testing::conversation("c1", "One"), testing::conversation("c2", "Two")};
  s.messages = {message("u1", "c1", Speaker::User, "I moved to Berlin"),
                message("v1", "c2", Speaker::User, "Berlin is cold"),
                message("a1", "c1", Speaker::Assistant, "Noted"),
                message("a2", "c1", Speaker::Assistant, "Anything else?"),
                message("w1", "c2", Speaker::Assistant, "Brr"),
                message("u2", "c1", Speaker::User, "No")};
  s.observations = {observation("o_shared", "Lives in Berlin", {"u1", "v1"}),
                    observation("o_only", "Moved recently", {"u1", "a1"}, ObservationStatus::Reflected),
                    observation("o_c2", "Finds Berlin cold", {"v1"}),
                    observation("o_none", "No source", {}),
                    observation("o_del", "Forget the cold", {"w1"}, ObservationStatus::Open, ObservationKind::Deletion)};
  s.reflections = {reflection("r_pending", "Recently moved", {"o_only"}),
                   reflection("r_promoted", "Lives in Berlin now", {"o_only", "o_only"}, ReflectionStatus::Promoted),
                   reflection("r_mixed", "Berlin", {"o_only", "o_c2"}),
                   reflection("r_empty", "Nothing", {})};
  s.wiki = testing::fixture_wiki();
  auto& claims = s.wiki.pages.find(std::string_view("people/mira-holt"))->claims;
  claims[0].source_reflection_ids = {"r_pending"};
  claims[0].history = {"Lived in Bonn."};
  claims[1].source_reflection_ids = {"r_promoted", "r_pending"};
  claims[1].status = ClaimStatus::Superseded;
  claims[1].history = {"older"};
  claims[2].source_reflection_ids = {"r_mixed"};
  auto& tax = *s.wiki.pages.find(std::string_view("topics/tax"));
  tax.claims.push_back(models::WikiClaim::create(std::string(kRedacted), {"r_pending"}, 3));
  tax.version = std::numeric_limits<std::uint64_t>::max();
  s.wiki.unresolved = {{"men_1", "Ben", "t", {}, {"r_pending", "r_promoted"}, 1, false},
                       {"men_2", "Ben", "t", {}, {"r_pending", "r_mixed"}, 1, false},
                       {"men_3", "Ben", "t", {}, {}, 1, false}};
  s.turn_summaries.insert_or_assign("u1", "moved");
  s.turn_summaries.insert_or_assign("v1", "cold");
  s.node_of.insert_or_assign("c1", dag::node::NodeId("uN1"));
  return s;
}

TEST(Forget, RemovesWithoutForgetting) {
  auto s = fixture();
  const auto observations = s.observations;
  const auto removed = remove_conversation(s, "c1", false);
  ASSERT_TRUE(removed);
  EXPECT_EQ(orvex_json::to_json(*removed), R"({"messages":4,"observations":0,"reflections":0,"claims":0})");
  ASSERT_EQ(s.conversations.size(), 1u);
  EXPECT_EQ(s.conversations[0].id, "c2");
  ASSERT_EQ(s.messages.size(), 2u);
  EXPECT_EQ(s.messages[0].id, "v1");
  EXPECT_EQ(s.messages[1].id, "w1");
  EXPECT_FALSE(s.turn_summaries.contains("u1"));
  EXPECT_TRUE(s.turn_summaries.contains("v1"));
  // No observation points at a message that is gone, and none loses its text or status.
  auto kept = observations;
  kept[0].source_message_ids = {"v1"};
  kept[1].source_message_ids = {};
  EXPECT_EQ(s.observations, kept);
  EXPECT_TRUE(s.node_of.contains("c1"));

  const auto again = s;
  EXPECT_FALSE(remove_conversation(s, "c1", false));
  EXPECT_FALSE(remove_conversation(s, "c1", true));
  EXPECT_FALSE(remove_conversation(s, "C2", true));
  EXPECT_EQ(s, again);
}

TEST(Forget, RedactsWhatCameOnlyFromTheConversation) {
  auto s = fixture();
  const auto before = s;
  const auto removed = remove_conversation(s, "c1", true);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (Removed{4, 1, 2, 1}));

  struct ObsRow {
    std::string_view id, text;
    ObservationStatus status;
    std::vector<std::string> sources;
  } obs_rows[] = {{"o_shared", "Lives in Berlin", ObservationStatus::Open, {"v1"}},
                  {"o_only", kRedacted, ObservationStatus::Discarded, {}},
                  {"o_c2", "Finds Berlin cold", ObservationStatus::Open, {"v1"}},
                  {"o_none", "No source", ObservationStatus::Open, {}},
                  {"o_del", "Forget the cold", ObservationStatus::Open, {"w1"}}};
  ASSERT_EQ(s.observations.size(), std::size(obs_rows));
  for (std::size_t i = 0; i < std::size(obs_rows); ++i) {
    const auto& o = s.observations[i];
    EXPECT_EQ(o.id, obs_rows[i].id);
    EXPECT_EQ(o.text, obs_rows[i].text) << o.id;
    EXPECT_EQ(o.status, obs_rows[i].status) << o.id;
    EXPECT_EQ(o.source_message_ids, obs_rows[i].sources) << o.id;
  }

  struct RefRow {
    std::string_view id, text;
    ReflectionStatus status;
    std::optional<std::string> reason;
  } ref_rows[] = {{"r_pending", kRedacted, ReflectionStatus::Rejected, "its conversation was deleted"},
                  {"r_promoted", kRedacted, ReflectionStatus::Promoted, std::nullopt},
                  {"r_mixed", "Berlin", ReflectionStatus::Pending, std::nullopt},
                  {"r_empty", "Nothing", ReflectionStatus::Pending, std::nullopt}};
  for (std::size_t i = 0; i < std::size(ref_rows); ++i) {
    const auto& r = s.reflections[i];
    EXPECT_EQ(r.text, ref_rows[i].text) << r.id;
    EXPECT_EQ(r.status, ref_rows[i].status) << r.id;
    EXPECT_EQ(r.status_reason, ref_rows[i].reason) << r.id;
    EXPECT_EQ(r.observation_ids, before.reflections[i].observation_ids) << r.id;
  }

  const auto& page = *s.wiki.page("people/mira-holt");
  EXPECT_EQ(page.claims[0].status, ClaimStatus::Deleted);
  EXPECT_EQ(page.claims[0].text, kRedacted);
  EXPECT_TRUE(page.claims[0].history.empty());
  EXPECT_EQ(page.claims[0].updated_turn, 9u);
  EXPECT_EQ(page.claims[1].status, ClaimStatus::Superseded);  // redacted, not counted
  EXPECT_EQ(page.claims[1].text, kRedacted);
  EXPECT_TRUE(page.claims[1].history.empty());
  EXPECT_EQ(page.claims[2], before.wiki.page("people/mira-holt")->claims[2]);
  EXPECT_EQ(page.version, 2u);
  EXPECT_EQ(page.updated_turn, 9u);
  // A claim already redacted is skipped and its page left alone (its version would not saturate
  // otherwise either).
  EXPECT_EQ(*s.wiki.page("topics/tax"), *before.wiki.page("topics/tax"));

  ASSERT_EQ(s.wiki.unresolved.size(), 2u);
  EXPECT_EQ(s.wiki.unresolved[0].id, "men_2");
  EXPECT_EQ(s.wiki.unresolved[1].id, "men_3");
  EXPECT_EQ(s.turn, before.turn);
  EXPECT_EQ(s.node_of, before.node_of);
}

TEST(Forget, PageVersionSaturates) {
  auto s = fixture();
  auto& tax = *s.wiki.pages.find(std::string_view("topics/tax"));
  tax.claims.back().text = "Files in April.";
  ASSERT_TRUE(remove_conversation(s, "c1", true));
  EXPECT_EQ(s.wiki.page("topics/tax")->version, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(s.wiki.page("topics/tax")->claims.back().text, kRedacted);
}

std::vector<std::vector<std::string>> shape(const std::vector<turns::Turn>& ts) {
  std::vector<std::vector<std::string>> out;
  for (std::size_t i = 0; i < ts.size(); ++i) {
    EXPECT_EQ(ts[i].number, i + 1);
    out.emplace_back();
    for (const auto& m : ts[i].messages) out.back().push_back(m.id);
  }
  return out;
}

// A removal through indexes that earlier lookups, appends, removals or a replaced state left
// behind does what it does on a fresh copy of the same state (whose indexes start empty), and the
// lookups after it answer alike.
TEST(Forget, IndexesLeftByEarlierWorkRemoveAsAFreshState) {
  const auto warm = [](state::MemoryState& s) {
    ASSERT_NE(s.last_message_in("c1"), nullptr);
    ASSERT_NE(s.message_mut("u2"), nullptr);
    s.observations_citing({"u1"});
  };
  struct Case {
    const char* name;
    std::function<void(state::MemoryState&)> before;
  };
  const Case cases[] = {
      {"indexes covering the lists", warm},
      {"messages, observations and summaries appended after the lookups",
       [&](state::MemoryState& s) {
         warm(s);
         s.messages.push_back(message("u3", "c1", Speaker::User, "Later"));
         s.messages.push_back(message("v2", "c2", Speaker::User, "Still cold"));
         s.observations.push_back(observation("o_new", "Said more", {"u3", "v2"}));
         s.observations.push_back(observation("o_late", "Only later", {"u3"}));
         s.turn_summaries.insert_or_assign("u3", "later");
         for (int i = 0; i < 20; ++i) s.turn_summaries.insert_or_assign("x" + std::to_string(i), "other");
       }},
      {"another conversation removed first",
       [&](state::MemoryState& s) {
         warm(s);
         ASSERT_TRUE(remove_conversation(s, "c2", false));
       }},
      {"the state replaced by another after the lookups",
       [&](state::MemoryState& s) {
         warm(s);
         auto other = fixture();
         warm(other);
         std::swap(other.messages[0], other.messages[1]);
         other.observations[2].source_message_ids = {"u2"};
         s = other;
       }},
  };
  for (const auto& c : cases) {
    for (const bool forget : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (forget ? ", forgetting" : ""));
      auto s = fixture();
      c.before(s);
      auto fresh = s;
      const auto removed = remove_conversation(s, "c1", forget);
      EXPECT_EQ(removed, remove_conversation(fresh, "c1", forget));
      EXPECT_EQ(s.to_text(), fresh.to_text());
      EXPECT_FALSE(s.turn_summaries.contains("u1"));
      EXPECT_EQ(s.last_message_in("c1"), nullptr);
      const auto* last = s.last_message_in("c2");
      const auto* fresh_last = fresh.last_message_in("c2");
      ASSERT_EQ(last == nullptr, fresh_last == nullptr);
      if (last != nullptr) EXPECT_EQ(last->id, fresh_last->id);
      for (const char* id : {"u1", "u3", "v1", "v2", "w1", "u2"}) {
        EXPECT_EQ(s.observations_citing({id}), fresh.observations_citing({id})) << id;
        auto fresh_copy = fresh;
        EXPECT_EQ(fresh.observations_citing({id}), fresh_copy.observations_citing({id})) << id;
      }
    }
  }
}

TEST(Turns, GroupingKeysAndFinishing) {
  const auto s = fixture();
  const auto c1 = turns::conversation_turns(s, "c1");
  EXPECT_EQ(shape(c1), (std::vector<std::vector<std::string>>{{"u1", "a1", "a2"}, {"u2"}}));
  EXPECT_TRUE(c1[0].finished());
  EXPECT_FALSE(c1[1].finished());
  EXPECT_EQ(c1[0].key(), "u1");
  EXPECT_TRUE(c1[0].contains("a2"));
  EXPECT_FALSE(c1[0].contains("u2"));
  EXPECT_EQ(turns::Turn{}.key(), "");
  EXPECT_TRUE(turns::conversation_turns(s, "c9").empty());

  auto t = s;
  t.messages.insert(t.messages.begin(), message("s0", "c3", Speaker::Assistant, "Welcome"));
  t.messages.push_back(message("s1", "c3", Speaker::Tool, "done"));
  t.messages.push_back(message("s2", "c3", Speaker::User, "thanks"));
  const auto c3 = turns::conversation_turns(t, "c3");
  EXPECT_EQ(shape(c3), (std::vector<std::vector<std::string>>{{"s0", "s1"}, {"s2"}}));
  EXPECT_TRUE(c3[0].finished());
}

TEST(Turns, ForgottenMessagesAndTurnsAwaitingSummary) {
  auto s = fixture();
  EXPECT_EQ(turns::forgotten_message_ids(s), (turns::MessageIds{"w1"}));  // the deletion's sources
  s.observations[2].text = std::string(kRedacted);                          // o_c2, a fact
  EXPECT_EQ(turns::forgotten_message_ids(s), (turns::MessageIds{"w1", "v1"}));

  s.conversations.push_back(testing::conversation("c4", "Four"));
  s.messages.push_back(message("x1", "c4", Speaker::User, "a"));
  s.messages.push_back(message("x2", "c4", Speaker::Assistant, "b"));
  s.messages.push_back(message("x3", "c4", Speaker::User, "c"));
  s.messages.push_back(message("x4", "c4", Speaker::Assistant, "d"));
  s.messages.push_back(message("x5", "c4", Speaker::User, "e"));
  s.messages.push_back(message("x6", "c4", Speaker::Assistant, "f"));
  s.messages.push_back(message("x7", "c4", Speaker::User, "unfinished"));
  s.turn_summaries.insert_or_assign("x1", "summarised");
  s.observations.push_back(observation("o_x", "forget this", {"x6"}, ObservationStatus::Open,
                                       ObservationKind::Deletion));
  s.messages.push_back(message("y1", "c-unknown", Speaker::User, "q"));
  s.messages.push_back(message("y2", "c-unknown", Speaker::Assistant, "r"));

  struct Row {
    std::string_view conversation;
    std::vector<std::vector<std::string>> turns;
    std::vector<std::uint64_t> numbers;
  } rows[] = {{"c4", {{"x3", "x4"}}, {2}},
              {"c1", {}, {}},  // u1 summarised, u2 unfinished
              {"c2", {}, {}},  // its one turn holds forgotten messages
              {"c-unknown", {}, {}}};
  for (const auto& row : rows) {
    const auto got = turns::awaiting_summary(s, row.conversation);
    std::vector<std::vector<std::string>> ids;
    std::vector<std::uint64_t> numbers;
    for (const auto& t : got) {
      numbers.push_back(t.number);
      ids.emplace_back();
      for (const auto& m : t.messages) ids.back().push_back(m.id);
    }
    EXPECT_EQ(ids, row.turns) << row.conversation;
    EXPECT_EQ(numbers, row.numbers) << row.conversation;
  }
}

}  // namespace
}  // namespace memory_domain::forget
