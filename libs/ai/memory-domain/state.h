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

// Where the first (or the last) record with each key stands in a list that grows at its end: a cache
// kept beside the list, extended as the list grows. Records taken out of the middle of the list go
// through `erase_if`, which keeps the cache in step without a rebuild: each record keeps the slot it
// was given when the cache first covered it, and a position is its slot less the slots removed
// before it (a Fenwick tree over the slots). The keys are not copied: a flat table maps each key
// to its entry, and the key is read back from the record the entry points at, so an entry answers
// only while its record holds the key. A list that shrank some other way drops the cache, and the
// next lookup builds it again. Copies start
// empty, moves take it along, and it takes no part in equality. Only the state's writers change it
// (a lookup extends it, under the write lock); readers only `peek`. An index that keeps `Every`
// record's slot answers the last of them and, through `positions`, all of them.
class IdIndex {
 public:
  enum class Keep : std::uint8_t { First, Last, Every };
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  IdIndex() = default;
  explicit IdIndex(Keep keep) : keep_(keep) {}
  IdIndex(const IdIndex& other) : keep_(other.keep_) {}
  IdIndex& operator=(const IdIndex& other) {
    keep_ = other.keep_;
    reset();
    return *this;
  }
  IdIndex(IdIndex&&) noexcept = default;
  IdIndex& operator=(IdIndex&&) noexcept = default;

  // The position of the record whose key (`key_of(record)`: a pointer to its key text, or null
  // for none) is `key`; npos for none.
  template <class T, class KeyOf>
  std::size_t find(const std::vector<T>& items, std::string_view key, KeyOf key_of) {
    if (covered_ > items.size()) reset();
    extend(items, key_of);
    return lookup(items, key, key_of);
  }
  // By the records' `id`.
  template <class T>
  std::size_t find(const std::vector<T>& items, std::string_view id) {
    return find(items, id, [](const T& item) { return &item.id; });
  }

  // The positions of every record whose key is `key`, ascending (an index that keeps `Every` slot).
  template <class T, class KeyOf>
  std::vector<std::size_t> positions(const std::vector<T>& items, std::string_view key, KeyOf key_of) {
    if (covered_ > items.size()) reset();
    extend(items, key_of);
    std::vector<std::size_t> out;
    for (int attempt = 0; attempt < 2; ++attempt) {
      out.clear();
      const std::size_t e = entry_of(items, key, key_of);
      if (e == npos) return out;
      bool holds = true;
      for (const std::size_t slot : entries_[e].every) {
        const std::size_t at = position_of(slot);
        if (!holds_key(items, at, key, key_of)) {
          holds = false;
          break;
        }
        out.push_back(at);
      }
      if (holds) return out;
      reset();
      extend(items, key_of);
    }
    return out;
  }

  // Brings the index up to the list, as a lookup does, so that `peek` answers from it.
  template <class T, class KeyOf>
  void cover(const std::vector<T>& items, KeyOf key_of) {
    if (covered_ > items.size()) reset();
    extend(items, key_of);
  }
  // What `find` would answer, without changing the index, for readers: none when the index does not
  // cover the list as it stands (the caller then scans).
  template <class T, class KeyOf>
  std::optional<std::size_t> peek(const std::vector<T>& items, std::string_view key, KeyOf key_of) const {
    if (covered_ != items.size()) return std::nullopt;
    const std::size_t e = entry_of(items, key, key_of);
    return e == npos ? npos : position_of(entries_[e].slot);
  }

  // Tells the index that the records at `positions` (ascending, each below `items.size()`) are
  // about to be removed from `items`; call it before removing them, with the list as it stands.
  template <class T, class KeyOf>
  void erasing(const std::vector<T>& items, const std::vector<std::size_t>& positions, KeyOf key_of) {
    if (covered_ > items.size()) {
      reset();
      return;
    }
    // The keys are read from the records where they stand, so every entry is settled before any
    // slot is marked removed; from the last record back, so that a key's new last slot is never
    // one already gone.
    bool lost = false;
    std::vector<std::size_t> slots;
    slots.reserve(positions.size());
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      const std::size_t at = *it;
      if (at >= covered_) continue;
      const std::size_t slot = slot_at(at);
      slots.push_back(slot);
      const std::string* k = key_of(items[at]);
      if (k == nullptr || lost) continue;
      const std::size_t e = entry_of(items, *k, key_of);
      if (e == npos) {
        lost = true;
        continue;
      }
      Entry& entry = entries_[e];
      if (keep_ == Keep::Every) {
        const auto held = std::ranges::lower_bound(entry.every, slot);
        if (held == entry.every.end() || *held != slot) {
          lost = true;
          continue;
        }
        entry.every.erase(held);
      }
      if (--entry.count == 0) {
        table_.erase(*k, [&](std::size_t other) { return other == e; });
        entry = Entry{};
        free_.push_back(e);
      } else if (keep_ == Keep::Every) {
        entry.slot = entry.every.back();
      } else if (entry.slot == slot) {
        lost = true;  // another record with the key stays; which one leads is found by a rebuild
      }
    }
    if (lost) {
      reset();
      return;
    }
    for (const std::size_t slot : slots) mark_removed(slot);
    covered_ -= slots.size();
  }
  // Removes the records at `positions` (ascending) from `items`, keeping the index in step.
  template <class T, class KeyOf>
  void erase_at(std::vector<T>& items, const std::vector<std::size_t>& positions, KeyOf key_of) {
    if (positions.empty()) return;
    erasing(items, positions, key_of);
    std::size_t next = 0;
    std::size_t kept = positions.front();
    for (std::size_t i = positions.front(); i < items.size(); ++i) {
      if (next < positions.size() && positions[next] == i) {
        ++next;
        continue;
      }
      items[kept++] = std::move(items[i]);
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
  }
  // Room for `records` more records with `keys` more keys among them without regrowth.
  void reserve(std::size_t records, std::size_t keys) {
    table_.reserve(table_.size() + keys);
    entries_.reserve(entries_.size() + keys);
    removed_.reserve(removed_.size() + records);
  }
  void reset() noexcept {
    table_.clear();
    entries_.clear();
    free_.clear();
    removed_.clear();
    removed_total_ = 0;
    covered_ = 0;
  }
  friend bool operator==(const IdIndex&, const IdIndex&) noexcept { return true; }

 private:
  // One per key among the records covered; the table maps the key to it, and its key is read
  // from the record at its slot.
  struct Entry {
    std::size_t slot = 0;            // of the first (or the last) record with the key
    std::size_t count = 0;           // records with the key among those covered
    std::vector<std::size_t> every;  // every slot of the key, ascending (only when keeping `Every`)
  };
  template <class T, class KeyOf>
  static bool holds_key(const std::vector<T>& items, std::size_t at, std::string_view key, KeyOf& key_of) {
    const std::string* k = at < items.size() ? key_of(items[at]) : nullptr;
    return k != nullptr && *k == key;
  }
  // The entry of the key, or npos.
  template <class T, class KeyOf>
  std::size_t entry_of(const std::vector<T>& items, std::string_view key, KeyOf& key_of) const {
    return table_.find(key, [&](std::size_t e) { return holds_key(items, position_of(entries_[e].slot), key, key_of); });
  }
  template <class T, class KeyOf>
  std::size_t lookup(const std::vector<T>& items, std::string_view key, KeyOf& key_of) const {
    const std::size_t e = entry_of(items, key, key_of);
    return e == npos ? npos : position_of(entries_[e].slot);
  }
  template <class T, class KeyOf>
  void extend(const std::vector<T>& items, KeyOf& key_of) {
    if (covered_ == 0 && items.size() > 0) table_.reserve(items.size());
    for (; covered_ < items.size(); ++covered_) {
      const std::size_t slot = add_slot();
      const std::string* k = key_of(items[covered_]);
      if (k == nullptr) continue;
      std::size_t e = entry_of(items, *k, key_of);
      if (e == npos) {
        if (free_.empty()) {
          e = entries_.size();
          entries_.push_back(Entry{slot, 0, {}});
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
      if (keep_ == Keep::Every) entries_[e].every.push_back(slot);
    }
  }
  // The Fenwick tree `removed_` (1-based, one entry per slot) counts the removed slots.
  std::size_t removed_before(std::size_t slot) const {
    std::size_t sum = 0;
    for (std::size_t i = slot; i > 0; i &= i - 1) sum += removed_[i - 1];
    return sum;
  }
  std::size_t position_of(std::size_t slot) const {
    return removed_total_ == 0 ? slot : slot - removed_before(slot);
  }
  std::size_t add_slot() {
    const std::size_t i = removed_.size() + 1;
    // The new entry sums the slots (i - lowbit(i), i], the last of which (the new one) is kept.
    const std::size_t low = i & (~i + 1);
    removed_.push_back(removed_total_ == 0 ? 0 : removed_before(i - 1) - removed_before(i - low));
    return i - 1;
  }
  void mark_removed(std::size_t slot) {
    for (std::size_t i = slot + 1; i <= removed_.size(); i += i & (~i + 1)) ++removed_[i - 1];
    ++removed_total_;
  }
  // The slot of the record at a position: the (position + 1)-th slot not removed.
  std::size_t slot_at(std::size_t position) const {
    if (removed_total_ == 0) return position;
    std::size_t at = 0;
    std::size_t left = position;
    for (std::size_t step = std::bit_floor(removed_.size()); step > 0; step >>= 1) {
      if (at + step > removed_.size()) continue;
      const std::size_t alive = step - removed_[at + step - 1];
      if (alive <= left) {
        at += step;
        left -= alive;
      }
    }
    return at;
  }
  Keep keep_ = Keep::First;
  detail::FlatIndex table_;
  std::vector<Entry> entries_;
  std::vector<std::size_t> free_;  // entries no key holds, for reuse
  std::vector<std::size_t> removed_;
  std::size_t removed_total_ = 0;
  std::size_t covered_ = 0;
};

// Where the records that name each key among their sources (`sources_of(record)`: the record's
// list of keys) stand, in a list that grows at its end and whose records' sources may only lose
// keys: a cache kept beside the list, extended as the list grows. A list that shrank drops it, and
// a position whose record no longer names the key is passed over. Copies start empty, moves take
// it along, and it takes no part in equality; only the state's writers use it.
class SourceIndex {
 public:
  SourceIndex() = default;
  SourceIndex(const SourceIndex&) {}
  SourceIndex& operator=(const SourceIndex&) {
    reset();
    return *this;
  }
  SourceIndex(SourceIndex&&) noexcept = default;
  SourceIndex& operator=(SourceIndex&&) noexcept = default;

  // The positions of the records naming `key`, ascending.
  template <class T, class SourcesOf>
  std::vector<std::size_t> positions(const std::vector<T>& items, std::string_view key, SourcesOf sources_of) {
    if (covered_ > items.size()) reset();
    for (; covered_ < items.size(); ++covered_) {
      for (const auto& k : sources_of(items[covered_])) {
        auto& at = by_key_[k];
        if (at.empty() || at.back() != covered_) at.push_back(covered_);
      }
    }
    std::vector<std::size_t> out;
    const auto it = by_key_.find(key);
    if (it == by_key_.end()) return out;
    for (const std::size_t at : it->second) {
      const auto& sources = sources_of(items[at]);
      if (std::ranges::find(sources, key) != sources.end()) out.push_back(at);
    }
    return out;
  }
  // Tells the index that no record names `key` any more.
  void forget(std::string_view key) {
    if (const auto it = by_key_.find(key); it != by_key_.end()) by_key_.erase(it);
  }
  void reset() noexcept {
    by_key_.clear();
    covered_ = 0;
  }
  friend bool operator==(const SourceIndex&, const SourceIndex&) noexcept { return true; }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>, detail::KeyHash, std::equal_to<>> by_key_;
  std::size_t covered_ = 0;
};

// Message identifier to conversation identifier, pointing into a state.
using MessageConversations =
    std::unordered_map<std::string_view, std::string_view, detail::KeyHash, std::equal_to<>>;

struct MemoryState {
  std::uint64_t turn = 0;
  std::uint64_t dag_folded = 0;  // ledger nodes folded so far; folding resumes here
  OrderedMap<std::string, dag::node::StoredId> node_of;
  std::vector<Conversation> conversations;
  std::vector<Message> messages;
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
  void erase_messages_at(const std::vector<std::size_t>& positions);
};

}  // namespace memory_domain::state
