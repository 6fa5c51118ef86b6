#include "libs/ai/memory-domain/turns.h"

#include <algorithm>

namespace memory_domain::turns {

std::string_view Turn::key() const noexcept {
  return messages.empty() ? std::string_view() : std::string_view(messages.front().id);
}

bool Turn::finished() const noexcept {
  return std::ranges::any_of(messages, [](const auto& m) { return m.role != models::Speaker::User; });
}

bool Turn::contains(std::string_view message_id) const noexcept {
  return std::ranges::any_of(messages, [&](const auto& m) { return m.id == message_id; });
}

std::vector<Turn> conversation_turns(const state::MemoryState& state, std::string_view conversation_id) {
  std::vector<Turn> turns;
  for (const auto& m : state.messages) {
    if (!m.conversation_id || *m.conversation_id != conversation_id) continue;
    if (turns.empty() || m.role == models::Speaker::User) turns.push_back({{}, turns.size() + 1});
    turns.back().messages.push_back(m);
  }
  return turns;
}

MessageIds forgotten_message_ids(const state::MemoryState& state) {
  MessageIds ids;
  for (const auto& o : state.observations) {
    if (o.kind != models::ObservationKind::Deletion && o.text != models::kRedacted) continue;
    ids.insert(o.source_message_ids.begin(), o.source_message_ids.end());
  }
  return ids;
}

std::vector<Turn> awaiting_summary(const state::MemoryState& state, std::string_view conversation_id) {
  if (state.conversation(conversation_id) == nullptr) return {};
  const MessageIds forgotten = forgotten_message_ids(state);
  auto turns = conversation_turns(state, conversation_id);
  std::erase_if(turns, [&](const Turn& t) {
    return !t.finished() || state.turn_summaries.contains(t.key()) ||
           std::ranges::any_of(t.messages, [&](const auto& m) { return forgotten.contains(m.id); });
  });
  return turns;
}

}  // namespace memory_domain::turns
