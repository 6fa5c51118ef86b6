// Removing a conversation from a memory at the person's request and, when asked to forget, wiping
// what was learned only from it: observations, reflections, wiki claims and open mentions keep their
// records but lose their text to the redaction text. Observations lose the removed messages from
// their sources either way. Runs inside the ledger's fold.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "libs/ai/memory-domain/state.h"

namespace memory_domain::forget {

inline constexpr std::string_view kRejectedReason = "its conversation was deleted";

// What one removal did.
struct Removed {
  std::uint64_t messages = 0;      // distinct message ids of the conversation
  std::uint64_t observations = 0;  // redacted: every source message was removed
  std::uint64_t reflections = 0;   // redacted: every observation was
  std::uint64_t claims = 0;        // went from active to deleted

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<Removed>("Removed", field("messages", &Removed::messages),
                                       field("observations", &Removed::observations),
                                       field("reflections", &Removed::reflections),
                                       field("claims", &Removed::claims));
  }
  friend bool operator==(const Removed&, const Removed&) = default;
};

// None, the state untouched, when no conversation has the identifier.
std::optional<Removed> remove_conversation(state::MemoryState& state, std::string_view conversation_id, bool forget);

}  // namespace memory_domain::forget
