#include "libs/ai/memory-domain/dag_ledger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-domain/tests/dag_fixture.h"
#include "libs/ai/memory-domain/tests/dag_ledger_gen.h"
#include "libs/testing/fake_node_store.h"

namespace memory_domain::dag::ledger {
namespace {

using namespace memory_domain::dag::testing;
using payload::Payload;

// A wall clock the test sets, also backwards.
class SetClock final : public orvex_clock::Clock {
 public:
  orvex_clock::WallTime now() const override { return wall_.load(); }
  orvex_clock::SteadyTime steady_now() const override { return {}; }
  void set_micros(std::int64_t micros) { wall_ = orvex_clock::WallTime(std::chrono::microseconds(micros)); }

 private:
  std::atomic<orvex_clock::WallTime> wall_{orvex_clock::WallTime(std::chrono::microseconds(1000))};
};

struct Fixture {
  shared::SharedState state;
  std::shared_ptr<orvex_testing::FakeNodeStore> store = std::make_shared<orvex_testing::FakeNodeStore>();
  SetClock clock;
  std::shared_ptr<Ledger> ledger = Ledger::create(state, store, "desk", {}, clock);

  std::string conversation() {
    return state.read([](const state::MemoryState& s) { return s.conversations.back().id; });
  }
  std::string error_of(Payload p) {
    auto r = ledger->commit(std::move(p));
    return r ? std::string() : r.error().text();
  }
};

TEST(Ledger, CommitsStampsAndStores) {
  Fixture f;
  f.clock.set_micros(5000);
  // A payload above schema 1 needs heads.
  EXPECT_EQ(f.error_of(Payload(payload::Renamed{"x"})), "invalid memory change: " + std::string(kCausalReferences));
  ASSERT_TRUE(f.ledger->commit(Payload(payload::Genesis{"m", {}})));
  auto nodes = f.store->nodes();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_TRUE(nodes[0].parents.empty());
  EXPECT_EQ(nodes[0].time, (node::Hlc{5000, 0}));
  EXPECT_EQ(nodes[0].author, "desk");
  EXPECT_EQ(f.ledger->heads(), std::vector<node::NodeId>{nodes[0].id});
  // The same microsecond: the counter rises; the clock set back: the last micros, counting up.
  ASSERT_TRUE(f.ledger->commit(Payload(payload::ConversationStarted{"T", "live", {}, {}})));
  f.clock.set_micros(10);
  ASSERT_TRUE(f.ledger->commit(Payload(payload::Renamed{"y"})));
  nodes = f.store->nodes();
  EXPECT_EQ(nodes[1].time, (node::Hlc{5000, 1}));
  EXPECT_EQ(nodes[2].time, (node::Hlc{5000, 2}));
  EXPECT_EQ(nodes[1].parents, std::vector<node::NodeId>{nodes[0].id});
  // Provenance naming an id twice or one the ledger lacks.
  for (const auto& list : {std::vector<node::NodeId>{nodes[0].id, nodes[0].id}, std::vector<node::NodeId>{node::NodeId("uX")}}) {
    auto r = f.ledger->commit_derived(Payload(payload::Renamed{"z"}), list);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "invalid memory change: " + std::string(kCausalReferences));
  }
  // A canonical message's provenance must name its conversation's node.
  const std::string conv = f.conversation();
  const auto record = payload_of(R"({"kind":"canonical_message","conversation_id":")" + conv + R"(","record":)" +
                                 user_record("cm1", conv, "[]") + R"(,"new_turn":true})");
  auto omitted = f.ledger->commit_derived(record, {nodes[0].id});
  ASSERT_FALSE(omitted);
  EXPECT_EQ(omitted.error().text(), "invalid memory change: Canonical message provenance omits a durable input");
  // A message derives its conversation's node.
  const std::string c = f.conversation();
  auto folded = f.ledger->commit(payload_of(R"({"kind":"message","conversation_id":")" + c +
                                            R"(","role":"user","content":"hi","new_turn":true})"));
  ASSERT_TRUE(folded);
  EXPECT_EQ(f.store->nodes().back().derived_from, std::vector<node::NodeId>{nodes[1].id});
  EXPECT_EQ(f.state.read([](const auto& s) { return s.dag_folded; }), 4u);

  // A failing store changes nothing; the retry names the same parents.
  const auto heads = f.ledger->heads();
  const auto summaries = f.ledger->summaries().size();
  const auto before = f.state.snapshot().to_text();
  f.store->fail_with("disk full");
  EXPECT_EQ(f.error_of(Payload(payload::Renamed{"w"})), "could not save a memory change: disk full");
  EXPECT_EQ(f.ledger->heads(), heads);
  EXPECT_EQ(f.ledger->summaries().size(), summaries);
  EXPECT_EQ(f.state.snapshot().to_text(), before);
  f.store->succeed();
  ASSERT_TRUE(f.ledger->commit(Payload(payload::Renamed{"w"})));
  EXPECT_EQ(f.store->nodes().back().parents, heads);
  EXPECT_EQ(f.store->nodes().back().time, (node::Hlc{5000, 4})) << "the failed commit took no stamp";
  const auto all = f.ledger->summaries();
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[4].seq, 4u);
  // The same omission in a stored ledger.
  auto stored = f.store->nodes();
  stored.push_back(node::Node::create({stored.back().id}, "desk", 9000, 0, {stored[0].id}, record));
  const auto loaded = integrity::validate_nodes(stored);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "invalid DAG payload in " + stored.back().id.text +
                                ": Canonical message provenance omits a durable input");
  EXPECT_EQ(all[4].label, "Renamed \u00b7 w");

  // Read back as this commit left it.
  auto count = f.ledger->commit_and_read(Payload(payload::Renamed{"v"}), [](const state::MemoryState& s) { return s.dag_folded; });
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 6u);

  // Drafts with numbers no JSON holds.
  for (const char* line :
       {R"({"kind":"observations","batch":[],"drafts":[{"text":"t","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[]}]})",
        R"({"kind":"reflections","batch":[],"drafts":[{"text":"t","kind":"fact","observation_ids":[],"confidence":0.5,"promote":true,"reason":""}],"discard":[]})"}) {
    auto p = payload_of(line);
    EXPECT_EQ(f.error_of(p), "");
    if (auto* o = std::get_if<payload::Observations>(&p.kind)) o->drafts[0].certainty = std::nan("");
    if (auto* r = std::get_if<payload::Reflections>(&p.kind)) r->drafts[0].confidence = -INFINITY;
    EXPECT_EQ(f.error_of(p), "invalid memory change: " + std::string(kNonFinite));
  }

  // A viewer decision for a missing note is refused by the commit.
  EXPECT_EQ(f.error_of(Payload(payload::ViewerNoteDecided{"ghost", true})), "invalid memory change: Viewer note not found");
}

TEST(Ledger, LoadsForkedLedgersAndSnapshotsStageWork) {
  Fixture f;
  ASSERT_TRUE(f.ledger->commit(Payload(payload::Genesis{"m", {}})));
  auto genesis = f.store->nodes()[0];
  // Two nodes both on the genesis node: two heads, in file order; the next commit names both.
  auto a = node::Node::create({genesis.id}, "other", 2000, 0, {}, Payload(payload::ConversationStarted{"A", "live", {}, {}}));
  auto b = node::Node::create({genesis.id}, "other", 2001, 0, {}, Payload(payload::ConversationStarted{"B", "live", {}, {}}));
  std::vector<node::Node> file{genesis, a, b};
  auto checked = integrity::validate_nodes(file);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, (std::vector<node::NodeId>{a.id, b.id}));
  state::MemoryState s;
  fold::catch_up(s, file);
  // The memory's binding comes from an attempt; set here as a loaded state would carry it.
  s.memory_id = "mem";
  s.memory_binding = orvexcode_message::attempt_record::Binding{"orvex", "acct"};
  Fixture g;
  g.state = shared::SharedState(s);
  g.ledger = Ledger::create(g.state, g.store, "desk", file, g.clock);
  EXPECT_EQ(g.ledger->heads(), (std::vector<node::NodeId>{a.id, b.id}));
  EXPECT_EQ(g.ledger->summaries().size(), 3u);
  g.clock.set_micros(1);
  const auto request = orvex_json::read(
      R"({"stage":"observer","system":"s","messages":[{"role":"user"}],"json_schema":{},"tools":[],"model":"gpt-6.1-sol","effort":"low"})");
  auto work = stage_work::create("mem", {"orvex", "acct"}, {}, {}, *request);
  ASSERT_TRUE(work);
  auto r = g.ledger->commit_with_snapshot(*work);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->second.heads, (std::vector<node::NodeId>{a.id, b.id}));
  EXPECT_TRUE(r->second.state.stage_work.empty());
  const auto stored = g.store->nodes().back();
  EXPECT_EQ(stored.parents, (std::vector<node::NodeId>{a.id, b.id}));
  EXPECT_EQ(stored.payload.get<payload::StageWorkCaptured>()->captured->heads, stored.parents);
  EXPECT_EQ(stored.time, (node::Hlc{2001, 1})) << "the loaded clock";
  EXPECT_EQ(g.ledger->heads(), std::vector<node::NodeId>{stored.id});
  // The same request again: its id is taken.
  EXPECT_EQ(g.error_of(Payload(payload::StageWorkCaptured{Box<stage_work::CapturedStageWork>([&] {
              auto again = *work;
              again.heads = g.ledger->heads();
              return again;
            }())})),
            "invalid memory change: Stage work does not match the saved memory authority or identity");
}

// The generated ledgers the fold's tests and benchmarks use are ones a store could hold.
TEST(Integrity, GeneratedLedgersPass) {
  const testing::LedgerOptions cases[] = {{.nodes = 3000},
                                          {.nodes = 10000, .base = false, .removals = false}};
  for (const auto& options : cases) {
    const auto nodes = testing::generated_ledger(options);
    std::size_t captured = 0;
    for (const auto& n : nodes) captured += n.payload.get<payload::StageWorkCaptured>() != nullptr;
    EXPECT_GT(captured, 0u) << options.nodes;
    const auto checked = integrity::validate_nodes(nodes);
    EXPECT_TRUE(checked) << options.nodes << ": " << (checked ? std::string() : checked.error());
  }
}

TEST(Integrity, FirstProblemOfAStoredLedger) {
  const auto genesis = node::Node::create({}, "a", 1, 0, {}, Payload(payload::Genesis{"m", {}}));
  const auto conv = node::Node::create({genesis.id}, "a", 2, 0, {}, Payload(payload::ConversationStarted{"T", "s", {}, {}}));
  const auto renamed = node::Node::create({conv.id}, "a", 3, 0, {}, Payload(payload::Renamed{"x"}));
  auto edited = conv;
  edited.author = "b";
  auto format2 = renamed;
  format2.format = 2;
  auto schema0 = renamed;
  schema0.schema = 0;
  auto schema12 = renamed;
  schema12.schema = 12;
  auto schema1 = renamed;
  schema1.schema = 1;
  const auto late = node::Node::create({renamed.id}, "a", 4, 0, {}, Payload(payload::Renamed{"y"}));
  const auto twice = node::Node::create({genesis.id, genesis.id}, "a", 4, 0, {}, Payload(payload::Renamed{"y"}));
  const auto no_parent = node::Node::create({}, "a", 4, 0, {}, Payload(payload::Renamed{"y"}));
  const auto derived_twice = node::Node::create({conv.id}, "a", 4, 0, {genesis.id, genesis.id}, Payload(payload::Renamed{"y"}));
  const auto second_genesis = node::Node::create({genesis.id}, "a", 4, 0, {}, Payload(payload::Genesis{"n", {}}));
  const auto decision = node::Node::create({conv.id}, "a", 4, 0, {}, Payload(payload::ViewerNoteDecided{"ghost", true}));
  const auto stale_change = node::Node::create({conv.id}, "a", 4, 0, {}, Payload(payload::StageWorkChanged{"w", 0, payload::Phase::Running, {}, {}}));
  const auto& g = genesis.id.text;
  struct Case {
    const char* name;
    std::vector<node::Node> nodes;
    std::string error;  // empty: passes
  } cases[] = {
      {"empty", {}, ""},
      {"a first message node", {conv}, "DAG must begin with exactly one unreferenced Genesis node"},
      {"two genesis nodes", {genesis, second_genesis}, "DAG must begin with exactly one unreferenced Genesis node"},
      {"a line twice", {genesis, conv, conv}, "duplicate DAG node ID: " + conv.id.text},
      {"an edited author first", {genesis, edited, conv}, "DAG node content does not match its ID: " + conv.id.text},
      {"an edited author after", {genesis, conv, edited}, "conflicting DAG content reuses node ID: " + conv.id.text},
      {"a parent later", {genesis, late, conv, renamed},
       "DAG node " + late.id.text + " has a missing or forward parent reference: " + renamed.id.text},
      {"a parent twice", {genesis, twice}, "DAG node " + twice.id.text + " repeats a parent reference: " + g},
      {"provenance twice", {genesis, conv, derived_twice},
       "DAG node " + derived_twice.id.text + " repeats a provenance reference: " + g},
      {"no parent", {genesis, no_parent}, "non-Genesis DAG node has no causal parent: " + no_parent.id.text},
      {"format 2", {genesis, conv, format2}, "unsupported DAG node format 2"},
      {"schema 0", {genesis, conv, schema0}, "unsupported DAG payload schema 0"},
      {"schema 12", {genesis, conv, schema12}, "unsupported DAG payload schema 12"},
      {"renamed declaring 1", {genesis, conv, schema1}, "DAG payload does not match declared schema 1"},
      {"a payload check", {genesis, conv, stale_change}, "invalid DAG payload in " + stale_change.id.text + ": Unknown stage work"},
      {"a decision for a missing note loads", {genesis, conv, decision}, ""},
  };
  for (const auto& c : cases) {
    const auto r = integrity::validate_nodes(c.nodes);
    EXPECT_EQ(r ? std::string() : r.error(), c.error) << c.name;
  }
}

TEST(Ledger, ConcurrentCommitsAndReads) {
  Fixture f;
  ASSERT_TRUE(f.ledger->commit(Payload(payload::Genesis{"m", {}})));
  ASSERT_TRUE(f.ledger->commit(Payload(payload::ConversationStarted{"T", "live", {}, {}})));
  const std::string c = f.conversation();
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 8; ++i)
    readers.emplace_back([&] {
      while (!done.load()) {
        f.state.read([&](const state::MemoryState& s) {
          if (s.messages.size() + 2 != s.dag_folded) ++bad;
        });
      }
    });
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i)
    writers.emplace_back([&] {
      for (int k = 0; k < 25; ++k)
        if (!f.ledger->commit(payload_of(R"({"kind":"message","conversation_id":")" + c +
                                         R"(","role":"user","content":"x","new_turn":false})")))
          ++bad;
    });
  for (auto& w : writers) w.join();
  done = true;
  for (auto& r : readers) r.join();
  EXPECT_EQ(bad.load(), 0);
  const auto nodes = f.store->nodes();
  ASSERT_EQ(nodes.size(), 202u);
  // The store saw the nodes in commit order: each names the one before.
  for (std::size_t i = 1; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].parents, std::vector<node::NodeId>{nodes[i - 1].id});
  EXPECT_TRUE(integrity::validate_nodes(nodes).has_value());
}


// The state the check replays is the state a fold of the whole ledger from scratch gives, for
// ledgers of every payload kind, with and without a base node and removals; a ledger the check
// refuses gives no state.
TEST(Integrity, TheReplayedStateIsTheFoldFromScratch) {
  for (const LedgerOptions options : {LedgerOptions{.nodes = 600, .seed = 3, .base = true, .removals = true},
                                      LedgerOptions{.nodes = 600, .seed = 5, .base = false, .removals = true},
                                      LedgerOptions{.nodes = 400, .seed = 9, .base = true, .removals = false}}) {
    SCOPED_TRACE(options.seed);
    const std::vector<node::Node> nodes = LedgerGenerator(options).make();
    auto validated = integrity::validate_and_fold(nodes);
    ASSERT_TRUE(validated) << validated.error();
    state::MemoryState folded;
    fold::catch_up(folded, nodes);
    EXPECT_EQ(validated->state.dag_folded, nodes.size());
    EXPECT_EQ(validated->state, folded);
    EXPECT_EQ(validated->state.to_text(), folded.to_text());
    EXPECT_EQ(validated->heads, integrity::validate_nodes(nodes).value());
  }
  std::vector<node::Node> bad = LedgerGenerator(LedgerOptions{.nodes = 20}).make();
  bad.erase(bad.begin());
  EXPECT_EQ(integrity::validate_and_fold(bad).error(), integrity::validate_nodes(bad).error());
}

}  // namespace
}  // namespace memory_domain::dag::ledger
