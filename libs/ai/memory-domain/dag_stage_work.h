// A pipeline stage's captured model call: its content-derived id, its construction, and what the
// stage-work payloads do to the memory state.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_fold.h"

namespace memory_domain::dag::stage_work {

// "stage_" and the 64 hex digits of BLAKE3 over the canonical JSON of
// [memory_id, binding, config, request_format, request]; the heads take no part.
std::expected<std::string, std::string> identity(const CapturedStageWork& work);
// A capture of format 1 with its id.
std::expected<CapturedStageWork, std::string> create(std::string memory_id,
                                                     orvexcode_message::attempt_record::Binding binding,
                                                     config::MemoryConfig config, std::vector<node::NodeId> heads,
                                                     orvex_json::Value request);
// Passes a value whose compact JSON has at most 16 MiB.
std::expected<void, std::string> bounded(const orvex_json::Value& value);
// Whether a stage-work payload may enter the ledger, and a base leaves stage work as it is; success
// for every other kind.
std::expected<void, std::string> validate(const state::MemoryState& state, const payload::Payload& payload);
// Applies a stage-work payload; a change naming unknown work does nothing. The outcome is empty.
fold::Folded apply(state::MemoryState& state, const payload::Payload& payload);

}  // namespace memory_domain::dag::stage_work
