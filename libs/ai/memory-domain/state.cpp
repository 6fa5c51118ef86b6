#include "libs/ai/memory-domain/state.h"

#include <algorithm>
#include <unordered_set>

#include "libs/ai/memory-domain/text.h"
#include "libs/platform/json/json.h"

namespace memory_domain::state {

namespace {

template <class List>
auto first_with_id(const List& items, std::string_view id) noexcept -> decltype(&*items.begin()) {
  for (const auto& item : items) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

const std::string* conversation_of(const Message& m) { return m.conversation_id ? &*m.conversation_id : nullptr; }

using Seen = std::unordered_set<std::string_view, detail::KeyHash, std::equal_to<>>;

}  // namespace

const Conversation* MemoryState::conversation(const std::optional<std::string_view>& id) const noexcept {
  return id ? first_with_id(conversations, *id) : nullptr;
}
const Observation* MemoryState::observation(std::string_view id) const noexcept {
  return first_with_id(observations, id);
}
const Reflection* MemoryState::reflection(std::string_view id) const noexcept {
  return first_with_id(reflections, id);
}
const Message* MemoryState::message(std::string_view id) const noexcept {
  if (const auto at = message_index.peek(messages, id, [](const Message& m) { return &m.id; }))
    return *at == IdIndex::npos ? nullptr : &messages.slot(*at);
  return first_with_id(messages, id);
}

namespace {
template <class List>
auto indexed(List& items, IdIndex& index, std::string_view id) -> decltype(&*items.begin()) {
  const std::size_t at = index.find(items, id);
  return at == IdIndex::npos ? nullptr : &list_slots::record_mut(items, at);
}
}  // namespace

Message* MemoryState::message_mut(std::string_view id) { return indexed(messages, message_index, id); }
Observation* MemoryState::observation_mut(std::string_view id) {
  return indexed(observations, observation_index, id);
}
Reflection* MemoryState::reflection_mut(std::string_view id) { return indexed(reflections, reflection_index, id); }
Conversation* MemoryState::conversation_mut(std::string_view id) {
  return indexed(conversations, conversation_index, id);
}
void MemoryState::index_messages() {
  message_index.cover(messages, [](const Message& m) { return &m.id; });
}
void MemoryState::reserve(std::size_t more_conversations, std::size_t more_messages) {
  conversations.reserve(conversations.slots() + more_conversations);
  conversation_index.reserve(more_conversations);
  messages.reserve(messages.slots() + more_messages);
  message_index.reserve(more_messages);
  messages_of.reserve(more_conversations);
}
Message* MemoryState::last_message_in(std::string_view conversation_id) {
  const std::size_t at = messages_of.find(messages, conversation_id, conversation_of);
  return at == IdIndex::npos ? nullptr : &messages.slot(at);
}

bool MemoryState::erase_conversation(std::string_view id) {
  const std::size_t at = conversation_index.find(conversations, id);
  if (at == IdIndex::npos) return false;
  conversation_index.erase_at(conversations, {at}, [](const Conversation& c) { return &c.id; });
  return true;
}

std::size_t MemoryState::erase_messages_if(const std::function<bool(const Message&)>& pick) {
  std::vector<std::size_t> gone;
  for (std::size_t i = 0; i < messages.slots(); ++i) {
    if (messages.alive(i) && pick(messages.slot(i))) gone.push_back(i);
  }
  erase_messages_at(gone);
  return gone.size();
}

std::vector<std::string> MemoryState::erase_messages_in(std::string_view conversation_id) {
  const std::vector<std::size_t> gone = messages_of.positions(messages, conversation_id, conversation_of);
  std::vector<std::string> ids;
  ids.reserve(gone.size());
  for (const std::size_t at : gone) ids.push_back(messages.slot(at).id);
  erase_messages_at(gone);
  return ids;
}

void MemoryState::erase_messages_at(const std::vector<std::size_t>& slots) {
  if (slots.empty()) return;
  messages_of.erasing(messages, slots, conversation_of);
  message_index.erase_at(messages, slots, [](const Message& m) { return &m.id; });
}

std::vector<std::size_t> MemoryState::observations_citing(const std::vector<std::string>& message_ids) {
  const auto sources_of = [](const Observation& o) -> const std::vector<std::string>& { return o.source_message_ids; };
  std::vector<std::size_t> out;
  for (const auto& id : message_ids) std::ranges::move(observations_of.positions(observations, id, sources_of), std::back_inserter(out));
  std::ranges::sort(out);
  const auto [first, last] = std::ranges::unique(out);
  out.erase(first, last);
  return out;
}

std::vector<const audience::ViewerNote*> MemoryState::notes_for(const audience::Scope& scope) const {
  std::vector<const audience::ViewerNote*> out;
  if (!scope.viewers) return out;
  for (const auto& note : viewer_notes) {
    if (note.status != audience::NoteStatus::Approved) continue;
    const bool present = std::ranges::any_of(
        *scope.viewers, [&](const std::string& handle) { return audience::same_viewer(note.handle, handle); });
    if (present) out.push_back(&note);
  }
  return out;
}

MessageConversations MemoryState::message_conversations() const {
  MessageConversations out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    if (m.conversation_id) out.insert_or_assign(std::string_view(m.id), std::string_view(*m.conversation_id));
  }
  return out;
}

std::optional<std::string_view> MemoryState::observation_conversation(const Observation& observation,
                                                                      const MessageConversations& conversations) {
  for (const auto& id : observation.source_message_ids) {
    const auto it = conversations.find(std::string_view(id));
    if (it != conversations.end()) return it->second;
  }
  return std::nullopt;
}

std::vector<const Message*> MemoryState::unobserved_in(const std::optional<std::string_view>& conversation) const {
  std::vector<const Message*> out;
  for (const auto& m : messages) {
    if (m.observed) continue;
    if (conversation && !(m.conversation_id && *m.conversation_id == *conversation)) continue;
    out.push_back(&m);
  }
  return out;
}

std::vector<const Observation*> MemoryState::open_observations_in(
    const std::optional<std::string_view>& conversation) const {
  std::vector<const Observation*> out;
  MessageConversations of;
  if (conversation) of = message_conversations();
  for (const auto& o : observations) {
    if (o.status != models::ObservationStatus::Open) continue;
    if (conversation && observation_conversation(o, of) != *conversation) continue;
    out.push_back(&o);
  }
  return out;
}

std::vector<const Reflection*> MemoryState::pending_reflections_in(
    const std::optional<std::string_view>& conversation) const {
  std::vector<const Reflection*> out;
  MessageConversations of;
  // The observation identifiers (first of each) that belong to the conversation.
  Seen belonging;
  Seen known;
  if (conversation) {
    of = message_conversations();
    for (const auto& o : observations) {
      if (!known.insert(o.id).second) continue;
      if (observation_conversation(o, of) == *conversation) belonging.insert(o.id);
    }
  }
  for (const auto& r : reflections) {
    if (r.status != models::ReflectionStatus::Pending) continue;
    if (conversation && std::ranges::none_of(r.observation_ids, [&](const std::string& id) {
          return belonging.contains(std::string_view(id));
        })) {
      continue;
    }
    out.push_back(&r);
  }
  return out;
}

CompactionStats MemoryState::stats(std::optional<std::uint64_t> context_chars) const {
  CompactionStats s;
  s.turn = turn;
  std::uint64_t all = 0, unseen = 0, unseen_chars = 0;
  for (const auto& m : messages) {
    const std::uint64_t n = text::char_len(m.content);
    all += n;
    if (!m.observed) {
      ++unseen;
      unseen_chars += n;
    }
  }
  s.transcript = LayerStats::of(messages.size(), all);
  s.unobserved = LayerStats::of(unseen, unseen_chars);
  std::uint64_t open = 0, open_chars = 0;
  for (const auto& o : observations) {
    if (o.status != models::ObservationStatus::Open) continue;
    ++open;
    open_chars += text::char_len(o.text);
  }
  s.open_observations = LayerStats::of(open, open_chars);
  std::uint64_t pending = 0, pending_chars = 0;
  for (const auto& r : reflections) {
    if (r.status != models::ReflectionStatus::Pending) continue;
    ++pending;
    pending_chars += text::char_len(r.text);
  }
  s.pending_reflections = LayerStats::of(pending, pending_chars);
  s.wiki = LayerStats::of(wiki.pages.size(), wiki.total_chars());
  if (context_chars) s.context = LayerStats::of(1, *context_chars);
  return s;
}

std::vector<std::string> MemoryState::redact_sources(const std::vector<std::string>& reflection_ids) {
  std::vector<std::string> redacted;
  for (const auto& id : reflection_ids) {
    Reflection* r = reflection_mut(id);
    if (r == nullptr) continue;
    r->text = std::string(models::kRedacted);
    redacted.push_back(r->id);
    for (const auto& obs_id : r->observation_ids) {
      Observation* o = observation_mut(obs_id);
      if (o == nullptr) continue;
      o->text = std::string(models::kRedacted);
      redacted.push_back(o->id);
    }
  }
  return redacted;
}

std::optional<ClaimTrace> MemoryState::trace_claim(std::string_view claim_id) const {
  const auto found = wiki.find_claim(claim_id);
  if (!found) return std::nullopt;
  const auto& [page, claim] = *found;
  ClaimTrace t;
  t.page = page->slug;
  t.claim = *claim;

  // Predecessors on the same page, stopping where the chain comes back on itself.
  const models::WikiClaim* current = claim;
  Seen listed;
  while (true) {
    const models::WikiClaim* before = nullptr;
    for (const auto& c : page->claims) {
      if (c.superseded_by && *c.superseded_by == current->id) {
        before = &c;
        break;
      }
    }
    if (before == nullptr || !listed.insert(before->id).second) break;
    t.replaces.push_back(*before);
    current = before;
  }

  for (const auto& id : claim->source_reflection_ids) {
    if (const Reflection* r = reflection(id)) t.reflections.push_back(*r);
  }
  Seen seen_obs;
  for (const auto& r : t.reflections) {
    for (const auto& id : r.observation_ids) {
      if (!seen_obs.insert(id).second) continue;
      if (const Observation* o = observation(id)) t.observations.push_back(*o);
    }
  }
  Seen seen_msgs;
  for (const auto& o : t.observations) {
    for (const auto& id : o.source_message_ids) {
      if (!seen_msgs.insert(id).second) continue;
      if (const Message* m = message(id)) t.messages.push_back(*m);
    }
  }
  return t;
}

orvex_json::Value MemoryState::to_value() const { return orvex_json::to_value(*this); }
std::string MemoryState::to_text() const { return orvex_json::to_json(*this); }
std::expected<MemoryState, orvex_json::Error> MemoryState::from_text(std::string_view text) {
  return orvex_json::from_text<MemoryState>(text);
}

}  // namespace memory_domain::state
