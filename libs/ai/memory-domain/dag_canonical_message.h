// Session records carried in the ledger: their part identities, the identity rule, and whether a
// record may enter the ledger (ids well formed and unique, the conversation and parent known,
// times and costs sane, parts its own, attachment bytes outside the ledger, nothing claimed twice).
#pragma once

#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-domain/dag_payload.h"
#include "libs/ai/memory-domain/state.h"

namespace memory_domain::dag::canonical_message {

// Each part's id in part order; a completed tool part's attachments follow it. The message's own id
// is not among them.
std::vector<std::string> identities(const payload::ChatRecord& record);
// The texts of the text parts marked neither synthetic nor ignored, in part order, one line break
// between them.
std::string text_of(const payload::ChatRecord& record);
// 1 to 256 bytes, no white space, no control character.
bool valid_id(std::string_view id);

// Milliseconds since the epoch whose UTC date lies in the years -262143 to 262142.
bool valid_time(std::int64_t millis);

using Check = std::expected<void, std::string>;

// A file part of the record: its own message and conversation, no inline bytes.
Check file(const orvexcode_message::session_record::FilePart& part, const payload::ChatRecord& record);
// The record is well formed for the conversation of the state.
Check record(const state::MemoryState& state, std::string_view conversation_id, const payload::ChatRecord& record);
// The record may be added: well formed, new, and from durable inputs; `allowed` part ids may be
// claimed again.
Check new_record(const state::MemoryState& state, std::string_view conversation_id, const payload::ChatRecord& record,
                 bool new_turn, const std::set<std::string>* allowed);
// A completion repeats exactly the tool facts its attempt recorded.
Check validate_completion(const state::MemoryState& state, const payload::ChatRecord& record,
                          const std::map<std::string, tool_record::ToolRecord>& tools);
// canonical_message and base payloads; success for every other kind.
Check validate_payload(const state::MemoryState& state, const payload::Payload& payload);
// The node's provenance names every input of a canonical message or of a payload above schema 2.
Check validate_inputs(const state::MemoryState& state, const payload::Payload& payload,
                      const std::vector<node::NodeId>& derived_from);

}  // namespace memory_domain::dag::canonical_message
