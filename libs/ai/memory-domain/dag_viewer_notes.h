// The viewer-note payloads: whether one may enter the ledger, and what it does to the state.
#pragma once

#include <expected>
#include <string>

#include "libs/ai/memory-domain/dag_fold.h"

namespace memory_domain::dag::viewer_notes {

inline constexpr std::string_view kIdentityMessage = "Viewer note identity is invalid or already used";
inline constexpr std::string_view kSourceMessage = "Viewer note source is not a message of this memory";
inline constexpr std::string_view kNotFoundMessage = "Viewer note not found";
inline constexpr std::string_view kApprovedMessage = "This viewer note was already approved";

// The first failing check's text; success for every other kind.
std::expected<void, std::string> validate(const state::MemoryState& state, const payload::Payload& payload);
// A suggestion appends an awaiting note (change: its JSON); an approval approves the first note
// with the id, a decline removes every one (change: {"note_id", "approved"}). Other kinds: nothing.
fold::Folded apply(state::MemoryState& state, const payload::Payload& payload);

}  // namespace memory_domain::dag::viewer_notes
