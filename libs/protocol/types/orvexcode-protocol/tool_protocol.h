// Records of a tool call's life beyond the conversation: how far the call has come, how it ended,
// the person's approval of it, what is known of whether it ran, and the provider, model and
// credential a model call ran under.
//
// These records are stored (session records, attempt records, the memory ledger), so their JSON
// forms are fixed. Word sets are written as a bare string and read only from their exact words.
// Reading skips unknown keys and names a missing required key; optional keys that are "always
// written" appear as null when absent. Every record is plain data: copies are deep and equality
// compares every field (JSON values by their held text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvexcode_protocol {

namespace update {

// How far a tool call has come, in the order a call goes through them.
enum class ToolLifecyclePhase : std::uint8_t {
  Detected,
  IdentityKnown,
  ReceivingInput,
  ReadyToExecute,
  Executing,
  StreamingOutput,
  Completed,
  Failed,
  Interrupted,
  Cancelled,
};

inline auto json_words(std::type_identity<ToolLifecyclePhase>) {
  using P = ToolLifecyclePhase;
  return orvex_json::words<P>({{P::Detected, "detected"},
                               {P::IdentityKnown, "identity_known"},
                               {P::ReceivingInput, "receiving_input"},
                               {P::ReadyToExecute, "ready_to_execute"},
                               {P::Executing, "executing"},
                               {P::StreamingOutput, "streaming_output"},
                               {P::Completed, "completed"},
                               {P::Failed, "failed"},
                               {P::Interrupted, "interrupted"},
                               {P::Cancelled, "cancelled"}});
}

// How a tool call ended.
enum class ToolTerminalStatus : std::uint8_t { Success, Error, Interrupted, Cancelled };

inline auto json_words(std::type_identity<ToolTerminalStatus>) {
  using S = ToolTerminalStatus;
  return orvex_json::words<S>(
      {{S::Success, "success"}, {S::Error, "error"}, {S::Interrupted, "interrupted"}, {S::Cancelled, "cancelled"}});
}

}  // namespace update

namespace approval {

// The person's answer to a permission question.
enum class ApprovalDecision : std::uint8_t { Allowed, Denied, Cancelled, TimedOut };

inline auto json_words(std::type_identity<ApprovalDecision>) {
  using D = ApprovalDecision;
  return orvex_json::words<D>(
      {{D::Allowed, "allowed"}, {D::Denied, "denied"}, {D::Cancelled, "cancelled"}, {D::TimedOut, "timed_out"}});
}

// What the person is asked to allow.
struct PermissionCheckRequest {
  std::string id;
  std::string tool;                 // the tool asking
  std::string action;               // the action it wants to take
  std::optional<std::string> path;  // the file concerned, if any; written as null when absent
  std::string description;          // the text shown to the person
  orvex_json::Value details;        // required, whatever its form (null included)

  static auto json_record() {
    using orvex_json::field;
    using R = PermissionCheckRequest;
    return orvex_json::record<R>("PermissionCheckRequest", field("id", &R::id), field("tool", &R::tool),
                                 field("action", &R::action), field("path", &R::path).null_if_absent(),
                                 field("description", &R::description), field("details", &R::details));
  }
  friend bool operator==(const PermissionCheckRequest&, const PermissionCheckRequest&) = default;
};

// The approval record of one tool call. Every key is written; the two optional ones as null
// until there is a prepared review or a decision.
struct ToolApproval {
  std::string id;
  std::string tool_part_id;  // the session tool part the approval belongs to
  PermissionCheckRequest request;
  orvex_json::Value original_input;  // the call's input as first received
  orvex_json::Value declaration;     // the tool's declaration
  std::string source_identity;       // the identity of the request's source
  std::optional<orvex_json::Value> prepared_review;
  std::optional<ApprovalDecision> decision;

  static auto json_record() {
    using orvex_json::field;
    using R = ToolApproval;
    return orvex_json::record<R>("ToolApproval", field("id", &R::id), field("tool_part_id", &R::tool_part_id),
                                 field("request", &R::request), field("original_input", &R::original_input),
                                 field("declaration", &R::declaration),
                                 field("source_identity", &R::source_identity),
                                 field("prepared_review", &R::prepared_review).null_if_absent(),
                                 field("decision", &R::decision).null_if_absent());
  }
  friend bool operator==(const ToolApproval&, const ToolApproval&) = default;
};

}  // namespace approval

namespace execution {

// What is known of whether a tool call ran.
enum class ToolEvidence : std::uint8_t {
  None,              // nothing known
  ProvenUnexecuted,  // shown not to have run
  Confirmed,         // known to have run
  Uncertain,         // may have run
};

inline auto json_words(std::type_identity<ToolEvidence>) {
  using E = ToolEvidence;
  return orvex_json::words<E>({{E::None, "none"},
                               {E::ProvenUnexecuted, "proven_unexecuted"},
                               {E::Confirmed, "confirmed"},
                               {E::Uncertain, "uncertain"}});
}

// The value's name as debug and log lines show it ("ProvenUnexecuted").
std::string_view debug_name(ToolEvidence evidence) noexcept;

// The provider, model, route and credential a model call ran under. "route" is left out when
// absent; the credential keys are written as null when absent.
struct Authority {
  std::string provider;
  std::string model;
  std::optional<std::string> route;
  std::optional<std::string> credential_source;
  std::optional<std::string> credential_identity;

  static auto json_record() {
    using orvex_json::field;
    using R = Authority;
    return orvex_json::record<R>("Authority", field("provider", &R::provider), field("model", &R::model),
                                 field("route", &R::route),
                                 field("credential_source", &R::credential_source).null_if_absent(),
                                 field("credential_identity", &R::credential_identity).null_if_absent());
  }
  friend bool operator==(const Authority&, const Authority&) = default;
};

}  // namespace execution

}  // namespace orvexcode_protocol
