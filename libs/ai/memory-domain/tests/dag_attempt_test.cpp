#include "libs/ai/memory-domain/dag_attempt.h"

#include <gtest/gtest.h>

#include "libs/ai/memory-domain/tests/dag_ledger_fixture.h"

namespace memory_domain::dag::attempt {
namespace {

using namespace memory_domain::dag::testing;
using payload::Payload;
using payload::Phase;
namespace sr = orvexcode_message::session_record;
namespace ar = orvexcode_message::attempt_record;
using orvex_json::Value;

using E = orvexcode_protocol::execution::ToolEvidence;
using D = orvexcode_protocol::approval::ApprovalDecision;
constexpr std::int64_t kStart = 1714557600000;

TEST(Attempt, LifeThroughTheLedger) {
  Memory m;
  const auto user = user_message("u1", m.conv);
  const auto c = capture("a1", m, user);
  ASSERT_EQ(m.commit(start(c, user)), "");
  EXPECT_EQ(m.phase("a1"), Phase::Queued);
  // A second attempt while one is live.
  const auto user2 = user_message("u2", m.conv);
  EXPECT_EQ(m.commit(start(capture("a2", m, user2), user2)), "Attempt identity is reused or memory already has active work");

  EXPECT_EQ(m.commit(Payload(payload::AttemptExecutionStarted{"a1", 0, {}, {}})),
            "Execution context must capture the actual DAG frontier");
  ASSERT_EQ(m.commit(Payload(payload::AttemptExecutionStarted{"a1", 0, {}, m.ledger->heads()})), "");
  EXPECT_EQ(m.phase("a1"), Phase::Running);

  // Calls start pending, with evidence that they did not run.
  const sr::tool_state::Running running{obj(), {}, {}, {kStart, {}, {}}};
  EXPECT_EQ(m.commit(tool("a1", 1, call("a1", m.conv, running), E::Uncertain)),
            "Tool identity is reused or new admission is not allowed");
  EXPECT_EQ(m.commit(tool("a1", 1, call("a1", m.conv, sr::tool_state::Pending{obj(), ""}), E::None)),
            "Invalid, stale or mismatched tool record");
  ASSERT_EQ(m.commit(tool("a1", 1, call("a1", m.conv, sr::tool_state::Pending{obj(), ""}), E::ProvenUnexecuted)), "");

  auto ap = approval("a1");
  auto long_description = ap;
  long_description.request.description = std::string(8193, 'd');
  EXPECT_EQ(m.commit(approve("a1", 2, long_description)), "Invalid, stale or mismatched approval fact");
  ASSERT_EQ(m.commit(approve("a1", 2, ap)), "");
  EXPECT_EQ(m.phase("a1"), Phase::AwaitingApproval);
  auto second = ap;
  second.id = "ap2";
  EXPECT_EQ(m.commit(approve("a1", 3, second)), "Review must precede execution with a fresh identity");
  // Not running until the review is settled.
  EXPECT_EQ(m.commit(Payload(payload::AttemptChanged{"a1", 3, Phase::Running})), "Invalid attempt phase transition");
  ap.decision = D::Allowed;
  ASSERT_EQ(m.commit(approve("a1", 3, ap)), "");
  EXPECT_EQ(m.phase("a1"), Phase::Running);

  ASSERT_EQ(m.commit(tool("a1", 4, call("a1", m.conv, running), E::Uncertain)), "");
  const sr::tool_state::Completed moved{obj(), "found", "t", Value(), {kStart + 1, kStart + 5, {}}, {}};
  EXPECT_EQ(m.commit(tool("a1", 5, call("a1", m.conv, moved), E::Confirmed)),
            "Tool transition would invent execution or alter a terminal outcome");
  const sr::tool_state::Completed done{obj(), "found", "t", Value(), {kStart, kStart + 5, {}}, {}};
  ASSERT_EQ(m.commit(tool("a1", 5, call("a1", m.conv, done), E::Confirmed)), "");

  struct Output {
    Payload p;
    std::string error;
  } outputs[] = {
      {Payload(payload::AttemptProgress{"a1", 6, 0, ""}), "Invalid or out-of-order attempt output"},
      {Payload(payload::AttemptProgress{"a1", 6, 1, "x"}), "Invalid or out-of-order attempt output"},
      {Payload(payload::AttemptProgress{"a1", 6, 0, std::string(16385, 'x')}), "Invalid or out-of-order attempt output"},
      {Payload(payload::AttemptProgress{"a1", 6, 0, std::string(16384, 'x')}), ""},
      {Payload(payload::AttemptProgress{"a1", 6, 16384, "x"}), "Stale or terminal attempt"},
      {Payload(payload::AttemptRestarted{"a1", 7, 3}), "Invalid or stale response restart"},
      {Payload(payload::AttemptRestarted{"a1", 7, 16384}), ""},
      {Payload(payload::AttemptProgress{"a1", 8, 0, "Hello"}), ""},
      {Payload(payload::AttemptFailed{"a1", 9, "   "}), "Invalid terminal failure record"},
      {Payload(payload::AttemptFailed{"a1", 9, "a\rb"}), "Invalid terminal failure record"},
      {Payload(payload::AttemptFailed{"a1", 9, std::string(2049, 'e')}), "Invalid terminal failure record"},
      {Payload(payload::AttemptChanged{"a1", 9, Phase::Completed}), "Invalid attempt phase transition"},
      {Payload(payload::AttemptChanged{"a1", 9, Phase::Running}), "Invalid attempt phase transition"},
      {Payload(payload::AttemptChanged{"a1", 8, Phase::Stopped}), "Stale or terminal attempt"},
      {Payload(payload::AttemptChanged{"ghost", 0, Phase::Stopped}), "Unknown attempt"},
  };
  for (auto& o : outputs) EXPECT_EQ(m.commit(o.p), o.error) << o.p.name();
  EXPECT_EQ(m.revision("a1"), 9u);

  // The completion repeats the call exactly.
  sr::AssistantMessage answer;
  answer.id = "as-a1";
  answer.session_id = m.conv;
  answer.parent_id = "u1";
  answer.model_id = "gpt-6.1-sol";
  answer.provider_id = "orvex";
  answer.time.created = kStart + 10;
  answer.finish = "max_tokens";
  sr::TextPart text;
  text.id = "as-a1-p";
  text.session_id = m.conv;
  text.message_id = "as-a1";
  text.text = "Hello";
  payload::ChatRecord completion{answer, {text}};
  const auto complete = [&](const payload::ChatRecord& r) {
    return Payload(payload::AttemptCompleted{"a1", 9, Box<payload::ChatRecord>(r), {12, 3}});
  };
  EXPECT_EQ(m.commit(complete(completion)), "Attempt completion conflicts with captured scope or lacks tool evidence");
  std::get<sr::AssistantMessage>(completion.message).finish = "stop";
  EXPECT_EQ(m.commit(complete(completion)), "Completion must retain every exact known terminal tool fact");
  completion.parts.push_back(call("a1", m.conv, done));
  EXPECT_EQ(m.commit(complete(user)), "Attempt completion must contain an assistant message");
  ASSERT_EQ(m.commit(complete(completion)), "");
  EXPECT_EQ(m.phase("a1"), Phase::Completed);
  EXPECT_EQ(m.revision("a1"), 10u);
  EXPECT_EQ(m.commit(Payload(payload::AttemptFailed{"a1", 10, "late"})), "Stale or terminal attempt");
  // The stored ledger loads again.
  EXPECT_TRUE(integrity::validate_nodes(m.store->nodes()).has_value());
  EXPECT_EQ(m.state.read([](const auto& s) { return s.messages.size(); }), 2u);
}

TEST(Attempt, LateApprovalsAndToolShapes) {
  Memory m;
  const auto user = user_message("u1", m.conv);
  ASSERT_EQ(m.commit(start(capture("a1", m, user), user)), "");
  ASSERT_EQ(m.commit(Payload(payload::AttemptExecutionStarted{"a1", 0, {}, m.ledger->heads()})), "");
  ASSERT_EQ(m.commit(tool("a1", 1, call("a1", m.conv, sr::tool_state::Pending{obj(), ""}), E::ProvenUnexecuted)), "");
  auto ap = approval("a1");
  ap.request.description = std::string(8192, 'd');
  ASSERT_EQ(m.commit(approve("a1", 2, ap)), "");
  ASSERT_EQ(m.commit(Payload(payload::AttemptChanged{"a1", 3, Phase::Interrupted})), "");
  // Settling after the attempt stopped: allowed would resume it, denied closes the review.
  ap.decision = D::Allowed;
  EXPECT_EQ(m.commit(approve("a1", 4, ap)), "A late approval cannot resume execution");
  ap.decision = D::Denied;
  ASSERT_EQ(m.commit(approve("a1", 4, ap)), "");
  EXPECT_EQ(m.phase("a1"), Phase::Interrupted);
  EXPECT_EQ(m.commit(approve("a1", 5, ap)), "Review evidence or a settled decision cannot change");
  // The call gated by the denial cannot run; it can be closed unexecuted.
  const sr::tool_state::Running running{obj(), {}, {}, {kStart, {}, {}}};
  EXPECT_EQ(m.commit(tool("a1", 5, call("a1", m.conv, running), E::Uncertain)),
            "Tool transition would invent execution or alter a terminal outcome");
  const sr::tool_state::Error unexecuted{obj(), "denied", {}, {kStart, kStart, {}}};
  ASSERT_EQ(m.commit(tool("a1", 5, call("a1", m.conv, unexecuted), E::ProvenUnexecuted)), "");
  EXPECT_EQ(m.commit(tool("a1", 6, call("a1", m.conv, unexecuted), E::ProvenUnexecuted)),
            "Tool transition would invent execution or alter a terminal outcome");

  // Shapes that do not hold together, on a running attempt.
  const auto user2 = user_message("u2", m.conv);
  ASSERT_EQ(m.commit(start(capture("a2", m, user2), user2)), "");
  ASSERT_EQ(m.commit(Payload(payload::AttemptExecutionStarted{"a2", 0, {}, m.ledger->heads()})), "");
  auto other_tool = call("a2", m.conv, sr::tool_state::Pending{obj(), ""});
  other_tool.lifecycle = sr::ToolLifecycleSnapshot{};
  other_tool.lifecycle->phase = orvexcode_protocol::update::ToolLifecyclePhase::ReadyToExecute;
  other_tool.lifecycle->tool_name = "read_file";
  EXPECT_EQ(m.commit(tool("a2", 1, other_tool, E::ProvenUnexecuted)), "Invalid, stale or mismatched tool record");
  other_tool.lifecycle->tool_name = "web_search";
  const sr::tool_state::Completed attached{obj(), "o", "t", Value(), {kStart, kStart + 1, {}}, std::vector{sr::FilePart{}}};
  EXPECT_EQ(m.commit(tool("a2", 1, call("a2", m.conv, attached), E::Confirmed)), "Invalid, stale or mismatched tool record");
  EXPECT_EQ(m.commit(tool("a2", 1, other_tool, E::ProvenUnexecuted)), "");
}

TEST(Attempt, StartRefusals) {
  Memory m;
  const auto user = user_message("u1", m.conv);
  auto c = capture("a1", m, user);
  struct Case {
    const char* name;
    std::function<void(ar::CapturedAttempt&, payload::ChatRecord&)> edit;
    std::string error;
  } cases[] = {
      {"a used fingerprint", [](auto& c, auto&) { c.scope.input_fingerprint = "blake3:" + std::string(64, '0'); },
       "Attempt input identity or fingerprint changed"},
      {"not queued", [](auto& c, auto&) { c.attempt.phase = Phase::Running; }, "Attempt has invalid initial state or memory binding"},
      {"unknown conversation", [](auto& c, auto& u) {
         c.scope.conversation_id = "conv_x";
         std::get<sr::UserMessage>(u.message).session_id = "conv_x";
       }, "Attempt has invalid initial state or memory binding"},
      {"request is the answer", [](auto& c, auto&) { c.scope.request_id = c.scope.assistant_message_id; },
       "Attempt identity is reused or memory already has active work"},
      {"a stage-work id as a part", [](auto&, auto& u) {
         std::get<sr::TextPart>(u.parts[0]).id = "req-a1";
       }, "Input claims a reserved attempt identity"},
  };
  for (auto& cs : cases) {
    auto cc = c;
    auto uu = user;
    cs.edit(cc, uu);
    if (std::string(cs.name) != "a used fingerprint") cc.scope.input_fingerprint = *input_fingerprint(uu);
    EXPECT_EQ(m.commit(start(cc, uu)), cs.error) << cs.name;
  }
  // Folders of one conversation: work/a, then work/a/ but not work/b or none.
  c.attempt.folder = "work/a";
  ASSERT_EQ(m.commit(start(c, user)), "");
  ASSERT_EQ(m.commit(Payload(payload::AttemptChanged{"a1", 0, Phase::Stopped})), "");
  int n = 0;
  for (const auto& [folder, error] : std::vector<std::pair<std::optional<std::filesystem::path>, std::string>>{
           {"work/b", "Start a new conversation to change its working folder"},
           {std::nullopt, "Start a new conversation to change its working folder"},
           {"work//a/", ""}}) {
    const auto u = user_message("u-next" + std::to_string(++n), m.conv);
    auto next = capture("a-next" + std::to_string(n), m, u);
    next.attempt.folder = folder;
    EXPECT_EQ(m.commit(start(next, u)), error) << (folder ? folder->string() : "none");
  }
}

}  // namespace
}  // namespace memory_domain::dag::attempt
