// The ledger's records that the memory state carries: an attempt's folded state with its execution
// context and its tool records, and a stage-work call's capture and folded state. Plain data with
// their JSON forms; what the ledger's payloads do to them lives with the fold.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/config.h"
#include "libs/ai/memory-domain/dag_node.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/attempt_record.h"
#include "libs/protocol/types/orvexcode-message/tool_part.h"
#include "libs/protocol/types/orvexcode-protocol/tool_protocol.h"

namespace memory_domain::dag::tool_record {

// A tool call of an attempt and how sure the record is that it ran.
struct ToolRecord {
  orvexcode_message::session_record::ToolPart part;
  orvexcode_protocol::execution::ToolEvidence evidence = orvexcode_protocol::execution::ToolEvidence::None;

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolRecord>("ToolRecord", field("part", &ToolRecord::part),
                                          field("evidence", &ToolRecord::evidence));
  }
  friend bool operator==(const ToolRecord&, const ToolRecord&) = default;
};

}  // namespace memory_domain::dag::tool_record

namespace memory_domain::dag::attempt {

// What an attempt's execution started from: the configuration, the ledger frontier and the node
// that recorded the start.
struct ExecutionContext {
  config::MemoryConfig config;
  std::vector<node::NodeId> heads;
  node::NodeId node;

  static auto json_record() {
    using orvex_json::field;
    using E = ExecutionContext;
    return orvex_json::record<E>("ExecutionContext", field("config", &E::config), field("heads", &E::heads),
                                 field("node", &E::node));
  }
  friend bool operator==(const ExecutionContext&, const ExecutionContext&) = default;
};

struct AttemptState {
  orvexcode_message::attempt_record::CapturedAttempt captured;
  std::uint64_t revision = 0;  // accepted changes; saturates
  std::string partial;         // the response text streamed so far
  std::optional<ExecutionContext> execution;
  std::map<std::string, tool_record::ToolRecord> tools;                       // by tool part id
  std::map<std::string, orvexcode_protocol::approval::ToolApproval> approvals;  // by approval id

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    using A = AttemptState;
    return orvex_json::record<A>("AttemptState", field("captured", &A::captured), field("revision", &A::revision),
                                 field("partial", &A::partial, defaulted).skip_if(if_empty),
                                 field("execution", &A::execution),
                                 field("tools", &A::tools, defaulted).skip_if(if_empty),
                                 field("approvals", &A::approvals, defaulted).skip_if(if_empty));
  }
  friend bool operator==(const AttemptState&, const AttemptState&) = default;
};

}  // namespace memory_domain::dag::attempt

namespace memory_domain::dag::stage_work {

// A pipeline stage's model call as journaled before it is sent.
struct CapturedStageWork {
  std::string id;  // "stage_" and 64 lower-case hex digits
  std::string memory_id;
  orvexcode_message::attempt_record::Binding binding;
  config::MemoryConfig config;
  std::vector<node::NodeId> heads;
  std::uint16_t request_format = 1;
  orvex_json::Value request;

  static auto json_record() {
    using orvex_json::field;
    using C = CapturedStageWork;
    return orvex_json::record<C>("CapturedStageWork", field("id", &C::id), field("memory_id", &C::memory_id),
                                 field("binding", &C::binding), field("config", &C::config),
                                 field("heads", &C::heads), field("request_format", &C::request_format),
                                 field("request", &C::request));
  }
  friend bool operator==(const CapturedStageWork&, const CapturedStageWork&) = default;
};

struct StageWorkState {
  CapturedStageWork captured;
  std::uint64_t revision = 0;  // accepted changes; saturates
  orvexcode_message::attempt_record::Phase phase = orvexcode_message::attempt_record::Phase::Queued;
  std::optional<orvex_json::Value> result;
  std::optional<std::string> error;

  static auto json_record() {
    using orvex_json::field;
    using S = StageWorkState;
    return orvex_json::record<S>("StageWorkState", field("captured", &S::captured), field("revision", &S::revision),
                                 field("phase", &S::phase), field("result", &S::result).null_if_absent(),
                                 field("error", &S::error).null_if_absent());
  }
  friend bool operator==(const StageWorkState&, const StageWorkState&) = default;
};

}  // namespace memory_domain::dag::stage_work
