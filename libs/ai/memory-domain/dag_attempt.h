// What the attempt payloads do to the memory state, the earlier nodes they depend on, and the
// canonical message payload a session record becomes.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "libs/ai/memory-domain/dag_fold.h"

namespace memory_domain::dag::attempt {

// Applies an attempt payload; an update naming an attempt the state does not hold is skipped. The
// outcome is that of the canonical message an attempt start with a user record, or a completion,
// folds; empty otherwise.
fold::Folded apply(state::MemoryState& state, const payload::Payload& payload);
// The nodes of the records the payload names, first occurrence kept.
std::vector<node::NodeId> inputs(const state::MemoryState& state, const payload::Payload& payload);
// Whether an attempt payload may enter the ledger, and a base or canonical message leaves the
// attempts' records alone; success for every other kind.
std::expected<void, std::string> validate(const state::MemoryState& state, const payload::Payload& payload);
// The attempt an update names, live at the expected revision.
std::expected<const AttemptState*, std::string> current(const state::MemoryState& state, std::string_view attempt_id,
                                                        std::uint64_t expected_revision);
// The attempt's input message is still the one it captured.
std::expected<void, std::string> original(const state::MemoryState& state,
                                          const orvexcode_message::attempt_record::CapturedAttempt& captured);
std::expected<void, std::string> check_user(const orvexcode_message::attempt_record::CapturedAttempt& captured,
                                            const payload::ChatRecord& record);
// "blake3:" and the hex digest of the record's canonical JSON.
std::expected<std::string, std::string> input_fingerprint(const payload::ChatRecord& record);

// Whether an identity is taken by stage work or by an attempt (its id, request or answer).
bool reserved(const state::MemoryState& state, std::string_view id);
// A stage-work capture and an execution start must name the ledger's frontier as it is.
std::expected<void, std::string> validate_parents(const payload::Payload& payload,
                                                  const std::vector<node::NodeId>& parents);
// The canonical message payload of a record: its session, a copy, the new-turn flag.
payload::CanonicalMessage canonical(const payload::ChatRecord& record, bool new_turn);

}  // namespace memory_domain::dag::attempt
