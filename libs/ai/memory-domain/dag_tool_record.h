// The checks of an attempt's tool calls and approvals: a call admitted only while its attempt runs
// and may use tools, moving only forward from pending to a terminal outcome, never claiming it ran
// without saying how sure that is; an approval before the execution it gates, decided once, and
// never restarting work late.
#pragma once

#include <expected>
#include <string>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-domain/state.h"

namespace memory_domain::dag::tool_record {

// Whether the record's state, evidence, times and lifecycle agree.
bool shape(const ToolRecord& record);
std::expected<void, std::string> validate(const state::MemoryState& state, std::string_view attempt_id,
                                          std::uint64_t expected_revision, const ToolRecord& record);

}  // namespace memory_domain::dag::tool_record

namespace memory_domain::dag::approval_record {

std::expected<void, std::string> validate(const state::MemoryState& state, std::string_view attempt_id,
                                          std::uint64_t expected_revision,
                                          const orvexcode_protocol::approval::ToolApproval& approval);

}  // namespace memory_domain::dag::approval_record
