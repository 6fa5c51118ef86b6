#include "libs/ai/memory-domain/state.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/state_fixture.h"
#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/platform/json/json.h"

namespace memory_domain::state {
namespace {

using models::ObservationStatus;
using models::ReflectionStatus;
using models::Speaker;
using testing::message;
using testing::observation;
using testing::reflection;

template <class T>
std::vector<std::string> ids_of(const std::vector<const T*>& items) {
  std::vector<std::string> out;
  for (const T* item : items) out.push_back(item->id);
  return out;
}

// The index answers every lookup as a scan of the list would, through appends and removals from
// the middle (records taken out in place, and the compactions that follow), with keys held by
// several records and records without a key.
TEST(IdIndexLookups, AnswerAsAScanThroughRemovals) {
  struct Item {
    std::optional<std::string> key;
  };
  using Items = RecordList<Item>;
  const auto key_of = [](const Item& i) { return i.key ? &*i.key : nullptr; };
  const auto scan_all = [](const Items& items, std::string_view key) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < items.slots(); ++i) {
      if (items.alive(i) && items.slot(i).key && *items.slot(i).key == key) found.push_back(i);
    }
    return found;
  };
  const auto scan = [&](const Items& items, std::string_view key, IdIndex::Keep keep) {
    const auto all = scan_all(items, key);
    if (all.empty()) return IdIndex::npos;
    return keep == IdIndex::Keep::First ? all.front() : all.back();
  };
  struct Case {
    const char* name;
    std::size_t keys;    // distinct keys the records draw from
    unsigned keyless;    // one record in this many has no key (0: none)
    unsigned gone;       // one removal round takes one record in this many
    bool look_between;   // a lookup of every key between rounds (the index covers all)
  };
  const Case cases[] = {
      {"unique keys", 100000, 0, 7, true},
      {"unique keys, removals before any lookup", 100000, 0, 5, false},
      {"shared keys", 6, 0, 3, true},
      {"shared keys and keyless records", 9, 4, 2, true},
      {"one key", 1, 0, 4, true},
  };
  for (const auto& c : cases) {
    for (const auto keep : {IdIndex::Keep::First, IdIndex::Keep::Last, IdIndex::Keep::Every}) {
      SCOPED_TRACE(std::string(c.name) + (keep == IdIndex::Keep::First ? ", first" : ", last"));
      Items items;
      IdIndex index(keep);
      std::uint64_t rng = 88172645463325252ull;
      const auto next = [&] {
        rng ^= rng << 13;
        rng ^= rng >> 7;
        rng ^= rng << 17;
        return rng;
      };
      std::size_t made = 0;
      std::size_t compactions = 0;
      const auto check_all = [&] {
        for (std::size_t k = 0; k <= std::min<std::size_t>(c.keys, made); ++k) {
          const std::string key = "k" + std::to_string(k);
          const std::size_t scanned = scan(items, key, keep);
          ASSERT_EQ(index.find(items, key, key_of), scanned) << key;
          // Once a lookup has covered the list, a reader's peek answers as the scan does.
          ASSERT_EQ(std::as_const(index).peek(items, key, key_of), std::optional(scanned)) << key;
          if (keep == IdIndex::Keep::Every) ASSERT_EQ(index.positions(items, key, key_of), scan_all(items, key)) << key;
        }
      };
      for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 40; ++i, ++made) {
          if (c.keyless != 0 && next() % c.keyless == 0) {
            items.push_back({});
          } else {
            items.push_back({"k" + std::to_string(c.keys >= 100000 ? made : next() % c.keys)});
          }
        }
        if (c.look_between || round % 3 == 2) check_all();
        std::vector<std::size_t> gone;
        for (std::size_t i = 0; i < items.slots(); ++i) {
          if (items.alive(i) && next() % c.gone == 0) gone.push_back(i);
        }
        const auto generation = items.generation();
        index.erase_at(items, gone, key_of);
        compactions += items.generation() != generation;
        if (c.look_between || round % 3 == 2) check_all();
      }
      check_all();
      // Removals that take one record in two or three compact the list now and then.
      if (c.gone <= 3) EXPECT_GT(compactions, 0u);
    }
  }
}

TEST(IdIndexLookups, StateRemovalsKeepTheWritersLookups) {
  MemoryState s;
  for (const char* id : {"c1", "c2", "c3"}) {
    models::Conversation c;
    c.id = id;
    s.conversations.push_back(c);
  }
  for (int i = 0; i < 30; ++i) {
    s.messages.push_back(message("m" + std::to_string(i), "c" + std::to_string(1 + i % 3), Speaker::User, "text"));
  }
  ASSERT_NE(s.message_mut("m29"), nullptr);
  ASSERT_NE(s.last_message_in("c2"), nullptr);
  ASSERT_NE(s.conversation_mut("c3"), nullptr);

  EXPECT_TRUE(s.erase_conversation("c2"));
  EXPECT_FALSE(s.erase_conversation("c2"));
  EXPECT_EQ(s.erase_messages_if([](const Message& m) { return m.conversation_id == "c2"; }), 10u);
  EXPECT_EQ(s.messages.size(), 20u);
  EXPECT_EQ(s.conversation_mut("c2"), nullptr);
  ASSERT_NE(s.conversation_mut("c3"), nullptr);
  EXPECT_EQ(s.conversation_mut("c3")->id, "c3");
  EXPECT_EQ(s.message_mut("m1"), nullptr);
  for (int i : {0, 2, 27, 29}) {
    const Message* m = s.message_mut("m" + std::to_string(i));
    ASSERT_NE(m, nullptr) << i;
    EXPECT_EQ(m->id, "m" + std::to_string(i));
  }
  EXPECT_EQ(s.last_message_in("c2"), nullptr);
  ASSERT_NE(s.last_message_in("c1"), nullptr);
  EXPECT_EQ(s.last_message_in("c1")->id, "m27");
  EXPECT_EQ(s.last_message_in("c3")->id, "m29");
  s.messages.push_back(message("m30", "c1", Speaker::User, "text"));
  EXPECT_EQ(s.last_message_in("c1")->id, "m30");
  EXPECT_EQ(s.message_mut("m30"), &s.messages.back());

  // The readers' lookup scans a list its index does not cover, and answers from the index once a
  // writer has brought it up to the list, after removals as well.
  const MemoryState& reader = s;
  s.messages.push_back(message("m31", "c3", Speaker::User, "text"));
  EXPECT_EQ(reader.message("m31"), &s.messages.back());
  s.index_messages();
  EXPECT_EQ(reader.message("m31"), &s.messages.back());
  EXPECT_EQ(reader.message("m1"), nullptr);
  EXPECT_EQ(s.erase_messages_if([](const Message& m) { return m.id == "m0"; }), 1u);
  EXPECT_EQ(reader.message("m0"), nullptr);
  ASSERT_NE(reader.message("m29"), nullptr);
  EXPECT_EQ(reader.message("m29")->id, "m29");
}

TEST(MemoryStateJson, KeysOrderAndOmissions) {
  const auto empty = MemoryState::from_text("{}");
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, MemoryState{});
  EXPECT_EQ(empty->to_text(),
            R"({"turn":0,"conversations":[],"messages":[],"observations":[],"reflections":[],)"
            R"("wiki":{"pages":{},"folder_summaries":{}},"turn_summaries":{}})");
  EXPECT_EQ(MemoryState::from_text(R"({"unknown":[1],"turn":3})")->turn, 3u);
  EXPECT_EQ(MemoryState::from_text(R"({"turn":1,"turn":2})").error().message, "duplicate field `turn`");

  MemoryState s;
  s.turn = 4;
  s.dag_folded = 9;
  s.node_of.insert_or_assign("conv_1", dag::node::NodeId("uAbc"));
  s.memory_id = "mem_1";
  s.memory_binding = orvexcode_message::attempt_record::Binding{"openai", "acct_1"};
  s.viewer_notes.push_back({"vn_1", "@sam", "Likes tea", audience::NoteStatus::Approved, std::nullopt, 2});
  s.turn_summaries.insert_or_assign("msg_2", "later");
  s.turn_summaries.insert_or_assign("msg_1", "first");
  const std::string text = s.to_text();
  EXPECT_EQ(text,
            R"({"turn":4,"dag_folded":9,"node_of":{"conv_1":"uAbc"},"conversations":[],"messages":[],)"
            R"("observations":[],"reflections":[],"wiki":{"pages":{},"folder_summaries":{}},)"
            R"("turn_summaries":{"msg_2":"later","msg_1":"first"},"memory_id":"mem_1",)"
            R"("memory_binding":{"provider":"openai","account_ref":"acct_1"},)"
            R"("viewer_notes":[{"id":"vn_1","handle":"@sam","text":"Likes tea","status":"approved",)"
            R"("created_turn":2}]})");
  const auto back = MemoryState::from_text(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->to_text(), text);
  EXPECT_EQ(orvex_json::to_string(s.to_value()), text);

  // The keyed maps compare as maps.
  MemoryState reordered = s;
  reordered.turn_summaries.clear();
  reordered.turn_summaries.insert_or_assign("msg_1", "first");
  reordered.turn_summaries.insert_or_assign("msg_2", "later");
  EXPECT_EQ(reordered, s);
  reordered.turn_summaries.insert_or_assign("msg_1", "changed");
  EXPECT_NE(reordered, s);
}

TEST(MemoryStateJson, FullStateRoundTrip) {
  MemoryState s;
  s.turn = 7;
  s.conversations.push_back(testing::conversation("conv_1", "Tea"));
  s.messages.push_back(message("msg_1", "conv_1", Speaker::User, "I like green tea", true));
  s.messages.push_back(message("msg_2", std::nullopt, Speaker::Assistant, "Noted"));
  s.observations.push_back(observation("obs_1", "Likes green tea", {"msg_1"}));
  s.reflections.push_back(reflection("ref_1", "Prefers green tea", {"obs_1"}));
  s.wiki = testing::fixture_wiki();
  s.stage_work.insert_or_assign(
      "stage_1", dag::stage_work::StageWorkState{
                     .captured = {.id = "stage_1",
                                  .memory_id = "mem_1",
                                  .binding = {"openai", "acct"},
                                  .config = {},
                                  .heads = {dag::node::NodeId("uX")},
                                  .request_format = 1,
                                  .request = *orvex_json::read(R"({"stage":"observer"})")},
                     .revision = 2,
                     .phase = orvexcode_message::attempt_record::Phase::Running,
                     .result = std::nullopt,
                     .error = "boom"});
  const std::string text = s.to_text();
  const auto back = MemoryState::from_text(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(back->to_text(), text);
  EXPECT_NE(text.find(R"("stage_work":{"stage_1":{"captured":{"id":"stage_1")"), std::string::npos);
  EXPECT_NE(text.find(R"("revision":2,"phase":"Running","result":null,"error":"boom"}})"), std::string::npos);
}

TEST(MemoryStateQueries, Edges) {
  MemoryState s;
  EXPECT_EQ(orvex_json::to_json(s.stats(std::nullopt)),
            R"({"turn":0,"transcript":{"items":0,"chars":0,"tokens":0},"unobserved":{"items":0,"chars":0,"tokens":0},)"
            R"("open_observations":{"items":0,"chars":0,"tokens":0},)"
            R"("pending_reflections":{"items":0,"chars":0,"tokens":0},"wiki":{"items":0,"chars":0,"tokens":0},)"
            R"("context":null})");

  s.conversations.push_back(testing::conversation("", "no id"));
  s.conversations.push_back(testing::conversation("conv_a", "A"));
  s.conversations.push_back(testing::conversation("conv_a", "A again"));
  EXPECT_EQ(s.conversation(std::nullopt), nullptr);
  EXPECT_EQ(s.conversation(std::string_view("conv_a"))->title, "A");
  EXPECT_EQ(s.conversation(std::string_view("CONV_A")), nullptr);

  s.messages.push_back(message("m1", "conv_a", Speaker::User, "héllo"));  // 5 characters, 6 bytes
  const auto one = s.stats(4);
  EXPECT_EQ(one.transcript, (LayerStats{1, 5, 2}));
  EXPECT_EQ(one.unobserved, (LayerStats{1, 5, 2}));
  EXPECT_EQ(one.context, (LayerStats{1, 4, 1}));

  s.messages.push_back(message("m2", "conv_b", Speaker::Assistant, "x", true));
  s.messages.push_back(message("m3", std::nullopt, Speaker::User, "y"));
  s.messages.push_back(message("m4", "conv_b", Speaker::User, "z"));
  // A later message with the same identifier moves m4 into conv_a for the observations' map.
  s.messages.push_back(message("m4", "conv_a", Speaker::User, "z again", true));
  EXPECT_EQ(ids_of(s.unobserved_in(std::nullopt)), (std::vector<std::string>{"m1", "m3", "m4"}));
  EXPECT_EQ(ids_of(s.unobserved_in(std::string_view("conv_b"))), (std::vector<std::string>{"m4"}));

  s.observations = {observation("o1", "a", {"m1"}), observation("o2", "b", {"unknown", "m2"}),
                    observation("o3", "c", {"m3", "unknown"}),  // no conversation: in no conversation
                    observation("o4", "d", {"m4"}), observation("o5", "e", {"m2"}, ObservationStatus::Reflected),
                    observation("o6", "f", {}, ObservationStatus::Discarded)};
  struct ObsCase {
    std::optional<std::string_view> conversation;
    std::vector<std::string> ids;
  } obs_cases[] = {{std::nullopt, {"o1", "o2", "o3", "o4"}},
                   {"conv_a", {"o1", "o4"}},
                   {"conv_b", {"o2"}},
                   {"conv_none", {}}};
  for (const auto& c : obs_cases) {
    EXPECT_EQ(ids_of(s.open_observations_in(c.conversation)), c.ids) << c.conversation.value_or("(none)");
  }

  s.reflections = {reflection("r1", "ra", {"o5"}),           // its only observation is reflected, in conv_b
                   reflection("r2", "rb", {"o6", "o1"}),     // one of two in conv_a
                   reflection("r3", "rc", {"missing"}),      // no such observation
                   reflection("r4", "rd", {"o2"}, ReflectionStatus::Promoted)};
  struct RefCase {
    std::optional<std::string_view> conversation;
    std::vector<std::string> ids;
  } ref_cases[] = {{std::nullopt, {"r1", "r2", "r3"}}, {"conv_a", {"r2"}}, {"conv_b", {"r1"}}, {"conv_c", {}}};
  for (const auto& c : ref_cases) {
    EXPECT_EQ(ids_of(s.pending_reflections_in(c.conversation)), c.ids) << c.conversation.value_or("(none)");
  }
  const auto all = s.stats(std::nullopt);
  EXPECT_EQ(all.open_observations, (LayerStats{4, 4, 1}));
  EXPECT_EQ(all.pending_reflections, (LayerStats{3, 6, 2}));
  EXPECT_FALSE(all.context);
}

TEST(MemoryStateQueries, NotesForScope) {
  MemoryState s;
  s.viewer_notes = {{"vn_1", "@Sam", "a", audience::NoteStatus::Approved, std::nullopt, 1},
                    {"vn_2", "sam", "b", audience::NoteStatus::AwaitingHost, std::nullopt, 1},
                    {"vn_3", "alex", "c", audience::NoteStatus::Approved, std::nullopt, 1},
                    {"vn_4", "viewer-sam2", "d", audience::NoteStatus::Approved, std::nullopt, 1}};
  EXPECT_TRUE(s.notes_for({std::nullopt, true}).empty());
  EXPECT_TRUE(s.notes_for({std::vector<std::string>{}, true}).empty());
  EXPECT_EQ(ids_of(s.notes_for({std::vector<std::string>{"sam", "nobody"}, true})),
            (std::vector<std::string>{"vn_1", "vn_4"}));
}

TEST(MemoryStateRedaction, RedactSourcesReportsInOrder) {
  MemoryState s;
  s.observations = {observation("o1", "a", {"m1"}), observation("o2", "b", {"m2"}, ObservationStatus::Reflected)};
  s.reflections = {reflection("r1", "ra", {"o1", "gone", "o2"}, ReflectionStatus::Promoted)};
  const MemoryState before = s;
  EXPECT_TRUE(s.redact_sources({"nothing", "else"}).empty());
  EXPECT_EQ(s, before);

  EXPECT_EQ(s.redact_sources({"r1", "nothing", "r1"}),
            (std::vector<std::string>{"r1", "o1", "o2", "r1", "o1", "o2"}));
  EXPECT_EQ(s.reflections[0].text, "[redacted at user request]");
  EXPECT_EQ(s.reflections[0].status, ReflectionStatus::Promoted);
  EXPECT_EQ(s.observations[1].text, "[redacted at user request]");
  EXPECT_EQ(s.observations[1].status, ObservationStatus::Reflected);
}

TEST(MemoryStateTrace, FollowsSourcesAndStopsOnACycle) {
  MemoryState s;
  s.wiki = testing::fixture_wiki();
  auto* page = s.wiki.pages.find(std::string_view("people/mira-holt"));
  // clm_m1 is superseded by the traced clm_m3, and clm_m3 marked as superseded by clm_m1: a cycle.
  page->claims[0].superseded_by = "clm_m3";
  page->claims[0].status = models::ClaimStatus::Superseded;
  page->claims[2].superseded_by = "clm_m1";
  page->claims[2].source_reflection_ids = {"r1", "missing", "r2", "r1"};
  s.messages = {message("m1", "c", Speaker::User, "one"), message("m2", "c", Speaker::User, "two")};
  s.observations = {observation("o1", "a", {"m1", "gone"}), observation("o2", "b", {"m2", "m1"})};
  s.reflections = {reflection("r1", "ra", {"o1", "o2"}), reflection("r2", "rb", {"o2", "o-missing"})};

  EXPECT_FALSE(s.trace_claim("clm_none"));
  const auto trace = s.trace_claim("clm_m3");
  ASSERT_TRUE(trace);
  EXPECT_EQ(trace->page, "people/mira-holt");
  EXPECT_EQ(trace->claim.id, "clm_m3");
  std::vector<std::string> replaces, reflections, observations, messages;
  for (const auto& c : trace->replaces) replaces.push_back(c.id);
  for (const auto& r : trace->reflections) reflections.push_back(r.id);
  for (const auto& o : trace->observations) observations.push_back(o.id);
  for (const auto& m : trace->messages) messages.push_back(m.id);
  EXPECT_EQ(replaces, (std::vector<std::string>{"clm_m1", "clm_m3"}));
  EXPECT_EQ(reflections, (std::vector<std::string>{"r1", "r2", "r1"}));
  EXPECT_EQ(observations, (std::vector<std::string>{"o1", "o2"}));
  EXPECT_EQ(messages, (std::vector<std::string>{"m1", "m2"}));
  const std::string json = orvex_json::to_json(*trace);
  EXPECT_EQ(json.substr(0, 40), R"({"page":"people/mira-holt","claim":{"id")");

  const auto plain = s.trace_claim("clm_m2");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->replaces.empty());
  EXPECT_TRUE(plain->reflections.empty());  // its source ref_1 no longer exists
  EXPECT_NE(orvex_json::to_json(*plain).find(R"("replaces":[],"reflections":[],"observations":[],"messages":[]})"),
            std::string::npos);
}

}  // namespace
}  // namespace memory_domain::state
