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
// before it (a Fenwick tree over the slots). A list that shrank some other way, or a position that
// no longer holds its key, drops the cache, and the next lookup builds it again. Copies start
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
    std::size_t at = lookup(key);
    const auto holds = [&](std::size_t i) {
      const std::string* k = i < items.size() ? key_of(items[i]) : nullptr;
      return k != nullptr && *k == key;
    };
    if (at != npos && !holds(at)) {
      reset();
      extend(items, key_of);
      at = lookup(key);
    }
    return at;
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
      const auto it = slots_.find(key);
      if (it == slots_.end()) return out;
      bool holds = true;
      for (const std::size_t slot : it->second) {
        const std::size_t at = position_of(slot);
        const std::string* k = at < items.size() ? key_of(items[at]) : nullptr;
        if (k == nullptr || *k != key) {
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
  // cover the list as it stands or its position no longer holds the key (the caller then scans).
  template <class T, class KeyOf>
  std::optional<std::size_t> peek(const std::vector<T>& items, std::string_view key, KeyOf key_of) const {
    if (covered_ != items.size()) return std::nullopt;
    const std::size_t at = lookup(key);
    if (at == npos) return npos;
    const std::string* k = at < items.size() ? key_of(items[at]) : nullptr;
    if (k == nullptr || *k != key) return std::nullopt;
    return at;
  }

  // Tells the index that the records at `positions` (ascending, each below `items.size()`) are
  // about to be removed from `items`; call it before removing them, with the list as it stands.
  template <class T, class KeyOf>
  void erasing(const std::vector<T>& items, const std::vector<std::size_t>& positions, KeyOf key_of) {
    if (covered_ > items.size()) {
      reset();
      return;
    }
    bool lost = false;
    std::size_t covered_gone = 0;
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      const std::size_t at = *it;
      if (at >= covered_) continue;
      ++covered_gone;
      const std::size_t slot = slot_at(at);
      mark_removed(slot);
      const std::string* k = key_of(items[at]);
      if (k == nullptr) continue;
      const auto entry = positions_.find(std::string_view(*k));
      if (entry == positions_.end()) {
        lost = true;
        continue;
      }
      if (keep_ == Keep::Every) {
        const auto every = slots_.find(std::string_view(*k));
        if (every == slots_.end()) {
          lost = true;
          continue;
        }
        auto& slots = every->second;
        const auto held = std::ranges::lower_bound(slots, slot);
        if (held == slots.end() || *held != slot) {
          lost = true;
          continue;
        }
        slots.erase(held);
        if (slots.empty()) slots_.erase(every);
      }
      if (--entry->second.count == 0) {
        positions_.erase(entry);
      } else if (keep_ == Keep::Every) {
        entry->second.slot = slots_.find(std::string_view(*k))->second.back();
      } else if (entry->second.slot == slot) {
        lost = true;  // another record with the key stays; which one leads is found by a rebuild
      }
    }
    covered_ -= covered_gone;
    if (lost) reset();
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
  void reset() noexcept {
    positions_.clear();
    slots_.clear();
    removed_.clear();
    removed_total_ = 0;
    covered_ = 0;
  }
  friend bool operator==(const IdIndex&, const IdIndex&) noexcept { return true; }

 private:
  struct Entry {
    std::size_t slot = 0;   // of the first (or the last) record with the key
    std::size_t count = 0;  // records with the key among those covered
  };
  template <class T, class KeyOf>
  void extend(const std::vector<T>& items, KeyOf key_of) {
    for (; covered_ < items.size(); ++covered_) {
      const std::size_t slot = add_slot();
      const std::string* k = key_of(items[covered_]);
      if (k == nullptr) continue;
      auto [entry, made] = positions_.try_emplace(*k, Entry{slot, 0});
      ++entry->second.count;
      if (!made && keep_ != Keep::First) entry->second.slot = slot;
      if (keep_ == Keep::Every) slots_[*k].push_back(slot);
    }
  }
  std::size_t lookup(std::string_view key) const {
    const auto it = positions_.find(key);
    return it == positions_.end() ? npos : position_of(it->second.slot);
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
  std::unordered_map<std::string, Entry, detail::KeyHash, std::equal_to<>> positions_;
  // Every slot of each key, ascending (only when keeping `Every`).
  std::unordered_map<std::string, std::vector<std::size_t>, detail::KeyHash, std::equal_to<>> slots_;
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
  OrderedMap<std::string, dag::node::NodeId> node_of;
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
