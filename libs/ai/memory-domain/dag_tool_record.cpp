#include "libs/ai/memory-domain/dag_tool_record.h"

#include <algorithm>
#include <limits>

#include "libs/ai/memory-domain/dag_attempt.h"
#include "libs/ai/memory-domain/dag_canonical_message.h"
#include "libs/platform/json/same.h"

namespace memory_domain::dag::tool_record {

namespace {

namespace sr = orvexcode_message::session_record;
namespace ts = sr::tool_state;
using orvexcode_message::attempt_record::Phase;
using orvexcode_protocol::execution::ToolEvidence;
using orvexcode_protocol::update::ToolLifecyclePhase;
using orvexcode_protocol::update::ToolTerminalStatus;

std::unexpected<std::string> refuse(std::string_view text) { return std::unexpected(std::string(text)); }

const orvex_json::Value& input_of(const sr::ToolState& state) {
  return std::visit([](const auto& s) -> const orvex_json::Value& { return s.input; }, state);
}

bool timed(const sr::ToolTime& t, bool ended) {
  if (!canonical_message::valid_time(t.start)) return false;
  return ended ? (t.end && canonical_message::valid_time(*t.end)) : !t.end.has_value();
}

}  // namespace

bool shape(const ToolRecord& r) {
  const auto& part = r.part;
  const auto e = r.evidence;
  const bool agrees = std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ts::Pending>) return e == ToolEvidence::ProvenUnexecuted;
        else if constexpr (std::is_same_v<S, ts::Running>) return e == ToolEvidence::Uncertain && timed(s.time, false);
        else if constexpr (std::is_same_v<S, ts::Completed>)
          return e == ToolEvidence::Confirmed && timed(s.time, true) && (!s.attachments || s.attachments->empty());
        else
          return e != ToolEvidence::None && timed(s.time, true);
      },
      part.state);
  if (!agrees) return false;
  if (!part.lifecycle) return true;
  const auto& l = *part.lifecycle;
  if (l.tool_name && *l.tool_name != part.tool) return false;
  const auto p = l.phase;
  const auto t = l.terminal_status;
  return std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, ts::Pending>) return p == ToolLifecyclePhase::ReadyToExecute && !t;
        else if constexpr (std::is_same_v<S, ts::Running>)
          return (p == ToolLifecyclePhase::Executing || p == ToolLifecyclePhase::StreamingOutput) && !t;
        else if constexpr (std::is_same_v<S, ts::Completed>)
          return p == ToolLifecyclePhase::Completed && t == ToolTerminalStatus::Success;
        else
          return (p == ToolLifecyclePhase::Failed && t == ToolTerminalStatus::Error) ||
                 (p == ToolLifecyclePhase::Interrupted && t == ToolTerminalStatus::Interrupted) ||
                 (p == ToolLifecyclePhase::Cancelled && t == ToolTerminalStatus::Cancelled);
      },
      part.state);
}

std::expected<void, std::string> validate(const state::MemoryState& state, std::string_view attempt_id,
                                          std::uint64_t expected, const ToolRecord& r) {
  const auto* a = state.attempts.find(attempt_id);
  if (a == nullptr) return refuse("Unknown tool attempt");
  if (auto ok = attempt::original(state, a->captured); !ok) return ok;
  const auto& part = r.part;
  const auto& scope = a->captured.scope;
  if (expected == std::numeric_limits<std::uint64_t>::max() || expected != a->revision || !a->execution ||
      part.session_id != scope.conversation_id || part.message_id != scope.assistant_message_id ||
      !canonical_message::valid_id(part.id) || !canonical_message::valid_id(part.call_id) ||
      !canonical_message::valid_id(part.tool) || !input_of(part.state).is_object() || !shape(r))
    return refuse("Invalid, stale or mismatched tool record");
  const auto phase = a->captured.attempt.phase;
  if (const auto it = a->tools.find(part.id); it != a->tools.end()) {
    const auto& x = it->second.part;
    const auto same_json = [](const std::optional<orvex_json::Value>& l, const std::optional<orvex_json::Value>& m) {
      return l.has_value() == m.has_value() && (!l || orvex_json::same_json(*l, *m));
    };
    if (part.call_id != x.call_id || part.tool != x.tool || !same_json(part.metadata, x.metadata) ||
        part.order != x.order || !orvex_json::same_json(input_of(part.state), input_of(x.state)))
      return refuse("Captured tool identity, input or source metadata changed");
    const auto start_of = [](const sr::ToolState& s) -> std::optional<std::int64_t> {
      return std::visit(
          [](const auto& v) -> std::optional<std::int64_t> {
            if constexpr (requires { v.time.start; }) return v.time.start; else return std::nullopt;
          },
          s);
    };
    bool ok = false;
    if (std::holds_alternative<ts::Pending>(x.state)) {
      if (std::holds_alternative<ts::Running>(part.state)) {
        ok = r.evidence == ToolEvidence::Uncertain && phase == Phase::Running &&
             std::ranges::all_of(a->approvals, [&](const auto& e) {
               return e.second.tool_part_id != part.id ||
                      e.second.decision == orvexcode_protocol::approval::ApprovalDecision::Allowed;
             });
      } else if (std::holds_alternative<ts::Error>(part.state)) {
        ok = r.evidence == ToolEvidence::ProvenUnexecuted;
      }
    } else if (std::holds_alternative<ts::Running>(x.state)) {
      const bool same_start = start_of(part.state) == start_of(x.state);
      if (std::holds_alternative<ts::Completed>(part.state))
        ok = r.evidence == ToolEvidence::Confirmed && same_start;
      else if (std::holds_alternative<ts::Error>(part.state))
        ok = (r.evidence == ToolEvidence::Confirmed || r.evidence == ToolEvidence::Uncertain) && same_start;
    }
    if (!ok) return refuse("Tool transition would invent execution or alter a terminal outcome");
    return {};
  }
  const auto& attempt = a->captured.attempt;
  if (phase != Phase::Running || !attempt.tools.enabled(attempt.folder.has_value()) ||
      !std::holds_alternative<ts::Pending>(part.state) || state.node_of.contains(part.id) ||
      attempt::reserved(state, part.id) ||
      std::ranges::any_of(a->tools, [&](const auto& e) { return e.second.part.call_id == part.call_id; }))
    return refuse("Tool identity is reused or new admission is not allowed");
  return {};
}

}  // namespace memory_domain::dag::tool_record

namespace memory_domain::dag::approval_record {

std::expected<void, std::string> validate(const state::MemoryState& state, std::string_view attempt_id,
                                          std::uint64_t expected, const orvexcode_protocol::approval::ToolApproval& ap) {
  namespace ts = orvexcode_message::session_record::tool_state;
  using orvexcode_message::attempt_record::Phase;
  using orvexcode_protocol::approval::ApprovalDecision;
  const auto refuse = [](std::string_view text) { return std::unexpected(std::string(text)); };
  const auto* a = state.attempts.find(attempt_id);
  if (a == nullptr) return refuse("Unknown approval attempt");
  if (auto ok = attempt::original(state, a->captured); !ok) return ok;
  const auto t = a->tools.find(ap.tool_part_id);
  if (t == a->tools.end()) return refuse("Approval has no retained call");
  const auto& call = t->second.part;
  const bool pending = std::holds_alternative<ts::Pending>(call.state);
  const auto& input = std::visit([](const auto& s) -> const orvex_json::Value& { return s.input; }, call.state);
  const auto* declaration = ap.declaration.if_object();
  const auto* name = declaration ? declaration->find("name") : nullptr;
  const auto* parameters = declaration ? declaration->find("parameters") : nullptr;
  const auto* review = ap.prepared_review ? ap.prepared_review->if_object() : nullptr;
  const auto* complete = review ? review->find("complete") : nullptr;
  const bool allowed = ap.decision == ApprovalDecision::Allowed;
  if (expected == std::numeric_limits<std::uint64_t>::max() || expected != a->revision || !a->execution ||
      !canonical_message::valid_id(ap.id) || !canonical_message::valid_id(ap.source_identity) ||
      !canonical_message::valid_id(ap.request.action) || ap.request.id == ap.id || ap.request.id != call.call_id ||
      ap.request.tool != call.tool || !orvex_json::same_json(ap.original_input, input) ||
      !ap.request.details.is_object() || ap.request.description.size() > 8192 || name == nullptr ||
      !name->is_string() || name->as_string() != call.tool || parameters == nullptr || !parameters->is_object() ||
      (ap.prepared_review && (review == nullptr || complete == nullptr || !complete->is_bool())) ||
      (allowed && !pending))
    return refuse("Invalid, stale or mismatched approval fact");
  const auto phase = a->captured.attempt.phase;
  if (const auto p = a->approvals.find(ap.id); p != a->approvals.end()) {
    auto settled = p->second;
    settled.decision = ap.decision;
    if (!ap.decision || p->second.decision || !(settled == ap))
      return refuse("Review evidence or a settled decision cannot change");
    const bool terminal = phase != Phase::Queued && phase != Phase::Running && phase != Phase::AwaitingApproval;
    if (!(phase == Phase::AwaitingApproval || (terminal && !allowed)))
      return refuse("A late approval cannot resume execution");
    return {};
  }
  if (ap.decision || phase != Phase::Running || !pending || state.node_of.contains(ap.id) ||
      attempt::reserved(state, ap.id) ||
      std::ranges::any_of(a->approvals, [&](const auto& e) { return e.second.tool_part_id == ap.tool_part_id; }))
    return refuse("Review must precede execution with a fresh identity");
  return {};
}

}  // namespace memory_domain::dag::approval_record
