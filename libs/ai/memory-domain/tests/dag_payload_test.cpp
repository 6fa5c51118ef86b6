#include "libs/ai/memory-domain/dag_payload.h"

#include <gtest/gtest.h>

#include <set>

#include "libs/ai/memory-domain/tests/dag_fixture.h"
#include "libs/platform/json/json.h"

namespace memory_domain::dag::payload {
namespace {

using namespace memory_domain::dag::testing;

const std::string kWork = R"({"id":"stage_x","memory_id":"mem","binding":{"provider":"orvex","account_ref":"acct"},"config":)" +
                          kConfig + R"(,"heads":["h1"],"request_format":1,"request":{"stage":"observer","system":"s"}})";
const std::string kUser = user_record("m1", "c1", "[" + text_part("p1", "m1", "c1", "hi") + "]");
const std::string kAssistant =
    assistant_record("as-a1", "c1", "m1", "[" + text_part("p2", "as-a1", "c1", "hello") + "]");
const std::string kApproval =
    R"({"id":"ap1","tool_part_id":"tp1","request":{"id":"q","tool":"write","action":"edit","path":null,"description":"d",)"
    R"("details":null},"original_input":{"a":1},"declaration":null,"source_identity":"src","prepared_review":null,"decision":"allowed"})";
// A tool part on its own is written without the part list's "type" tag.
const std::string kToolRecord = R"({"part":{"id":"tp1","session_id":"c1","message_id":"as-a1","call_id":"call-tp1",)"
                                R"("tool":"read","state":{"status":"pending","input":null,"raw":""}},"evidence":"confirmed"})";
const std::string kOp =
    R"({"op":"add_claim","page_slug":"people/sam","title":null,"summary":null,"claim_id":null,"text":"Sam likes tea",)"
    R"("target_slug":null,"reflection_ids":["r1"],"reason":"seen"})";

// One stored line of every kind, in the variant's order.
std::vector<std::string> lines() {
  return {
      R"({"kind":"stage_work_captured","captured":)" + kWork + "}",
      R"({"kind":"stage_work_changed","work_id":"stage_x","expected_revision":2,"phase":"Completed","result":{"text":"t","usage":{}},"error":null})",
      R"({"kind":"genesis","name":"Home","config":)" + kConfig + "}",
      R"({"kind":"base","state":{"turn":3,"conversations":[],"messages":[],"observations":[],"reflections":[],"wiki":{"pages":{},"folder_summaries":{}},"turn_summaries":{}}})",
      R"({"kind":"config","config":)" + kConfig + "}",
      R"({"kind":"renamed","name":"Work"})",
      R"({"kind":"viewer_note_suggested","note_id":"n1","handle":"sam","text":"hi","source":"m1"})",
      R"({"kind":"viewer_note_decided","note_id":"n1","approve":true})",
      R"({"kind":"conversation_started","title":"T","source":"live","path":"/a.md","created_at":"2024-05-01T10:00:00.000000Z"})",
      R"({"kind":"conversation_changed","conversation_id":"c1","title":"New","archived":true,"pinned":false,"status":"ended"})",
      R"({"kind":"conversation_removed","conversation_id":"c1","forget":true})",
      R"({"kind":"message","conversation_id":"c1","role":"assistant","content":"hello","created_at":"2024-05-01T10:00:00.000001Z","new_turn":false})",
      R"({"kind":"canonical_message","conversation_id":"c1","record":)" + kUser + R"(,"new_turn":true})",
      R"({"kind":"attempt_started","captured":)" + captured_attempt("a1", "c1") + R"(,"user":)" + kUser + "}",
      R"({"kind":"attempt_execution_started","attempt_id":"a1","expected_revision":0,"config":)" + kConfig +
          R"(,"heads":["h1","h2"]})",
      R"({"kind":"attempt_approval_updated","attempt_id":"a1","expected_revision":1,"record":)" + kApproval + "}",
      R"({"kind":"attempt_tool_updated","attempt_id":"a1","expected_revision":2,"record":)" + kToolRecord + "}",
      R"({"kind":"attempt_failed","attempt_id":"a1","expected_revision":3,"error":"boom"})",
      R"({"kind":"attempt_changed","attempt_id":"a1","expected_revision":3,"phase":"AwaitingApproval"})",
      R"({"kind":"attempt_progress","attempt_id":"a1","expected_revision":4,"offset":0,"delta":"Hel"})",
      R"({"kind":"attempt_restarted","attempt_id":"a1","expected_revision":5,"offset":3})",
      R"({"kind":"attempt_completed","attempt_id":"a1","expected_revision":6,"record":)" + kAssistant +
          R"(,"usage":{"input":10,"output":20}})",
      R"({"kind":"message_notes","notes":[{"message_id":"m1","charge":{"stage":"observer","input_tokens":1,"output_tokens":2,"calls":1},"context_tokens":30,"lookups":["people/sam"]},{"message_id":"m2"}]})",
      R"({"kind":"observations","batch":["m1"],"drafts":[{"text":"Sam likes tea","kind":"preference","speaker":"user","certainty":0.9,"source_message_ids":["m1"]}]})",
      R"({"kind":"reflections","batch":["o1"],"drafts":[{"text":"t","kind":"fact","observation_ids":["o1"],"confidence":0.75,"promote":true,"reason":"r"}],"discard":["o2"]})",
      R"({"kind":"promotion","decisions":[{"id":"r1","promote":true,"reason":"ok"}],"ops":[)" + kOp + "]}",
      R"({"kind":"garden","ops":[],"pairs":[["people/a","people/b"]],"mentions":["men_1"]})",
      R"({"kind":"split","slug":"people/sam","parts":[{"name":"Work","summary":null,"claim_ids":["c1"],"sensitive":false}],"by":"gardener"})",
      R"({"kind":"turn_summaries","summaries":[{"key":"m1","summary":"s"}]})",
  };
}

TEST(Payload, EveryKindReadsAndWritesItsStoredLine) {
  const auto all = lines();
  ASSERT_EQ(all.size(), 29u);
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(all[i]);
    const auto p = orvex_json::from_text<Payload>(all[i]);
    ASSERT_TRUE(p.has_value()) << p.error().message;
    EXPECT_EQ(p->kind.index(), i);
    EXPECT_EQ(orvex_json::to_json(*p), all[i]);
    // The value form has the same members in the same order.
    EXPECT_EQ(orvex_json::to_string(orvex_json::to_value(*p)), all[i]);
    EXPECT_EQ(orvex_json::from_value<Payload>(orvex_json::to_value(*p)), *p);
    names.insert(p->name());
  }
  EXPECT_EQ(names.size(), 29u);
}

TEST(Payload, OptionalKeysAndReadingEdges) {
  struct Case {
    std::string in;
    std::string out;  // empty: as read
  } cases[] = {
      // Result and error written as null when absent: six keys.
      {R"({"kind":"stage_work_changed","work_id":"w","expected_revision":0,"phase":"Running"})",
       R"({"kind":"stage_work_changed","work_id":"w","expected_revision":0,"phase":"Running","result":null,"error":null})"},
      {R"({"kind":"viewer_note_suggested","note_id":"n","handle":"sam","text":"t"})", ""},
      {R"({"kind":"conversation_changed","conversation_id":"c","title":"x"})", ""},
      {R"({"kind":"conversation_changed","conversation_id":"c"})", ""},
      {R"({"kind":"message_notes","notes":[{"message_id":"m"}]})", ""},
      {R"({"kind":"conversation_started","title":"T","source":"s"})", ""},
      {R"({"kind":"attempt_started","captured":)" + captured_attempt("a", "c") + "}", ""},
      // The kind read wherever it stands; an unknown key ignored.
      {R"({"name":"x","extra":[1,2],"kind":"renamed"})", R"({"kind":"renamed","name":"x"})"},
      // A split part without summary and sensitive.
      {R"({"kind":"split","slug":"s","parts":[{"name":"n","claim_ids":[]}],"by":"b"})",
       R"({"kind":"split","slug":"s","parts":[{"name":"n","summary":null,"claim_ids":[],"sensitive":false}],"by":"b"})"},
  };
  for (const auto& c : cases) {
    const auto p = orvex_json::from_text<Payload>(c.in);
    ASSERT_TRUE(p.has_value()) << c.in << ": " << p.error().message;
    EXPECT_EQ(orvex_json::to_json(*p), c.out.empty() ? c.in : c.out);
  }
  const auto six = orvex_json::to_value(payload_of(cases[0].in));
  EXPECT_EQ(six.as_object().size(), 6u);

  struct Bad {
    std::string in;
    std::string message;  // a part of the failure's text
  } bad[] = {
      {R"({"name":"x"})", "missing field `kind`"},
      {R"({"kind":"renamed"})", "missing field `name`"},
      {R"({"kind":"renamed","name":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"split","slug":"s","parts":[{"claim_ids":[]}],"by":"b"})", "missing field `name`"},
      {R"({"kind":"split","slug":"s","parts":[5],"by":"b"})", "struct PartPlan"},
      {R"({"kind":"garden","ops":[],"pairs":[["a"]],"mentions":[]})", "invalid length 1"},
  };
  for (const auto& b : bad) {
    const auto p = orvex_json::from_text<Payload>(b.in);
    ASSERT_FALSE(p.has_value()) << b.in;
    EXPECT_NE(p.error().message.find(b.message), std::string::npos) << p.error().message;
  }

  // A misspelt kind names all 29.
  const auto misspelt = orvex_json::from_text<Payload>(R"({"kind":"observation","batch":[],"drafts":[]})");
  ASSERT_FALSE(misspelt.has_value());
  const auto& text = misspelt.error().message;
  EXPECT_NE(text.find("unknown variant `observation`"), std::string::npos) << text;
  for (const auto& line : lines()) {
    const std::string name(payload_of(line).name());
    EXPECT_NE(text.find("`" + name + "`"), std::string::npos) << name;
  }
}

TEST(Payload, SchemaLevels) {
  const auto all = lines();
  const std::uint16_t expected[] = {9, 9, 1, 1, 1, 10, 11, 11, 1, 1, 1, 1, 2, 3, 5,
                                    8, 7, 6, 3, 3, 4, 3, 1, 1, 1, 1, 1, 1, 1};
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(payload_of(all[i]).schema(), expected[i]) << all[i];

  // attempt_completed: 7 once the record holds a tool part.
  const auto with_tool = payload_of(R"({"kind":"attempt_completed","attempt_id":"a1","expected_revision":6,"record":)" +
                                    assistant_record("as", "c1", "m1",
                                                     "[" + text_part("p", "as", "c1", "x") + "," +
                                                         tool_part("t", "as", "c1") + "]") +
                                    R"(,"usage":{"input":0,"output":0}})");
  EXPECT_EQ(with_tool.schema(), 7);

  // base: the rules in their order, each case holding what makes its rule hold and everything of
  // the lower rules too, so that only the rule's order decides.
  using state::MemoryState;
  const auto attempt = read<attempt::AttemptState>(R"({"captured":)" + captured_attempt("a", "c") + R"(,"revision":0})");
  struct Case {
    const char* name;
    std::function<void(MemoryState&)> add;
    std::uint16_t level;
  };
  const std::vector<Case> rules = {
      {"nothing", [](MemoryState&) {}, 1},
      {"canonical", [](MemoryState& s) {
         models::Message m;
         m.canonical = Box<ChatRecord>(read<ChatRecord>(kUser));
         s.messages.push_back(std::move(m));
       }, 2},
      {"memory id", [](MemoryState& s) { s.memory_id = "mem"; }, 3},
      {"binding only", [](MemoryState& s) {
         s.memory_id.reset();
         s.memory_binding = orvexcode_message::attempt_record::Binding{"p", "a"};
       }, 3},
      {"attempt", [&](MemoryState& s) { s.attempts.insert_or_assign("a", attempt); }, 3},
      {"execution", [](MemoryState& s) { s.attempts.find("a")->execution = attempt::ExecutionContext{}; }, 5},
      {"attempt error", [](MemoryState& s) { s.attempts.find("a")->captured.attempt.error = "e"; }, 6},
      {"tools", [](MemoryState& s) { s.attempts.find("a")->tools.emplace("t", tool_record::ToolRecord{}); }, 7},
      {"approvals", [](MemoryState& s) {
         s.attempts.find("a")->approvals.emplace("ap", orvexcode_protocol::approval::ToolApproval{});
       }, 8},
      {"stage work", [](MemoryState& s) { s.stage_work.insert_or_assign("w", stage_work::StageWorkState{}); }, 9},
      {"host audience counts for nothing", [](MemoryState& s) { s.messages[0].audience = audience::Audience::host(); }, 9},
      {"viewer audience", [](MemoryState& s) { s.messages[0].audience = audience::Audience::viewer("sam"); }, 11},
      {"viewer note", [](MemoryState& s) {
         s.messages[0].audience.reset();
         s.viewer_notes.push_back(audience::ViewerNote{});
       }, 11},
  };
  MemoryState s;
  for (const auto& rule : rules) {
    rule.add(s);
    EXPECT_EQ(Payload(Base{Box<MemoryState>(s)}).schema(), rule.level) << rule.name;
  }
  // An execution alone, with nothing newer: 5.
  MemoryState only_execution;
  auto executed = attempt;
  executed.execution = attempt::ExecutionContext{};
  only_execution.attempts.insert_or_assign("a", executed);
  EXPECT_EQ(Payload(Base{Box<MemoryState>(only_execution)}).schema(), 5);
}

TEST(Payload, EqualityByField) {
  const auto a = payload_of(lines()[1]);
  // The same result with its members in another order and its number written otherwise.
  const auto b = payload_of(
      R"({"kind":"stage_work_changed","work_id":"stage_x","expected_revision":2,"phase":"Completed","result":{"usage":{},"text":"t"},"error":null})");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, payload_of(lines()[0]));
  auto c = b;
  std::get<StageWorkChanged>(c.kind).error = "e";
  EXPECT_NE(a, c);
  EXPECT_EQ(payload_of(lines()[23]), payload_of(lines()[23]));
  auto d = payload_of(lines()[23]);
  std::get<Observations>(d.kind).drafts[0].certainty = 0.90000001;
  EXPECT_NE(d, payload_of(lines()[23]));
}

}  // namespace
}  // namespace memory_domain::dag::payload
