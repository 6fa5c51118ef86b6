#include "libs/ai/memory-domain/dag_fold.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "libs/ai/memory-domain/dag_stage_work.h"
#include "libs/ai/memory-domain/dag_viewer_notes.h"
#include "libs/ai/memory-domain/tests/dag_fixture.h"
#include "libs/ai/memory-domain/tests/dag_oracles.h"
#include "libs/ai/memory-domain/tests/dag_ledger_gen.h"
#include "libs/ai/memory-domain/tests/wiki_fixture.h"
#include "libs/ai/memory-domain/turns.h"
#include "libs/platform/json/json.h"

namespace memory_domain::dag::fold {
namespace {

using namespace memory_domain::dag::testing;
using memory_domain::testing::wiki_op;
using payload::Payload;
using orvex_json::Value;
using state::MemoryState;

// A ledger folded as it is written: each payload becomes a node on the last one.
struct Ledger {
  MemoryState state;
  std::vector<node::Node> nodes;

  Folded fold(Payload p) {
    std::vector<node::NodeId> parents;
    if (!nodes.empty()) parents.push_back(nodes.back().id);
    nodes.push_back(node::Node::create(std::move(parents), "t", 1714557600000000 + std::int64_t(nodes.size()), 0,
                                       inputs(state, p), std::move(p)));
    return apply(state, nodes.back());
  }
  Folded fold(const std::string& line) { return fold(payload_of(line)); }
  const node::NodeId& last() const { return nodes.back().id; }
};

std::string json(const Value& v) { return orvex_json::to_string(v); }
std::vector<std::string> types(const std::vector<FoldEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.type);
  return out;
}

models::WikiOp create_page(std::string slug) {
  auto o = wiki_op(models::WikiOpType::CreatePage, slug);
  o.title = "Page " + slug;
  return o;
}
models::WikiOp add_claim(std::string slug, std::string text, std::vector<std::string> reflections = {}) {
  auto o = wiki_op(models::WikiOpType::AddClaim, std::move(slug));
  o.text = std::move(text);
  o.reflection_ids = std::move(reflections);
  return o;
}

// ---------------------------------------------------------------------------------------------
// Determinism.

TEST(Fold, SameLedgerGivesTheSameStateToTheByte) {
  const auto nodes = generated_ledger({.nodes = 3000});
  std::set<std::string_view> kinds;
  for (const auto& n : nodes) kinds.insert(n.payload.name());
  EXPECT_EQ(kinds.size(), 29u);

  MemoryState a, b;
  EXPECT_EQ(catch_up(a, nodes), nodes.size());
  EXPECT_EQ(catch_up(b, nodes), nodes.size());
  const std::string text = a.to_text();
  EXPECT_EQ(text, b.to_text());
  EXPECT_EQ(a.dag_folded, nodes.size());
  EXPECT_GT(a.messages.size(), 100u);
  EXPECT_GT(a.wiki.pages.size(), 2u);

  // Half, saved and read back, then the rest.
  MemoryState half;
  const std::size_t mid = nodes.size() / 2;
  EXPECT_EQ(catch_up(half, std::span(nodes).first(mid)), mid);
  auto saved = MemoryState::from_text(half.to_text());
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(catch_up(*saved, nodes), nodes.size() - mid);
  EXPECT_EQ(saved->to_text(), text);
  // Nothing left to fold; a state that claims more nodes than given is left alone.
  EXPECT_EQ(catch_up(*saved, nodes), 0u);
  EXPECT_EQ(catch_up(*saved, std::span(nodes).first(mid)), 0u);
  EXPECT_EQ(saved->to_text(), text);
}

// Three folds of a ledger that removes conversations reach one state: node by node with every
// event and change reported, the same with each writer's lookup starting from a scan of the lists
// (the indexes dropped before every node), and the catch-up, which reports the state only.
TEST(Fold, IndexedReportedAndCaughtUpFoldsAgree) {
  const auto nodes = generated_ledger({.nodes = 6000, .seed = 11});
  const auto removals = std::ranges::count_if(nodes, [](const auto& n) { return n.payload.name() == "conversation_removed"; });
  ASSERT_GT(removals, 3);
  MemoryState kept, scanned, caught_up;
  std::size_t reported = 0;
  for (const auto& n : nodes) {
    reported += apply(kept, n).events.size();
    for (auto* index : {&scanned.message_index, &scanned.observation_index, &scanned.reflection_index,
                        &scanned.conversation_index, &scanned.messages_of}) {
      index->reset();
    }
    scanned.observations_of.reset();
    scanned.reflections_of.reset();
    apply(scanned, n);
  }
  EXPECT_GT(reported, 100u);
  EXPECT_EQ(catch_up(caught_up, nodes), nodes.size());
  const std::string text = kept.to_text();
  EXPECT_EQ(text, scanned.to_text());
  EXPECT_EQ(text, caught_up.to_text());
}

// Everything the readers and the writers' lookups answer about the identifiers, one line each.
std::vector<std::string> answers(MemoryState& s, const std::set<std::string>& conversations,
                                 const std::set<std::string>& messages, const std::set<std::string>& observations) {
  std::vector<std::string> out;
  const auto id_or_none = [](const auto* record) { return record == nullptr ? std::string("none") : record->id; };
  const auto ids = [](const auto& records) {
    std::string line;
    for (const auto* r : records) line += r->id + " ";
    return line;
  };
  const auto numbers = [](const std::vector<std::size_t>& positions) {
    std::string line;
    for (const auto at : positions) line += std::to_string(at) + " ";
    return line;
  };
  out.push_back(s.to_text());
  out.push_back(orvex_json::to_json(s.stats(std::nullopt)));
  std::string order;
  for (std::size_t i = 0; i < s.messages.size(); ++i) order += s.messages[i].id + " ";
  for (auto it = s.messages.rbegin(); it != s.messages.rend(); ++it) order += it->id + " ";
  out.push_back(order);
  out.push_back(std::to_string(s.message_conversations().size()));
  out.push_back(ids(s.unobserved_in(std::nullopt)) + "| " + ids(s.open_observations_in(std::nullopt)) + "| " +
                ids(s.pending_reflections_in(std::nullopt)));
  for (const auto& c : conversations) {
    std::string turns;
    for (const auto& t : memory_domain::turns::conversation_turns(s, c)) turns += std::string(t.key()) + " ";
    out.push_back(c + ": " + id_or_none(s.conversation(c)) + " " + id_or_none(s.conversation_mut(c)) + " " +
                  id_or_none(s.last_message_in(c)) + " | " + ids(s.unobserved_in(c)) + "| " +
                  ids(s.open_observations_in(c)) + "| " + ids(s.pending_reflections_in(c)) + "| " + turns);
  }
  for (const auto& m : messages) {
    out.push_back(m + ": " + id_or_none(s.message(m)) + " " + id_or_none(s.message_mut(m)) + " " +
                  numbers(s.observations_citing({m})) + "| " + std::to_string(s.turn_summaries.position(m)));
  }
  for (const auto& o : observations) out.push_back(o + ": " + numbers(s.reflections_citing(std::vector{o})));
  return out;
}

// A state that records and removals changed in place (records taken out where they stand,
// compactions now and then, indexes kept through it all) reads exactly as the same state read
// from its text, which holds only the live records: after every removal, for mixes from none to
// frequent removals, and the two fold on to the same state.
TEST(Fold, RemovalsInPlaceReadAsAStateReadFromItsText) {
  struct Case {
    const char* name;
    LedgerOptions options;
  };
  const Case cases[] = {
      {"no removals", {.nodes = 1500, .seed = 21, .base = false, .removals = false}},
      {"a removal now and then", {.nodes = 3000, .seed = 22, .base = false, .removals = true, .removal_percent = 1}},
      {"frequent removals", {.nodes = 3000, .seed = 23, .base = false, .removals = true, .removal_percent = 5}},
      {"removals around a base", {.nodes = 3000, .seed = 24, .base = true, .removals = true, .removal_percent = 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto nodes = generated_ledger(c.options);
    MemoryState s;
    std::set<std::string> conversations, messages, observations;
    std::size_t removals = 0;
    const auto compare = [&] {
      for (const auto& x : s.conversations) conversations.insert(x.id);
      for (const auto& x : s.messages) messages.insert(x.id);
      for (const auto& x : s.observations) observations.insert(x.id);
      auto fresh = MemoryState::from_text(s.to_text());
      ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
      EXPECT_EQ(s, *fresh);
      ASSERT_EQ(answers(s, conversations, messages, observations),
                answers(*fresh, conversations, messages, observations));
    };
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      apply(s, nodes[i], Report::StateOnly);
      if (nodes[i].payload.get<payload::ConversationRemoved>() == nullptr) continue;
      ++removals;
      compare();
      if (::testing::Test::HasFatalFailure()) return;
    }
    compare();
    if (c.options.removals) EXPECT_GT(removals, c.options.removal_percent * 10);

    // Half folded in place, then read from its text: both fold the rest to one state.
    MemoryState half;
    const std::size_t mid = nodes.size() / 2;
    catch_up(half, std::span(nodes).first(mid));
    auto read = MemoryState::from_text(half.to_text());
    ASSERT_TRUE(read.has_value());
    catch_up(half, nodes);
    catch_up(*read, nodes);
    EXPECT_EQ(half.to_text(), read->to_text());
    EXPECT_EQ(half.to_text(), s.to_text());
  }
}

TEST(Fold, IdsAndTimesComeFromTheNode) {
  Ledger l;
  l.fold(Payload(payload::Genesis{"m", {}}));
  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  const node::Node& started = l.nodes.back();
  const auto digest = started.id.digest();
  ASSERT_TRUE(digest.has_value());
  std::string input(reinterpret_cast<const char*>(digest->data()), digest->size());
  std::string second = input;
  input.append(8, '\0');
  second += '\x01';
  second.append(7, '\0');
  const std::string conv = "conv_" + b3sum_hex(input).substr(0, 10);
  EXPECT_EQ(l.state.conversations.at(0).id, conv);
  EXPECT_EQ(ids::format_time(l.state.conversations[0].created_at), ids::format_time(started.time.time()));
  l.fold(R"({"kind":"message","conversation_id":")" + conv + R"(","role":"user","content":"a","new_turn":true})");
  l.fold(R"({"kind":"observations","batch":[")" + l.state.messages[0].id +
         R"("],"drafts":[{"text":"x","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[")" +
         l.state.messages[0].id + R"("]},{"text":"y","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[")" +
         l.state.messages[0].id + R"("]}]})");
  const auto obs_digest = *l.last().digest();
  std::string obs_second(reinterpret_cast<const char*>(obs_digest.data()), obs_digest.size());
  obs_second += '\x01';
  obs_second.append(7, '\0');
  ASSERT_EQ(l.state.observations.size(), 2u);
  EXPECT_EQ(l.state.observations[1].id, "obs_" + b3sum_hex(obs_second).substr(0, 10));
  EXPECT_NE(l.state.observations[0].id, l.state.observations[1].id);
  // Outside a fold ids are random again.
  EXPECT_NE(ids::new_id("x"), ids::new_id("x"));
}

// ---------------------------------------------------------------------------------------------
// What the fold keeps around every payload.

TEST(Fold, NodeOfCountsAndInputs) {
  Ledger l;
  l.fold(Payload(payload::Genesis{"m", {}}));
  const MemoryState empty = l.state;
  EXPECT_EQ(l.state.dag_folded, 1u);
  EXPECT_TRUE(l.state.node_of.empty());
  for (Payload p : {Payload(payload::Config{}), Payload(payload::Renamed{"n"})}) {
    const auto f = l.fold(p);
    EXPECT_TRUE(f.events.empty());
    EXPECT_TRUE(f.change.is_null());
  }
  MemoryState same = l.state;
  same.dag_folded = empty.dag_folded;
  EXPECT_EQ(same.to_text(), empty.to_text());
  EXPECT_EQ(l.state.dag_folded, 3u);

  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  const auto conv = l.state.conversations[0].id;
  const auto conv_node = l.last();
  EXPECT_EQ(*l.state.node_of.find(conv), conv_node);
  // A message of an unknown conversation depends on nothing.
  EXPECT_TRUE(inputs(l.state, payload_of(R"({"kind":"message","conversation_id":"nope","role":"user","content":"a","new_turn":false})"))
                  .empty());
  l.fold(R"({"kind":"canonical_message","conversation_id":")" + conv + R"(","record":)" +
         user_record("m1", conv, "[" + text_part("p1", "m1", conv, "hi") + "]") + R"(,"new_turn":true})");
  const auto message_node = l.last();
  EXPECT_EQ(l.nodes.back().derived_from, std::vector<node::NodeId>{conv_node});
  EXPECT_EQ(*l.state.node_of.find("m1"), message_node);
  EXPECT_EQ(*l.state.node_of.find("p1"), message_node);
  EXPECT_EQ(inputs(l.state, payload_of(R"({"kind":"message_notes","notes":[{"message_id":"m1"},{"message_id":"x"}]})")),
            std::vector<node::NodeId>{message_node});
  // An answer depends on its conversation and its parent.
  EXPECT_EQ(inputs(l.state, payload_of(R"({"kind":"canonical_message","conversation_id":")" + conv + R"(","record":)" +
                                       assistant_record("a1", conv, "m1", "[]") + R"(,"new_turn":false})")),
            (std::vector<node::NodeId>{conv_node, message_node}));
  l.fold(R"({"kind":"observations","batch":["m1"],"drafts":[{"text":"x","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":["m1"]}]})");
  const auto obs = l.state.observations[0].id;
  // A batch naming one observation twice lists its node once.
  EXPECT_EQ(inputs(l.state, payload_of(R"({"kind":"reflections","batch":[")" + obs + R"(",")" + obs +
                                       R"("],"drafts":[],"discard":[]})")),
            std::vector<node::NodeId>{l.last()});

  // An execution start for an attempt the state lacks maps the id and sets nothing else.
  const auto before_attempts = l.state.attempts.size();
  l.fold(Payload(payload::AttemptExecutionStarted{"ghost", 0, {}, {l.last()}}));
  EXPECT_EQ(*l.state.node_of.find("ghost"), l.last());
  EXPECT_EQ(l.state.attempts.size(), before_attempts);

  // A base empties node_of and maps every record of the state it brings to itself; the count
  // goes on from before the node.
  MemoryState brought = l.state;
  brought.node_of.clear();
  brought.node_of.insert_or_assign("stale", node::NodeId("x"));
  brought.dag_folded = 999;
  brought.viewer_notes.push_back({"vn1", "sam", "t", audience::NoteStatus::AwaitingHost, {}, 0});
  auto work = stage_work::create("mem", {"p", "a"}, {}, {}, Value(orvex_json::Object{}));
  ASSERT_TRUE(work.has_value());
  brought.stage_work.insert_or_assign(work->id, stage_work::StageWorkState{*work, 0, payload::Phase::Queued, {}, {}});
  auto att = read<attempt::AttemptState>(R"({"captured":)" + captured_attempt("a9", conv) +
                                         R"(,"revision":0,"tools":{"t1":{"part":{"id":"t1","session_id":"s","message_id":"m","call_id":"c","tool":"x","state":{"status":"pending","input":null,"raw":""}},"evidence":"none"}}})");
  brought.attempts.insert_or_assign("a9", att);
  const std::uint64_t count = l.state.dag_folded;
  l.fold(Payload(payload::Base{Box<MemoryState>(brought)}));
  EXPECT_EQ(l.state.dag_folded, count + 1);
  EXPECT_FALSE(l.state.node_of.contains("stale"));
  std::vector<std::string> keys;
  for (const auto& [k, v] : l.state.node_of) {
    keys.push_back(k);
    EXPECT_EQ(v, l.last()) << k;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{conv, "m1", "p1", obs, "vn1", work->id, "t1", "a9", "req-a9"}));
}

// ---------------------------------------------------------------------------------------------
// Conversations and messages.

TEST(FoldEffects, ConversationsAndTurns) {
  Ledger l;
  l.state.turn = 7;
  auto f = l.fold(Payload(payload::ConversationStarted{"T", "import", "/p.md", {}}));
  const auto& c = l.state.conversations[0];
  EXPECT_EQ(c.started_turn, 8u);
  EXPECT_EQ(l.state.turn, 7u);
  EXPECT_EQ(json(f.change), orvex_json::to_json(c));
  const std::string conv = c.id;

  struct Step {
    const char* name;
    bool new_turn;
    std::string conversation;
    std::uint64_t turn;
    std::uint64_t state_turn;
  } steps[] = {
      {"a conversation without messages takes the state's turn", false, conv, 7, 7},
      {"a new turn", true, conv, 8, 8},
      {"another new turn", true, conv, 9, 9},
      {"the conversation's last turn", false, conv, 9, 9},
  };
  for (const auto& s : steps) {
    l.fold(R"({"kind":"message","conversation_id":")" + s.conversation + R"(","role":"user","content":"x","new_turn":)" +
           (s.new_turn ? "true" : "false") + "}");
    EXPECT_EQ(l.state.messages.back().turn, s.turn) << s.name;
    EXPECT_EQ(l.state.turn, s.state_turn) << s.name;
  }
  l.state.turn = 20;
  l.fold(R"({"kind":"message","conversation_id":")" + conv + R"(","role":"assistant","content":"x","new_turn":false})");
  EXPECT_EQ(l.state.messages.back().turn, 9u) << "the conversation's turn even below the state's";

  f = l.fold(R"({"kind":"conversation_changed","conversation_id":")" + conv + R"(","pinned":true})");
  EXPECT_TRUE(l.state.conversations[0].pinned);
  EXPECT_EQ(l.state.conversations[0].title, "T");
  EXPECT_EQ(json(f.change), orvex_json::to_json(l.state.conversations[0]));
  EXPECT_TRUE(l.fold(R"({"kind":"conversation_changed","conversation_id":"nope","title":"x"})").change.is_null());
  EXPECT_TRUE(l.fold(R"({"kind":"conversation_removed","conversation_id":"nope","forget":false})").change.is_null());
  f = l.fold(R"({"kind":"conversation_removed","conversation_id":")" + conv + R"(","forget":false})");
  EXPECT_EQ(json(f.change), R"({"messages":5,"observations":0,"reflections":0,"claims":0})");
  EXPECT_TRUE(l.state.messages.empty());
}

TEST(FoldEffects, CanonicalMessages) {
  Ledger l;
  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  const std::string c = l.state.conversations[0].id;
  // A viewer's message (its audience in the first text part's metadata), three parts, the middle
  // one synthetic.
  l.fold(R"({"kind":"canonical_message","conversation_id":")" + c + R"(","record":)" +
         user_record("m1", c,
                     "[" + text_part("p1", "m1", c, "one", R"(,"metadata":{"audience":{"kind":"viewer","handle":"sam"}})") +
                         "," + text_part("p2", "m1", c, "two", R"(,"synthetic":true)") + "," +
                         text_part("p3", "m1", c, "three") + "]") +
         R"(,"new_turn":true})");
  const auto& m1 = l.state.messages.at(0);
  EXPECT_EQ(m1.id, "m1");
  EXPECT_EQ(m1.content, "one\nthree");
  EXPECT_EQ(ids::format_time(m1.created_at), "2024-05-01T10:00:00.000000Z");
  ASSERT_TRUE(m1.audience.has_value());
  EXPECT_EQ(*m1.audience->handle(), "sam");
  EXPECT_EQ(m1.turn, 1u);
  // An answer without an audience of its own takes its parent's.
  const auto f = l.fold(R"({"kind":"canonical_message","conversation_id":")" + c + R"(","record":)" +
                        assistant_record("a1", c, "m1", "[]") + R"(,"new_turn":false})");
  const auto& a1 = l.state.messages.at(1);
  EXPECT_EQ(a1.role, models::Speaker::Assistant);
  EXPECT_EQ(a1.content, "");
  ASSERT_TRUE(a1.audience.has_value());
  EXPECT_EQ(*a1.audience->handle(), "sam");
  EXPECT_EQ(json(f.change), orvex_json::to_json(a1));
  // A user message without one stays the host's; an answer to a host message too.
  l.fold(R"({"kind":"canonical_message","conversation_id":")" + c + R"(","record":)" + user_record("m2", c, "[]") +
         R"(,"new_turn":true})");
  l.fold(R"({"kind":"canonical_message","conversation_id":")" + c + R"(","record":)" +
         assistant_record("a2", c, "m2", "[]") + R"(,"new_turn":false})");
  EXPECT_FALSE(l.state.messages.at(2).audience.has_value());
  EXPECT_FALSE(l.state.messages.at(3).audience.has_value());
  // A time outside the calendar falls back to the node's.
  std::string far = user_record("m3", c, "[]");
  far.replace(far.find("1714557600000"), 13, "-9000000000000000");
  l.fold(R"({"kind":"canonical_message","conversation_id":")" + c + R"(","record":)" + far + R"(,"new_turn":true})");
  EXPECT_EQ(l.state.messages.back().created_at, l.nodes.back().time.time());
}

TEST(FoldEffects, MessageNotes) {
  Ledger l;
  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  const std::string c = l.state.conversations[0].id;
  l.fold(R"({"kind":"message","conversation_id":")" + c + R"(","role":"user","content":"x","new_turn":true})");
  const std::string m = l.state.messages[0].id;
  const auto note = [&](const std::string& body) {
    return l.fold(R"({"kind":"message_notes","notes":[)" + body + "]}");
  };
  note(R"({"message_id":")" + m + R"(","charge":{"stage":"observer","input_tokens":1,"output_tokens":2,"calls":1},"lookups":["a","b"]},)"
       R"({"message_id":")" + m + R"(","charge":{"stage":"observer","input_tokens":10,"output_tokens":20,"calls":1},"context_tokens":5},)"
       R"({"message_id":"unknown","context_tokens":9})");
  const auto& msg = l.state.messages[0];
  ASSERT_TRUE(msg.usage.has_value());
  EXPECT_EQ(orvex_json::to_json(*msg.usage), R"({"observer":{"calls":2,"input_tokens":11,"output_tokens":22}})");
  EXPECT_EQ(msg.context_tokens, 5u);
  EXPECT_EQ(msg.lookups, (std::vector<std::string>{"a", "b"}));
  note(R"({"message_id":")" + m + R"(","lookups":["c"]})");
  EXPECT_EQ(l.state.messages[0].lookups, std::vector<std::string>{"c"});
  const auto f = note(R"({"message_id":")" + m + R"(","lookups":[]})");
  EXPECT_FALSE(l.state.messages[0].lookups.has_value());
  EXPECT_TRUE(f.change.is_null());
  EXPECT_TRUE(f.events.empty());
}

// ---------------------------------------------------------------------------------------------
// Observations and reflections.

TEST(FoldEffects, ObservationsAndReflections) {
  Ledger l;
  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  const std::string c = l.state.conversations[0].id;
  for (int i = 0; i < 2; ++i)
    l.fold(R"({"kind":"message","conversation_id":")" + c + R"(","role":"user","content":"x","new_turn":true})");
  const std::string m0 = l.state.messages[0].id, m1 = l.state.messages[1].id;

  struct ObsCase {
    const char* name;
    std::string drafts;
    std::vector<std::string> events;
    std::string change;
  } obs_cases[] = {
      {"sources outside the batch", R"([{"text":"a","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":["elsewhere"]}])",
       {"observation.discarded"}, R"({"created":0,"fast":false})"},
      {"a deletion is fast",
       R"([{"text":"b","kind":"deletion","speaker":"user","certainty":0.5,"source_message_ids":["elsewhere",")" + m0 + R"(",")" + m0 + R"("]}])",
       {"observation.created"}, R"({"created":1,"fast":true})"},
      {"a fast draft that is discarded",
       R"([{"text":"c","kind":"correction","speaker":"user","certainty":0.5,"source_message_ids":[]},{"text":"d","kind":"fact","speaker":"assistant","certainty":1,"source_message_ids":[")" + m0 + R"("]}])",
       {"observation.discarded", "observation.created"}, R"({"created":1,"fast":false})"},
  };
  for (const auto& oc : obs_cases) {
    const auto f = l.fold(R"({"kind":"observations","batch":[")" + m0 + R"(","ghost"],"drafts":)" + oc.drafts + "}");
    EXPECT_EQ(types(f.events), oc.events) << oc.name;
    EXPECT_EQ(json(f.change), oc.change) << oc.name;
  }
  EXPECT_EQ(json(l.fold(R"({"kind":"observations","batch":[")" + m0 + R"("],"drafts":[{"text":"a","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":["x"]}]})")
                     .events[0]
                     .payload),
            R"({"text":"a","reason":"no valid source message"})");
  EXPECT_TRUE(l.state.messages[0].observed);
  EXPECT_FALSE(l.state.messages[1].observed);
  ASSERT_EQ(l.state.observations.size(), 2u);
  const auto& first = l.state.observations[0];
  EXPECT_EQ(first.source_message_ids, (std::vector<std::string>{m0, m0}));
  EXPECT_EQ(first.turn, 2u);
  const std::string o0 = first.id, o1 = l.state.observations[1].id;

  // o1 is of kind fact, o0 of kind deletion. A fact drawn only from o0 is fast.
  l.fold(R"({"kind":"observations","batch":[")" + m1 + R"("],"drafts":[{"text":"e","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[")" + m1 + R"("]}]})");
  const std::string o2 = l.state.observations[2].id;
  const auto f = l.fold(R"({"kind":"reflections","batch":[")" + o0 + R"(",")" + o1 + R"(",")" + o2 +
                        R"("],"drafts":[{"text":"r","kind":"fact","observation_ids":[")" + o0 +
                        R"(","obs_elsewhere"],"confidence":0.7,"promote":true,"reason":"why"},)"
                        R"({"text":"none","kind":"fact","observation_ids":["obs_elsewhere"],"confidence":0.7,"promote":true,"reason":"why"}],)"
                        R"("discard":[")" + o0 + R"(",")" + o1 + R"(","obs_elsewhere"]})");
  EXPECT_EQ(types(f.events), (std::vector<std::string>{"reflection.created", "observation.discarded"}));
  EXPECT_EQ(json(f.events[1].payload), R"({"id":")" + o1 + R"(","reason":"reflector discarded"})");
  EXPECT_EQ(json(f.change), R"({"batch":3,"created":1,"discarded":1})");
  ASSERT_EQ(l.state.reflections.size(), 1u);
  EXPECT_EQ(l.state.reflections[0].observation_ids, std::vector<std::string>{o0});
  EXPECT_TRUE(l.state.reflections[0].fast_lane);
  EXPECT_EQ(json(f.events[0].payload), orvex_json::to_json(l.state.reflections[0]));
  EXPECT_EQ(l.state.observations[0].status, models::ObservationStatus::Reflected);
  EXPECT_EQ(l.state.observations[1].status, models::ObservationStatus::Discarded);
  EXPECT_EQ(l.state.observations[2].status, models::ObservationStatus::Open);
}

// ---------------------------------------------------------------------------------------------
// The wiki.

TEST(FoldEffects, BatchesOfWikiOperations) {
  Ledger l;
  // Three operations, the second refused: the others stand.
  auto f = l.fold(Payload(payload::Garden{{create_page("topics/a"), add_claim("topics/missing", "x"), create_page("topics/b")}, {}, {}}));
  EXPECT_EQ(types(f.events), (std::vector<std::string>{"wiki.op_applied", "wiki.op_rejected", "wiki.op_applied"}));
  EXPECT_EQ(json(f.change), R"({"applied":2,"failed":1})");
  EXPECT_EQ(json(f.events[1].payload),
            R"({"op":)" + orvex_json::to_json(add_claim("topics/missing", "x")) + R"(,"error":"page 'topics/missing' does not exist"})");
  const auto& applied = f.events[0].payload.as_object();
  ASSERT_EQ(applied.members().size(), 4u);
  EXPECT_EQ(applied.members()[1].first, "page_version");
  EXPECT_EQ(json(*applied.find("page")), orvex_json::to_json(*l.state.wiki.page("topics/a")));
  EXPECT_EQ(json(*applied.find("redacted")), "[]");

  // An entity made under another slug: the batch's later operations follow it, the next batch not.
  auto entity = wiki_op(models::WikiOpType::CreateEntity, "people/sam");
  entity.kind = models::EntityKind(models::EntityKindValue::Person);
  entity.title = "Sam Holt";
  f = l.fold(Payload(payload::Garden{{entity, add_claim("people/sam", "likes tea")}, {}, {}}));
  EXPECT_EQ(json(f.change), R"({"applied":2,"failed":0})");
  ASSERT_NE(l.state.wiki.page("people/sam-holt"), nullptr);
  EXPECT_EQ(l.state.wiki.page("people/sam-holt")->claims.size(), 1u);
  f = l.fold(Payload(payload::Garden{{add_claim("people/sam", "likes coffee")}, {}, {}}));
  EXPECT_EQ(json(f.change), R"({"applied":0,"failed":1})");
  // Refused because its slug is taken: the event names the page, and the batch attaches to it.
  f = l.fold(Payload(payload::Garden{{entity, add_claim("people/sam", "likes coffee")}, {}, {}}));
  EXPECT_EQ(types(f.events), (std::vector<std::string>{"wiki.op_rejected", "wiki.op_applied"}));
  EXPECT_EQ(*f.events[0].payload.as_object().find("attached_to"), Value("people/sam-holt"));
  EXPECT_EQ(f.events[0].payload.as_object().members().back().first, "attached_to");
  EXPECT_EQ(l.state.wiki.page("people/sam-holt")->claims.size(), 2u);

  // Pairs: key by byte order, once, only for pages that exist.
  f = l.fold(Payload(payload::Garden{{}, {{"topics/b", "topics/a"}, {"topics/a", "topics/b"}, {"topics/a", "topics/zz"}}, {}}));
  EXPECT_EQ(l.state.wiki.reviewed_pairs, std::vector<std::string>{"topics/a|topics/b"});
  EXPECT_TRUE(f.events.empty());
}

TEST(FoldEffects, PromotionDeleteAndSplit) {
  Ledger l;
  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  const std::string c = l.state.conversations[0].id;
  l.fold(R"({"kind":"message","conversation_id":")" + c + R"(","role":"user","content":"x","new_turn":true})");
  const std::string m = l.state.messages[0].id;
  l.fold(R"({"kind":"observations","batch":[")" + m + R"("],"drafts":[{"text":"o","kind":"fact","speaker":"user","certainty":0.5,"source_message_ids":[")" + m + R"("]}]})");
  const std::string o = l.state.observations[0].id;
  std::string drafts;
  for (int i = 0; i < 3; ++i)
    drafts += std::string(i ? "," : "") + R"({"text":"r)" + std::to_string(i) + R"(","kind":"fact","observation_ids":[")" + o +
              R"("],"confidence":0.9,"promote":true,"reason":"x"})";
  l.fold(R"({"kind":"reflections","batch":[")" + o + R"("],"drafts":[)" + drafts + R"(],"discard":[]})");
  const std::string r0 = l.state.reflections[0].id, r1 = l.state.reflections[1].id, r2 = l.state.reflections[2].id;

  // r0 declined; r1 carried by an accepted operation that also names r0 (not eligible); r2 only
  // by a refused one.
  const auto f = l.fold(Payload(payload::Promotion{
      {{r0, false, "not durable"}, {r1, true, "ok"}, {r2, true, "ok"}, {"ref_ghost", false, "gone"}},
      {create_page("topics/tea"), add_claim("topics/tea", "tea", {r0, r1}), add_claim("topics/none", "x", {r2})}}));
  EXPECT_EQ(types(f.events),
            (std::vector<std::string>{"reflection.status", "reflection.status", "wiki.op_applied", "wiki.op_applied",
                                      "wiki.op_rejected", "reflection.status", "reflection.status"}));
  EXPECT_EQ(json(f.events[0].payload), R"({"id":")" + r0 + R"(","status":"rejected","reason":"not durable"})");
  EXPECT_EQ(json(f.events[5].payload), R"({"id":")" + r1 + R"(","status":"promoted","reason":"applied to wiki"})");
  EXPECT_EQ(json(f.events[6].payload),
            R"({"id":")" + r2 + R"(","status":"rejected","reason":"promoter made no wiki change for it"})");
  EXPECT_EQ(json(f.change), R"({"eligible":2,"rejected":2,"applied":2,"failed":1})");
  const auto& claim = l.state.wiki.page("topics/tea")->claims.at(0);
  EXPECT_EQ(claim.source_reflection_ids, std::vector<std::string>{r1});
  EXPECT_EQ(l.state.reflections[0].status, models::ReflectionStatus::Rejected);
  EXPECT_EQ(l.state.reflections[1].status, models::ReflectionStatus::Promoted);
  EXPECT_EQ(l.state.reflections[1].status_reason, "applied to wiki");

  // Deleting the claim redacts its reflection and that one's observation.
  auto del = wiki_op(models::WikiOpType::DeleteClaim, "topics/tea");
  del.claim_id = claim.id;
  auto g = l.fold(Payload(payload::Garden{{del}, {}, {}}));
  EXPECT_EQ(json(*g.events[0].payload.as_object().find("redacted")), R"([")" + r1 + R"(",")" + o + R"("])");
  EXPECT_EQ(l.state.reflections[1].text, std::string(models::kRedacted));
  EXPECT_EQ(l.state.observations[0].text, std::string(models::kRedacted));

  // A split that cannot be made is noted and reported.
  g = l.fold(Payload(payload::Split{"topics/tea", {{"Work", {}, {"clm_none"}, false}}, "gardener"}));
  EXPECT_EQ(types(g.events), std::vector<std::string>{"wiki.split_failed"});
  EXPECT_EQ(json(g.change), R"({"parts":0})");
  EXPECT_TRUE(l.state.wiki.split_attempts.contains("topics/tea"));
  // One that can: the page loses the moved claims.
  l.fold(Payload(payload::Garden{{add_claim("topics/tea", "green"), add_claim("topics/tea", "black")}, {}, {}}));
  std::vector<std::string> ids;
  for (const auto& cl : l.state.wiki.page("topics/tea")->claims)
    if (cl.status == models::ClaimStatus::Active) ids.push_back(cl.id);
  const double before = static_cast<double>(l.state.wiki.page_chars("topics/tea"));
  g = l.fold(Payload(payload::Split{"topics/tea", {{"Kinds", "Sorts of tea", ids, false}}, "person"}));
  ASSERT_EQ(types(g.events), std::vector<std::string>{"wiki.page_split"}) << json(g.events[0].payload);
  const auto& split = g.events[0].payload.as_object();
  EXPECT_EQ(json(*split.find("parts")), R"(["topics/tea/kinds"])");
  EXPECT_EQ(json(*split.find("by")), R"("person")");
  EXPECT_EQ(split.find("chars_before")->to_f64(), before);
  EXPECT_EQ(split.find("chars_after")->to_f64(), static_cast<double>(l.state.wiki.page_chars("topics/tea")));
  EXPECT_NE(before, static_cast<double>(l.state.wiki.page_chars("topics/tea")));
  EXPECT_EQ(split.members()[3].first, "chars_before");
  EXPECT_EQ(json(g.change), R"({"parts":1})");

  // Turn summaries replace in place.
  l.fold(Payload(payload::TurnSummaries{{{"k1", "a"}, {"k2", "b"}}}));
  l.fold(Payload(payload::TurnSummaries{{{"k1", "c"}}}));
  EXPECT_EQ(orvex_json::to_json(l.state.turn_summaries), R"({"k1":"c","k2":"b"})");
}

// ---------------------------------------------------------------------------------------------
// Viewer notes, stage work, attempts.

TEST(FoldEffects, ViewerNotes) {
  Ledger l;
  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  l.fold(R"({"kind":"message","conversation_id":")" + l.state.conversations[0].id +
         R"(","role":"user","content":"x","new_turn":true})");
  const std::string m = l.state.messages[0].id;
  l.state.turn = 4;
  const auto check = [&](Payload p) {
    auto v = viewer_notes::validate(l.state, p);
    return v ? std::string() : v.error();
  };
  const std::string two = "@a-b!";
  struct Case {
    payload::ViewerNoteSuggested p;
    std::string error;
  } cases[] = {
      {{"n1", "@a-b!", "t", {}}, std::string(audience::kHandleMessage)},
      {{"n1", "abc" + std::string(126, '-'), "t", {}}, std::string(audience::kHandleMessage)},
      {{"n1", "abc", "   ", {}}, std::string(audience::kTextMessage)},
      {{"n1", "abc", std::string(1001, 'x'), {}}, std::string(audience::kTextMessage)},
      {{"", "abc", "t", {}}, std::string(viewer_notes::kIdentityMessage)},
      {{m, "abc", "t", {}}, std::string(viewer_notes::kIdentityMessage)},
      {{"n1", "abc", "t", "ghost"}, std::string(viewer_notes::kSourceMessage)},
      {{"n1", "abc", std::string(1000, 'x'), m}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(check(Payload(c.p)), c.error) << c.p.handle << "/" << c.p.text.size();
  auto f = l.fold(Payload(payload::ViewerNoteSuggested{"n1", " abc ", " hi ", {}}));
  EXPECT_EQ(json(f.change), R"({"id":"n1","handle":"abc","text":"hi","status":"awaiting_host","created_turn":4})");
  EXPECT_EQ(check(Payload(payload::ViewerNoteSuggested{"n1", "abc", "t", {}})), viewer_notes::kIdentityMessage);
  EXPECT_EQ(check(Payload(payload::ViewerNoteDecided{"n2", true})), viewer_notes::kNotFoundMessage);
  EXPECT_EQ(check(Payload(payload::ViewerNoteDecided{"n1", false})), "");
  f = l.fold(Payload(payload::ViewerNoteDecided{"n1", true}));
  EXPECT_EQ(json(f.change), R"({"note_id":"n1","approved":true})");
  EXPECT_EQ(l.state.viewer_notes.at(0).status, audience::NoteStatus::Approved);
  for (bool approve : {true, false})
    EXPECT_EQ(check(Payload(payload::ViewerNoteDecided{"n1", approve})), viewer_notes::kApprovedMessage);
  l.fold(Payload(payload::ViewerNoteSuggested{"n2", "abc", "t", m}));
  l.fold(Payload(payload::ViewerNoteDecided{"n2", false}));
  ASSERT_EQ(l.state.viewer_notes.size(), 1u);
  EXPECT_EQ(l.state.viewer_notes[0].id, "n1");
  EXPECT_TRUE(l.fold(Payload(payload::ViewerNoteDecided{"ghost", false})).events.empty());
  EXPECT_EQ(l.state.viewer_notes.size(), 1u);
}

TEST(FoldEffects, StageWork) {
  Ledger l;
  const auto request = orvex_json::read(R"({"stage":"observer","system":"s","messages":[1]})");
  ASSERT_TRUE(request.has_value());
  const auto a = stage_work::create("mem", {"orvex", "acct"}, {}, {node::NodeId("h1")}, *request);
  const auto b = stage_work::create("mem", {"orvex", "acct"}, {}, {node::NodeId("h2"), node::NodeId("h3")}, *request);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id, b->id) << "the heads take no part";
  const std::string canonical = R"(["mem",{"account_ref":"acct","provider":"orvex"},)" + python_canonical(kConfig) +
                                R"(,1,{"messages":[1],"stage":"observer","system":"s"}])";
  EXPECT_EQ(a->id, "stage_" + b3sum_hex(canonical));
  EXPECT_EQ(a->id.size(), 70u);
  l.fold(Payload(payload::StageWorkCaptured{Box<stage_work::CapturedStageWork>(*a)}));
  EXPECT_EQ(*l.state.node_of.find(a->id), l.last());
  EXPECT_EQ(inputs(l.state, Payload(payload::StageWorkCaptured{Box<stage_work::CapturedStageWork>(*b)})),
            (std::vector<node::NodeId>{node::NodeId("h2"), node::NodeId("h3")}));
  l.fold(Payload(payload::StageWorkChanged{a->id, 0, payload::Phase::Running, {}, {}}));
  l.fold(Payload(payload::StageWorkChanged{a->id, 1, payload::Phase::Failed, {}, "boom"}));
  l.fold(Payload(payload::StageWorkChanged{"ghost", 0, payload::Phase::Running, {}, {}}));
  const auto& w = *l.state.stage_work.find(a->id);
  EXPECT_EQ(w.revision, 2u);
  EXPECT_EQ(w.phase, payload::Phase::Failed);
  EXPECT_EQ(w.error, "boom");
  EXPECT_EQ(l.state.stage_work.size(), 1u);
}

TEST(FoldEffects, AttemptLife) {
  Ledger l;
  l.fold(Payload(payload::ConversationStarted{"T", "live", {}, {}}));
  const std::string c = l.state.conversations[0].id;
  l.fold(R"({"kind":"attempt_started","captured":)" + captured_attempt("a1", c) + R"(,"user":)" +
         user_record("u-a1", c, "[" + text_part("up", "u-a1", c, "question") + "]") + "}");
  const auto started = l.last();
  ASSERT_EQ(l.state.messages.size(), 1u);
  EXPECT_EQ(l.state.messages[0].id, "u-a1");
  EXPECT_EQ(l.state.turn, 1u) << "the user record starts a turn";
  EXPECT_EQ(l.state.memory_id, "mem");
  for (const char* id : {"a1", "req-a1", "u-a1", "up"}) EXPECT_EQ(*l.state.node_of.find(id), started) << id;
  const auto rev = [&] { return l.state.attempts.find("a1")->revision; };
  const auto phase = [&] { return l.state.attempts.find("a1")->captured.attempt.phase; };

  l.fold(Payload(payload::AttemptExecutionStarted{"a1", 0, {}, {started}}));
  const auto exec = l.last();
  ASSERT_TRUE(l.state.attempts.find("a1")->execution.has_value());
  EXPECT_EQ(l.state.attempts.find("a1")->execution->node, exec);
  EXPECT_EQ(phase(), payload::Phase::Running);
  l.fold(R"({"kind":"attempt_tool_updated","attempt_id":"a1","expected_revision":1,"record":{"part":{"id":"tp","session_id":")" + c +
         R"(","message_id":"as-a1","call_id":"k","tool":"read","state":{"status":"pending","input":null,"raw":""}},"evidence":"none"}})");
  const auto approval = [&](const std::string& decision, int revision) {
    return R"({"kind":"attempt_approval_updated","attempt_id":"a1","expected_revision":)" + std::to_string(revision) +
           R"(,"record":{"id":"ap","tool_part_id":"tp","request":{"id":"q","tool":"read","action":"a","path":null,)"
           R"("description":"d","details":null},"original_input":null,"declaration":null,"source_identity":"s",)"
           R"("prepared_review":null,"decision":)" + decision + "}}";
  };
  l.fold(approval("null", 2));
  EXPECT_EQ(phase(), payload::Phase::AwaitingApproval);
  const auto approval_node = l.last();
  l.fold(approval(R"("allowed")", 3));
  EXPECT_EQ(phase(), payload::Phase::Running);
  l.fold(R"({"kind":"attempt_progress","attempt_id":"a1","expected_revision":4,"offset":0,"delta":"Hel"})");
  l.fold(R"({"kind":"attempt_restarted","attempt_id":"a1","expected_revision":5,"offset":3})");
  EXPECT_EQ(l.state.attempts.find("a1")->partial, "");
  l.fold(R"({"kind":"attempt_progress","attempt_id":"a1","expected_revision":6,"offset":0,"delta":"Hello"})");
  EXPECT_EQ(l.state.attempts.find("a1")->partial, "Hello");
  EXPECT_EQ(rev(), 7u);

  const auto completion = payload_of(R"({"kind":"attempt_completed","attempt_id":"a1","expected_revision":7,"record":)" +
                                     assistant_record("as-a1", c, "u-a1", "[" + text_part("ap1", "as-a1", c, "Hello") + "]") +
                                     R"(,"usage":{"input":12,"output":3}})");
  // Its inputs: the attempt, the conversation, the user message, then its tools and approvals.
  EXPECT_EQ(inputs(l.state, completion),
            (std::vector<node::NodeId>{*l.state.node_of.find("a1"), *l.state.node_of.find(c), started,
                                       *l.state.node_of.find("tp"), *l.state.node_of.find("ap")}));
  EXPECT_NE(*l.state.node_of.find("ap"), approval_node) << "the approval's last node";
  const auto f = l.fold(completion);
  EXPECT_EQ(phase(), payload::Phase::Completed);
  EXPECT_EQ(rev(), 8u);
  EXPECT_EQ(l.state.attempts.find("a1")->captured.attempt.usage.input, 12u);
  ASSERT_EQ(l.state.messages.size(), 2u);
  EXPECT_EQ(l.state.messages[1].id, "as-a1");
  EXPECT_EQ(l.state.messages[1].turn, 1u);
  EXPECT_EQ(json(f.change), orvex_json::to_json(l.state.messages[1]));
  // Later changes of a terminal attempt still fold (their checks come first); one for an unknown
  // attempt changes nothing.
  const std::string before = l.state.to_text();
  l.fold(R"({"kind":"attempt_failed","attempt_id":"ghost","expected_revision":0,"error":"x"})");
  MemoryState after = l.state;
  after.node_of.erase("ghost");
  after.dag_folded -= 1;
  EXPECT_EQ(after.to_text(), before);
}

}  // namespace
}  // namespace memory_domain::dag::fold
