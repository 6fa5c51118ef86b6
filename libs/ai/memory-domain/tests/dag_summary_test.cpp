#include "libs/ai/memory-domain/dag_summary.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/dag_fixture.h"
#include "libs/platform/json/json.h"

namespace memory_domain::dag::summary {
namespace {

using namespace memory_domain::dag::testing;

node::Node node_of(const std::string& line) {
  return node::Node::create({node::NodeId("uParent")}, "desk", 1714557600000001, 0, {}, payload_of(line));
}

NodeSummary of(const std::string& line, std::uint64_t seq = 3) { return NodeSummary::of(node_of(line), seq); }

TEST(NodeSummary, LabelsConversationsAndItems) {
  const std::string user3 = user_record("m1", "c1",
                                        "[" + text_part("p1", "m1", "c1", "one") + "," +
                                            text_part("p2", "m1", "c1", "hid", R"(,"synthetic":true)") + "," +
                                            text_part("p3", "m1", "c1", "two  lines\\nhere") + "]");
  const std::string approval =
      R"({"id":"ap","tool_part_id":"tp","request":{"id":"q","tool":"t","action":"a","path":null,"description":"d","details":null},)"
      R"("original_input":null,"declaration":null,"source_identity":"s","prepared_review":null,"decision":)";
  struct Case {
    std::string line;
    std::string label;
    std::optional<std::string> conversation;
    std::uint64_t items;
  } cases[] = {
      {R"({"kind":"stage_work_captured","captured":{"id":"s","memory_id":"m","binding":{"provider":"p","account_ref":"a"},"config":)" +
           kConfig + R"(,"heads":[],"request_format":1,"request":{}}})",
       "Stage request captured", {}, 1},
      {R"({"kind":"stage_work_changed","work_id":"w","expected_revision":0,"phase":"AwaitingApproval"})", "Stage work AwaitingApproval", {}, 1},
      {R"({"kind":"genesis","name":"Home","config":)" + kConfig + "}", "Genesis \u00b7 Home", {}, 0},
      {R"({"kind":"base","state":{"messages":[{"id":"a","conversation_id":null,"role":"user","content":"x","turn":0},{"id":"b","conversation_id":null,"role":"user","content":"y","turn":0}],"wiki":{"pages":{"p":{"slug":"p","title":"P","summary":"","claims":[],"links":[],"created_turn":0,"updated_turn":0}}}}})",
       "Base \u00b7 2 messages, 1 pages", {}, 2},
      {R"({"kind":"config","config":)" + kConfig + "}", "Config changed", {}, 0},
      {R"({"kind":"renamed","name":"Work"})", "Renamed \u00b7 Work", {}, 0},
      {R"({"kind":"viewer_note_suggested","note_id":"n","handle":"@sam","text":"t"})", "Viewer note suggested \u00b7 @sam", {}, 0},
      {R"({"kind":"viewer_note_decided","note_id":"n","approve":true})", "Viewer note approved", {}, 0},
      {R"({"kind":"viewer_note_decided","note_id":"n","approve":false})", "Viewer note rejected", {}, 0},
      {R"({"kind":"conversation_started","title":"Trip","source":"live"})", "Trip (live)", {}, 0},
      {R"({"kind":"conversation_changed","conversation_id":"c1","archived":true})", "archived", "c1", 0},
      {R"({"kind":"conversation_changed","conversation_id":"c1","title":")" + std::string(50, 'T') + R"(","pinned":true})",
       "renamed \u201c" + std::string(40, 'T') + "\u2026\u201d, pinned", "c1", 0},
      {R"({"kind":"conversation_changed","conversation_id":"c1","archived":false,"pinned":false,"status":"ended"})",
       "unarchived, unpinned, ended", "c1", 0},
      {R"({"kind":"conversation_changed","conversation_id":"c1"})", "", "c1", 0},
      {R"({"kind":"conversation_removed","conversation_id":"c1","forget":true})", "removed and forgotten", "c1", 0},
      {R"({"kind":"conversation_removed","conversation_id":"c1","forget":false})", "removed", "c1", 0},
      {R"({"kind":"message","conversation_id":"c1","role":"system","content":")" + std::string(90, 'x') + R"(","new_turn":false})",
       "system: " + std::string(90, 'x'), "c1", 1},
      {R"({"kind":"message","conversation_id":"c1","role":"tool","content":")" + std::string(91, 'x') + R"(","new_turn":false})",
       "tool: " + std::string(90, 'x') + "\u2026", "c1", 1},
      {R"({"kind":"message","conversation_id":"c1","role":"user","content":"  a \t b\n\nc ","new_turn":false})", "user: a b c", "c1", 1},
      {R"({"kind":"canonical_message","conversation_id":"c1","record":)" + user3 + R"(,"new_turn":true})",
       "user: one two lines here", "c1", 3},
      {R"({"kind":"canonical_message","conversation_id":"c1","record":)" +
           user_record("m2", "c1", "[" + text_part("q", "m2", "c1", "x", R"(,"synthetic":true)") + "]") + R"(,"new_turn":true})",
       "user: ", "c1", 1},
      {R"({"kind":"canonical_message","conversation_id":"c1","record":)" + assistant_record("a", "c1", "m1", "[]") +
           R"(,"new_turn":false})",
       "assistant: ", "c1", 0},
      {R"({"kind":"attempt_started","captured":)" + captured_attempt("a1", "c9") + "}", "Attempt queued \u00b7 gpt-6.1-sol", "c9", 1},
      {R"({"kind":"attempt_execution_started","attempt_id":"a","expected_revision":0,"config":)" + kConfig + R"(,"heads":[]})",
       "Execution context captured", {}, 1},
      {R"({"kind":"attempt_approval_updated","attempt_id":"a","expected_revision":0,"record":)" + approval + "null}}",
       "Approval \u00b7 None", {}, 1},
      {R"({"kind":"attempt_approval_updated","attempt_id":"a","expected_revision":0,"record":)" + approval + R"("timed_out"}})",
       "Approval \u00b7 Some(TimedOut)", {}, 1},
      {R"({"kind":"attempt_tool_updated","attempt_id":"a","expected_revision":0,"record":{"part":{"id":"t","session_id":"s7","message_id":"m","call_id":"c","tool":"grep","state":{"status":"pending","input":null,"raw":""}},"evidence":"proven_unexecuted"}})",
       "Tool grep \u00b7 ProvenUnexecuted", "s7", 1},
      {R"({"kind":"attempt_failed","attempt_id":"a","expected_revision":0,"error":"e"})", "Attempt failed", {}, 1},
      {R"({"kind":"attempt_changed","attempt_id":"a","expected_revision":0,"phase":"Interrupted"})", "Attempt Interrupted", {}, 1},
      {R"({"kind":"attempt_progress","attempt_id":"a","expected_revision":0,"offset":0,"delta":"d"})", "Partial response", {}, 1},
      {R"({"kind":"attempt_restarted","attempt_id":"a","expected_revision":0,"offset":0})", "Response restarted", {}, 1},
      {R"({"kind":"attempt_completed","attempt_id":"a","expected_revision":0,"record":)" + assistant_record("x", "c", "m", "[]") +
           R"(,"usage":{"input":0,"output":0}})",
       "Attempt completed", {}, 1},
      {R"({"kind":"message_notes","notes":[{"message_id":"m","charge":{"stage":"observer","input_tokens":0,"output_tokens":0,"calls":1}},{"message_id":"m"},{"message_id":"m","charge":{"stage":"reflector","input_tokens":0,"output_tokens":0,"calls":1}}]})",
       "cost: observer, reflector", {}, 3},
      {R"({"kind":"message_notes","notes":[{"message_id":"m","context_tokens":4}]})", "context size", {}, 1},
      {R"({"kind":"observations","batch":["a","b","c"],"drafts":[{"text":"t","kind":"fact","speaker":"user","certainty":1,"source_message_ids":[]}]})",
       "1 observations from 3 messages", {}, 1},
      {R"({"kind":"reflections","batch":["a"],"drafts":[],"discard":["a","b"]})", "0 reflections from 1 observations, 2 discarded", {}, 0},
      {R"({"kind":"promotion","decisions":[{"id":"r","promote":true,"reason":""},{"id":"s","promote":false,"reason":""}],"ops":[]})",
       "0 wiki ops for 1 of 2 reflections", {}, 0},
      {R"({"kind":"garden","ops":[],"pairs":[["a","b"]],"mentions":["m","n"]})", "0 ops after reviewing 1 pairs, 2 mentions", {}, 0},
      {R"({"kind":"split","slug":"people/sam","parts":[{"name":"a","claim_ids":[]},{"name":"b","claim_ids":[]}],"by":"gardener"})",
       "people/sam \u2192 2 parts (gardener)", {}, 2},
      {R"({"kind":"turn_summaries","summaries":[{"key":"k","summary":"s"}]})", "1 turn summaries", {}, 1},
  };
  std::set<std::string> kinds;
  for (const auto& c : cases) {
    const auto s = of(c.line);
    EXPECT_EQ(s.label, c.label) << c.line;
    EXPECT_EQ(s.conversation, c.conversation) << c.line;
    EXPECT_EQ(s.items, c.items) << c.line;
    // The size is counted, not written: it must be the stored line's, for every kind.
    EXPECT_EQ(s.bytes, node_of(c.line).to_line().size()) << c.line;
    kinds.insert(s.kind);
  }
  EXPECT_EQ(kinds.size(), 29u);
}

TEST(NodeSummary, FieldsAndJson) {
  const auto n = node::Node::create({node::NodeId("uParent")}, "desk", -1, 4, {node::NodeId("uFrom")},
                                    payload_of(R"({"kind":"renamed","name":"Work"})"));
  const auto s = NodeSummary::of(n, 12);
  EXPECT_EQ(s.id, n.id);
  EXPECT_EQ(s.short_id, n.id.short_id());
  EXPECT_EQ(s.short_id.size(), 11u);
  EXPECT_EQ(s.seq, 12u);
  EXPECT_EQ(s.kind, "renamed");
  EXPECT_EQ(s.time, "1969-12-31T23:59:59.999999Z");
  EXPECT_EQ(s.bytes, n.to_line().size());
  const std::string text = orvex_json::to_json(s);
  EXPECT_EQ(text, R"({"id":")" + n.id.text + R"(","short":")" + s.short_id +
                      R"(","seq":12,"kind":"renamed","time":"1969-12-31T23:59:59.999999Z","author":"desk","parents":["uParent"],)"
                      R"("derived_from":["uFrom"],"label":"Renamed · Work","items":0,"bytes":)" +
                      std::to_string(s.bytes) + "}");
  EXPECT_EQ(orvex_json::to_value(s).as_object().size(), 11u);
  // An id that is not well formed is its own short form.
  auto odd = n;
  odd.id = node::NodeId("genesis");
  EXPECT_EQ(NodeSummary::of(odd, 0).short_id, "genesis");
  EXPECT_EQ(clip("  a\n b  ", 3), "a b");
  EXPECT_EQ(clip("\u00e4\u00e4\u00e4\u00e4", 3), "\u00e4\u00e4\u00e4\u2026");
}

}  // namespace
}  // namespace memory_domain::dag::summary
