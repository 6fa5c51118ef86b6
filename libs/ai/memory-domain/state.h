// The folded state of one memory: everything it knows at the current point of its ledger, its JSON
// forms (a value, and the compact text of the memory's state file), the sizes of its layers, the
// read-only queries over it, the redaction of a deleted claim's sources and the trace of a claim
// back to the messages it came from. Plain data without locking of its own (shared.h guards it).
//
// Lookups by identifier compare whole texts and answer the first match in list order; list results
// keep the state's order and point into the state.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/ai/memory-domain/audience.h"
#include "libs/ai/memory-domain/dag_node.h"
#include "libs/ai/memory-domain/dag_records.h"
#include "libs/ai/memory-domain/models.h"
#include "libs/ai/memory-domain/ordered_map.h"
#include "libs/ai/memory-domain/record_list.h"
#include "libs/ai/memory-domain/wiki.h"
#include "libs/platform/json/error.h"
#include "libs/platform/json/record.h"

namespace memory_domain::state {

using models::Conversation;
using models::Message;
using models::Observation;
using models::Reflection;

struct LayerStats {
  std::uint64_t items = 0;
  std::uint64_t chars = 0;   // Unicode scalar values
  std::uint64_t tokens = 0;  // chars / 4, rounded up

  static LayerStats of(std::uint64_t items, std::uint64_t chars) { return {items, chars, chars / 4 + (chars % 4 != 0)}; }

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<LayerStats>("LayerStats", field("items", &LayerStats::items),
                                          field("chars", &LayerStats::chars), field("tokens", &LayerStats::tokens));
  }
  friend bool operator==(const LayerStats&, const LayerStats&) = default;
};

struct CompactionStats {
  std::uint64_t turn = 0;
  LayerStats transcript;
  LayerStats unobserved;
  LayerStats open_observations;
  LayerStats pending_reflections;
  LayerStats wiki;
  std::optional<LayerStats> context;

  static auto json_record() {
    using orvex_json::field;
    using C = CompactionStats;
    return orvex_json::record<C>("CompactionStats", field("turn", &C::turn), field("transcript", &C::transcript),
                                 field("unobserved", &C::unobserved),
                                 field("open_observations", &C::open_observations),
                                 field("pending_reflections", &C::pending_reflections), field("wiki", &C::wiki),
                                 field("context", &C::context).null_if_absent());
  }
  friend bool operator==(const CompactionStats&, const CompactionStats&) = default;
};

// A claim traced back to where it came from (copies). JSON keys in this order.
struct ClaimTrace {
  std::string page;
  models::WikiClaim claim;
  std::vector<models::WikiClaim> replaces;  // the claim it replaced, back to the oldest
  std::vector<Reflection> reflections;
  std::vector<Observation> observations;
  std::vector<Message> messages;

  static auto json_record() {
    using orvex_json::field;
    using T = ClaimTrace;
    return orvex_json::record<T>("ClaimTrace", field("page", &T::page), field("claim", &T::claim),
                                 field("replaces", &T::replaces), field("reflections", &T::reflections),
                                 field("observations", &T::observations), field("messages", &T::messages));
  }
  friend bool operator==(const ClaimTrace&, const ClaimTrace&) = default;
};

namespace list_slots {
// The slots of the lists an index covers: a vector's positions, a record list's slots (dead ones
// hold no record).
template <class T>
std::size_t slots_of(const std::vector<T>& items) noexcept {
  return items.size();
}
template <class T>
std::size_t slots_of(const RecordList<T>& items) noexcept {
  return items.slots();
}
template <class T>
const T* record_at(const std::vector<T>& items, std::size_t slot) noexcept {
  return slot < items.size() ? &items[slot] : nullptr;
}
template <class T>
const T* record_at(const RecordList<T>& items, std::size_t slot) noexcept {
  return slot < items.slots() && items.alive(slot) ? &items.slot(slot) : nullptr;
}
template <class T>
T& record_mut(std::vector<T>& items, std::size_t slot) noexcept {
  return items[slot];
}
template <class T>
T& record_mut(RecordList<T>& items, std::size_t slot) noexcept {
  return items.slot(slot);
}
template <class T>
std::uint64_t generation_of(const std::vector<T>&) noexcept {
  return 0;
}
template <class T>
std::uint64_t generation_of(const RecordList<T>& items) noexcept {
  return items.generation();
}
}  // namespace list_slots

// Where the first (or the last) record with each key stands in a list that grows at its end (a
// vector, or a `RecordList` whose records are taken out in place): a cache kept beside the list,
// extended as the list grows, answering slots (a vector's positions). Records taken out of a
// record list go through `erasing` first, which keeps the cache in step without a rebuild. The
// keys are not copied: a flat table maps each key to its entry, and the key is read back from the
// record the entry points at, so an entry answers only while its record holds the key. A vector
// that shrank, or a record list of another generation, drops the cache, and the next lookup builds
// it again. Copies and moves take it along with the list they cover, and it takes no part in
// equality. Only the state's writers change it (a lookup extends it, under the write lock);
// readers only `peek`. An index that keeps `Every` record's slot answers the last of them and,
// through `positions`, all of them.
class IdIndex {
 public:
  enum class Keep : std::uint8_t { First, Last, Every };
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  IdIndex() = default;
  explicit IdIndex(Keep keep) : keep_(keep) {}

  // The slot of the record whose key (`key_of(record)`: a pointer to its key text, or null for
  // none) is `key`; npos for none.
  template <class L, class KeyOf>
  std::size_t find(const L& items, std::string_view key, KeyOf key_of) {
    cover(items, key_of);
    return lookup(items, key, key_of);
  }
  // By the records' `id`.
  template <class L>
  std::size_t find(const L& items, std::string_view id) {
    return find(items, id, [](const auto& item) { return &item.id; });
  }

  // The slots of every record whose key is `key`, ascending (an index that keeps `Every` slot).
  template <class L, class KeyOf>
  std::vector<std::size_t> positions(const L& items, std::string_view key, KeyOf key_of) {
    cover(items, key_of);
    std::vector<std::size_t> out;
    for (int attempt = 0; attempt < 2; ++attempt) {
      out.clear();
      const std::size_t e = entry_of(items, key, key_of);
      if (e == npos) return out;
      bool holds = true;
      for (const std::size_t slot : every_[e]) {
        if (!holds_key(items, slot, key, key_of)) {
          holds = false;
          break;
        }
        out.push_back(slot);
      }
      if (holds) return out;
      reset();
      cover(items, key_of);
    }
    return out;
  }

  // Brings the index up to the list, as a lookup does, so that `peek` answers from it.
  template <class L, class KeyOf>
  void cover(const L& items, KeyOf key_of) {
    if (covered_ > list_slots::slots_of(items) || generation_ != list_slots::generation_of(items)) {
      reset();
      generation_ = list_slots::generation_of(items);
    }
    extend(items, key_of);
  }
  // What `find` would answer, without changing the index, for readers: none when the index does not
  // cover the list as it stands (the caller then scans).
  template <class L, class KeyOf>
  std::optional<std::size_t> peek(const L& items, std::string_view key, KeyOf key_of) const {
    if (covered_ != list_slots::slots_of(items) || generation_ != list_slots::generation_of(items)) return std::nullopt;
    return lookup(items, key, key_of);
  }

  // Tells the index that the live records at `slots` (ascending) are about to be taken out of
  // `items`; call it before taking them out, with the list as it stands.
  template <class L, class KeyOf>
  void erasing(const L& items, const std::vector<std::size_t>& slots, KeyOf key_of) {
    if (covered_ > list_slots::slots_of(items) || generation_ != list_slots::generation_of(items)) {
      reset();
      return;
    }
    // From the last record back, so that a key's new last slot is never one about to go.
    for (auto it = slots.rbegin(); it != slots.rend(); ++it) {
      const std::size_t slot = *it;
      if (slot >= covered_) continue;
      const auto* record = list_slots::record_at(items, slot);
      const std::string* k = record != nullptr ? key_of(*record) : nullptr;
      if (k == nullptr) continue;
      const std::size_t e = entry_of(items, *k, key_of);
      if (e == npos) return reset();
      Entry& entry = entries_[e];
      if (keep_ == Keep::Every) {
        auto& every = every_[e];
        const auto held = std::ranges::lower_bound(every, slot);
        if (held == every.end() || *held != slot) return reset();
        every.erase(held);
      }
      if (--entry.count == 0) {
        table_.erase(*k, [&](std::size_t other) { return other == e; });
        entry = Entry{};
        if (keep_ == Keep::Every) every_[e].clear();
        free_.push_back(e);
      } else if (keep_ == Keep::Every) {
        entry.slot = every_[e].back();
      } else if (entry.slot == slot) {
        return reset();  // another record with the key stays; which one leads is found by a rebuild
      }
    }
  }
  // Takes the records at `slots` (ascending) out of `items`, keeping the index in step.
  template <class T, class KeyOf>
  void erase_at(RecordList<T>& items, const std::vector<std::size_t>& slots, KeyOf key_of) {
    if (slots.empty()) return;
    erasing(items, slots, key_of);
    items.erase_slots(slots);
  }
  // Room for `keys` more keys without regrowth.
  void reserve(std::size_t keys) {
    table_.reserve(table_.size() + keys);
    entries_.reserve(entries_.size() + keys);
    if (keep_ == Keep::Every) every_.reserve(every_.size() + keys);
  }
  void reset() noexcept {
    table_.clear();
    entries_.clear();
    every_.clear();
    free_.clear();
    covered_ = 0;
  }
  friend bool operator==(const IdIndex&, const IdIndex&) noexcept { return true; }

 private:
  // One per key among the records covered; the table maps the key to it, and its key is read
  // from the record at its slot.
  struct Entry {
    std::size_t slot = 0;   // of the first (or the last) record with the key
    std::size_t count = 0;  // records with the key among those covered
  };
  template <class L, class KeyOf>
  static bool holds_key(const L& items, std::size_t slot, std::string_view key, KeyOf& key_of) {
    const auto* record = list_slots::record_at(items, slot);
    const std::string* k = record != nullptr ? key_of(*record) : nullptr;
    return k != nullptr && *k == key;
  }
  // The entry of the key, or npos.
  template <class L, class KeyOf>
  std::size_t entry_of(const L& items, std::string_view key, KeyOf& key_of) const {
    return table_.find(key, [&](std::size_t e) { return holds_key(items, entries_[e].slot, key, key_of); });
  }
  template <class L, class KeyOf>
  std::size_t lookup(const L& items, std::string_view key, KeyOf& key_of) const {
    const std::size_t e = entry_of(items, key, key_of);
    return e == npos ? npos : entries_[e].slot;
  }
  template <class L, class KeyOf>
  void extend(const L& items, KeyOf& key_of) {
    const std::size_t slots = list_slots::slots_of(items);
    if (covered_ == 0 && slots > 0) table_.reserve(slots);
    for (; covered_ < slots; ++covered_) {
      const std::size_t slot = covered_;
      const auto* record = list_slots::record_at(items, slot);
      const std::string* k = record != nullptr ? key_of(*record) : nullptr;
      if (k == nullptr) continue;
      std::size_t e = entry_of(items, *k, key_of);
      if (e == npos) {
        if (free_.empty()) {
          e = entries_.size();
          entries_.push_back(Entry{slot, 0});
          if (keep_ == Keep::Every) every_.emplace_back();
        } else {
          e = free_.back();
          free_.pop_back();
          entries_[e].slot = slot;
        }
        table_.insert(*k, e);
      } else if (keep_ != Keep::First) {
        entries_[e].slot = slot;
      }
      ++entries_[e].count;
      if (keep_ == Keep::Every) every_[e].push_back(slot);
    }
  }
  Keep keep_ = Keep::First;
  detail::FlatIndex table_;
  std::vector<Entry> entries_;
  std::vector<std::vector<std::size_t>> every_;  // by entry: every slot of its key, ascending (`Every` only)
  std::vector<std::size_t> free_;                // entries no key holds, for reuse
  std::size_t covered_ = 0;
  std::uint64_t generation_ = 0;  // of the record list covered
};

// Where the records that name each key among their sources (`sources_of(record)`: the record's
// list of keys) stand, in a list that grows at its end and whose records' sources may only lose
// keys: a cache kept beside the list, extended as the list grows. A list that shrank drops it, and
// a position whose record no longer names the key is passed over. It holds no texts and no
// allocation per key: a flat table from each key's 64-bit hash to a chain of the positions that
// named it (keys that share a hash share a chain, whose positions are checked against the key),
// so that copies, which take it along with the list, cost a few block copies. It takes no part in
// equality; only the state's writers use it.
class SourceIndex {
 public:
  // The positions of the records naming `key`, ascending.
  template <class T, class SourcesOf>
  std::vector<std::size_t> positions(const std::vector<T>& items, std::string_view key, SourcesOf sources_of) {
    if (covered_ > items.size()) reset();
    for (; covered_ < items.size(); ++covered_) {
      for (const auto& k : sources_of(items[covered_])) add(k, covered_);
    }
    std::vector<std::size_t> out;
    const std::size_t e = entry_of(key);
    if (e == npos) return out;
    for (std::uint32_t link = entries_[e].head; link != kEnd; link = links_[link].next) {
      const std::size_t at = links_[link].position;
      const auto& sources = sources_of(items[at]);
      if (std::ranges::find(sources, key) != sources.end()) out.push_back(at);
    }
    return out;
  }
  // Tells the index that no record names `key` any more.
  void forget(std::string_view key) {
    const std::uint64_t h = hash_of(key);
    table_.erase(key, [&](std::size_t e) { return entries_[e].hash == h; });
  }
  void reset() noexcept {
    table_.clear();
    entries_.clear();
    links_.clear();
    covered_ = 0;
  }
  friend bool operator==(const SourceIndex&, const SourceIndex&) noexcept { return true; }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  static constexpr std::uint32_t kEnd = static_cast<std::uint32_t>(-1);
  struct Entry {
    std::uint64_t hash = 0;
    std::uint32_t head = kEnd;
    std::uint32_t tail = kEnd;
  };
  struct Link {
    std::uint32_t position = 0;
    std::uint32_t next = kEnd;
  };
  static std::uint64_t hash_of(std::string_view key) noexcept { return std::hash<std::string_view>{}(key); }
  std::size_t entry_of(std::string_view key) const {
    const std::uint64_t h = hash_of(key);
    return table_.find(key, [&](std::size_t e) { return entries_[e].hash == h; });
  }
  void add(std::string_view key, std::size_t position) {
    std::size_t e = entry_of(key);
    if (e == npos) {
      e = entries_.size();
      entries_.push_back(Entry{hash_of(key)});
      table_.insert(key, e);
    }
    Entry& entry = entries_[e];
    if (entry.tail != kEnd && links_[entry.tail].position == position) return;  // named twice
    const auto link = static_cast<std::uint32_t>(links_.size());
    links_.push_back(Link{static_cast<std::uint32_t>(position), kEnd});
    if (entry.tail == kEnd)
      entry.head = link;
    else
      links_[entry.tail].next = link;
    entry.tail = link;
  }
  detail::FlatIndex table_;
  std::vector<Entry> entries_;
  std::vector<Link> links_;
  std::size_t covered_ = 0;
};

// Message identifier to conversation identifier, pointing into a state.
using MessageConversations =
    std::unordered_map<std::string_view, std::string_view, detail::KeyHash, std::equal_to<>>;

struct MemoryState {
  std::uint64_t turn = 0;
  std::uint64_t dag_folded = 0;  // ledger nodes folded so far; folding resumes here
  OrderedMap<std::string, dag::node::StoredId> node_of;
  // Both taken out of in place by removals (see RecordList); read as lists of the live records.
  RecordList<Conversation> conversations;
  RecordList<Message> messages;
  std::vector<Observation> observations;
  std::vector<Reflection> reflections;
  wiki::Wiki wiki;
  OrderedMap<std::string, std::string> turn_summaries;  // by turn key
  std::optional<std::string> memory_id;
  std::optional<orvexcode_message::attempt_record::Binding> memory_binding;
  OrderedMap<std::string, dag::attempt::AttemptState> attempts;
  OrderedMap<std::string, dag::stage_work::StageWorkState> stage_work;
  std::vector<audience::ViewerNote> viewer_notes;
  // Indexes of the writers' lookups by identifier (not part of the JSON form).
  IdIndex message_index;
  IdIndex observation_index;
  IdIndex reflection_index;
  IdIndex conversation_index;
  IdIndex messages_of{IdIndex::Keep::Every};  // by conversation
  SourceIndex observations_of;                // by source message
  SourceIndex reflections_of;                 // by observation

  // Lookups; none for none or an unknown identifier.
  const Conversation* conversation(const std::optional<std::string_view>& id) const noexcept;
  const Observation* observation(std::string_view id) const noexcept;
  const Reflection* reflection(std::string_view id) const noexcept;
  const Message* message(std::string_view id) const noexcept;
  // The writers' lookups, through the indexes (they change them: call under the write lock).
  Message* message_mut(std::string_view id);
  Observation* observation_mut(std::string_view id);
  Reflection* reflection_mut(std::string_view id);
  Conversation* conversation_mut(std::string_view id);
  // The last message of the conversation.
  Message* last_message_in(std::string_view conversation_id);
  // Brings the message index up to the list (a writer's step, under the write lock), so that the
  // readers' `message` answers from it instead of scanning the messages.
  void index_messages();
  // Room for that many more conversations and messages, and for their indexes' entries.
  void reserve(std::size_t conversations, std::size_t messages);
  // Removals that keep the indexes in step: the first conversation with the identifier (whether
  // there was one), and the messages `pick` chooses (how many).
  bool erase_conversation(std::string_view id);
  std::size_t erase_messages_if(const std::function<bool(const Message&)>& pick);
  // Removes the messages of the conversation; their identifiers, in order.
  std::vector<std::string> erase_messages_in(std::string_view conversation_id);
  // The positions of the observations that name any of the messages as a source, ascending.
  std::vector<std::size_t> observations_citing(const std::vector<std::string>& message_ids);
  // The positions of the reflections that name any of the observations, ascending.
  template <class Ids>
  std::vector<std::size_t> reflections_citing(const Ids& observation_ids);

  // The approved notes of the scope's viewers; nothing for a scope without a viewer list.
  std::vector<const audience::ViewerNote*> notes_for(const audience::Scope& scope) const;
  // Every message that has a conversation, mapped to it; of two with one identifier the later wins.
  MessageConversations message_conversations() const;
  // The conversation of the observation's first source message the map knows.
  static std::optional<std::string_view> observation_conversation(const Observation& observation,
                                                                  const MessageConversations& conversations);
  // Without a conversation: all of them; with one: only those of that conversation.
  std::vector<const Message*> unobserved_in(const std::optional<std::string_view>& conversation) const;
  std::vector<const Observation*> open_observations_in(const std::optional<std::string_view>& conversation) const;
  std::vector<const Reflection*> pending_reflections_in(const std::optional<std::string_view>& conversation) const;

  CompactionStats stats(std::optional<std::uint64_t> context_chars) const;
  // Redacts the reflections named and their observations in place; the identifiers redacted, in
  // order (a name given twice is redacted and reported twice).
  std::vector<std::string> redact_sources(const std::vector<std::string>& reflection_ids);
  std::optional<ClaimTrace> trace_claim(std::string_view claim_id) const;

  // The JSON value, and the compact text of the state file.
  orvex_json::Value to_value() const;
  std::string to_text() const;
  static std::expected<MemoryState, orvex_json::Error> from_text(std::string_view text);

  static auto json_record() {
    using orvex_json::defaulted;
    using orvex_json::field;
    using orvex_json::if_empty;
    using S = MemoryState;
    return orvex_json::record<S>(
        "MemoryState", field("turn", &S::turn, defaulted),
        field("dag_folded", &S::dag_folded, defaulted).skip_if([](std::uint64_t n) { return n == 0; }),
        field("node_of", &S::node_of, defaulted).skip_if(if_empty),
        field("conversations", &S::conversations, defaulted), field("messages", &S::messages, defaulted),
        field("observations", &S::observations, defaulted), field("reflections", &S::reflections, defaulted),
        field("wiki", &S::wiki, defaulted), field("turn_summaries", &S::turn_summaries, defaulted),
        field("memory_id", &S::memory_id), field("memory_binding", &S::memory_binding),
        field("attempts", &S::attempts, defaulted).skip_if(if_empty),
        field("stage_work", &S::stage_work, defaulted).skip_if(if_empty),
        field("viewer_notes", &S::viewer_notes, defaulted).skip_if(if_empty));
  }
  friend bool operator==(const MemoryState&, const MemoryState&) = default;

 private:
  void erase_messages_at(const std::vector<std::size_t>& slots);
};

template <class Ids>
std::vector<std::size_t> MemoryState::reflections_citing(const Ids& observation_ids) {
  const auto sources_of = [](const Reflection& r) -> const std::vector<std::string>& { return r.observation_ids; };
  std::vector<std::size_t> out;
  for (const auto& id : observation_ids)
    std::ranges::move(reflections_of.positions(reflections, id, sources_of), std::back_inserter(out));
  std::ranges::sort(out);
  const auto [first, last] = std::ranges::unique(out);
  out.erase(first, last);
  return out;
}

}  // namespace memory_domain::state
