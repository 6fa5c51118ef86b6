#include "libs/ai/memory-domain/forget.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

namespace memory_domain::forget {

namespace {
using IdSet = std::unordered_set<std::string, detail::KeyHash, std::equal_to<>>;

// Whether the list is not empty and every one of its identifiers is in the set.
bool all_in(const std::vector<std::string>& ids, const IdSet& set) {
  return !ids.empty() && std::ranges::all_of(ids, [&](const std::string& id) { return set.contains(id); });
}
}  // namespace

std::optional<Removed> remove_conversation(state::MemoryState& state, std::string_view conversation_id, bool forget) {
  if (!state.erase_conversation(conversation_id)) return std::nullopt;

  // The work is found through the state's indexes: the conversation's messages, the summaries
  // keyed by them and the observations citing them, never a walk over everything the state holds.
  const std::vector<std::string> gone = state.erase_messages_in(conversation_id);
  const IdSet removed_messages(gone.begin(), gone.end());
  state.turn_summaries.erase_keys(removed_messages);

  Removed removed;
  removed.messages = removed_messages.size();
  // No observation points at a message that is gone, forgotten or not; one left without a source
  // only by the removal is what forgetting redacts.
  std::vector<std::size_t> lost_every_source;
  for (const std::size_t i : state.observations_citing(gone)) {
    auto& sources = state.observations[i].source_message_ids;
    std::erase_if(sources, [&](const std::string& id) { return removed_messages.contains(id); });
    if (sources.empty()) lost_every_source.push_back(i);
  }
  for (const auto& id : removed_messages) state.observations_of.forget(id);
  if (!forget) return removed;
  const std::string redaction(models::kRedacted);

  IdSet redacted_observations;
  for (const std::size_t i : lost_every_source) {
    auto& o = state.observations[i];
    o.text = redaction;
    o.status = models::ObservationStatus::Discarded;
    redacted_observations.insert(o.id);
  }
  removed.observations = redacted_observations.size();
  // A reflection is redacted only when all of its observations were, a claim only when all of its
  // reflections were: with none redacted there is nothing further to look at.
  if (redacted_observations.empty()) return removed;

  // Only the reflections naming a redacted observation can have all of theirs redacted.
  IdSet redacted_reflections;
  for (const std::size_t i : state.reflections_citing(redacted_observations)) {
    auto& r = state.reflections[i];
    if (!all_in(r.observation_ids, redacted_observations)) continue;
    r.text = redaction;
    if (r.status == models::ReflectionStatus::Pending) {
      r.status = models::ReflectionStatus::Rejected;
      r.status_reason = std::string(kRejectedReason);
    }
    redacted_reflections.insert(r.id);
  }
  removed.reflections = redacted_reflections.size();
  if (redacted_reflections.empty()) return removed;

  std::erase_if(state.wiki.unresolved,
                [&](const auto& mention) { return all_in(mention.reflection_ids, redacted_reflections); });

  std::vector<std::string> changed_pages;
  for (auto& [slug, page] : state.wiki.pages) {
    bool changed = false;
    for (auto& claim : page.claims) {
      if (!all_in(claim.source_reflection_ids, redacted_reflections) || claim.text == redaction) continue;
      if (claim.status == models::ClaimStatus::Active) {
        claim.status = models::ClaimStatus::Deleted;
        ++removed.claims;
      }
      claim.text = redaction;
      claim.history.clear();
      claim.updated_turn = state.turn;
      changed = true;
    }
    if (!changed) continue;
    if (page.version != std::numeric_limits<std::uint64_t>::max()) ++page.version;
    page.updated_turn = state.turn;
    changed_pages.push_back(slug);
  }
  if (!changed_pages.empty()) state.wiki.refresh_folder_summaries(changed_pages);
  return removed;
}

}  // namespace memory_domain::forget
