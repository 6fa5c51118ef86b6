// A conversation's turns (a user message and the replies after it), the messages the memory must
// treat as forgotten, and the turns still waiting for their summary.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "libs/ai/memory-domain/state.h"

namespace memory_domain::turns {

struct Turn {
  std::vector<models::Message> messages;  // copies, in order
  std::uint64_t number = 0;               // from 1 within the conversation

  // The identifier of the first message (the key of its summary); empty for a turn without any.
  std::string_view key() const noexcept;
  // Whether a message of it was said by someone other than the user.
  bool finished() const noexcept;
  bool contains(std::string_view message_id) const noexcept;
  friend bool operator==(const Turn&, const Turn&) = default;
};

using MessageIds = std::unordered_set<std::string, detail::KeyHash, std::equal_to<>>;

// The conversation's turns in order: each user message starts one, any other joins the last (or
// starts the first).
std::vector<Turn> conversation_turns(const state::MemoryState& state, std::string_view conversation_id);
// The sources of every deletion observation and of every redacted observation.
MessageIds forgotten_message_ids(const state::MemoryState& state);
// The conversation's finished turns without a summary and without a forgotten message; empty for
// an unknown conversation.
std::vector<Turn> awaiting_summary(const state::MemoryState& state, std::string_view conversation_id);

}  // namespace memory_domain::turns
