// The one ordered map of the memory: entries in insertion order, a key's value replaced where it
// stands, removal keeping the order of the rest without moving it (a `RecordList` of the
// entries), and equality that ignores order. Small maps are scanned; from `kIndexFrom` entries on,
// a flat hash index finds keys' slots. A map may carry a key watcher (`Keys`): it is told of every
// key that joins or leaves, so that it can keep a structure derived from the keys alone; it is
// copied and moved with the map and takes no part in equality.
//
// JSON (string keys): an object whose members are the entries in order; reading keeps the
// object's order, and a key given twice keeps its first place with the later value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/ai/memory-domain/record_list.h"
#include "libs/platform/json/codec.h"

namespace memory_domain {

namespace detail {
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
// A flat hash table from keys to small values (a position, a slot) whose keys are not stored: the
// caller keeps them beside the values and says whether a value's key is the one looked up
// (`is_key(value)`). Open addressing with linear probing over cells of a value and a part of its
// key's hash, removal by shifting the run back: no allocation per key, and a lookup touches one
// run of cells and the keys of the cells whose hash part matches.
class FlatIndex {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  FlatIndex() = default;
  FlatIndex(const FlatIndex&) = default;
  FlatIndex& operator=(const FlatIndex&) = default;
  FlatIndex(FlatIndex&& other) noexcept
      : cells_(std::move(other.cells_)), size_(std::exchange(other.size_, 0)) {
    other.cells_.clear();
  }
  FlatIndex& operator=(FlatIndex&& other) noexcept {
    cells_ = std::move(other.cells_);
    size_ = std::exchange(other.size_, 0);
    other.cells_.clear();
    return *this;
  }

  bool empty() const noexcept { return size_ == 0; }
  std::size_t size() const noexcept { return size_; }
  void clear() noexcept {
    cells_.clear();
    size_ = 0;
  }
  // Room for `n` keys without growing.
  void reserve(std::size_t n) {
    std::size_t want = 16;
    while (want / 2 < n) want *= 2;
    if (want > cells_.size()) rehash(want);
  }
  // The value of the key, or npos.
  template <class IsKey>
  std::size_t find(std::string_view key, IsKey is_key) const {
    const std::size_t i = cell_of(key, is_key);
    return i == npos ? npos : cells_[i].value - 1;
  }
  // Adds a key that is not in the table, with its value (below 2^32 - 1).
  void insert(std::string_view key, std::size_t value) {
    if ((size_ + 1) * 2 > cells_.size()) rehash(cells_.empty() ? 16 : cells_.size() * 2);
    place(Cell{hash_of(key), static_cast<std::uint32_t>(value + 1)});
    ++size_;
  }
  // Removes the key; whether it was there.
  template <class IsKey>
  bool erase(std::string_view key, IsKey is_key) {
    std::size_t hole = cell_of(key, is_key);
    if (hole == npos) return false;
    const std::size_t mask = cells_.size() - 1;
    // The cells after the hole whose home is not between the hole and themselves move into it.
    for (std::size_t j = (hole + 1) & mask; cells_[j].value != 0; j = (j + 1) & mask) {
      const std::size_t home = cells_[j].hash & mask;
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (stays) continue;
      cells_[hole] = cells_[j];
      hole = j;
    }
    cells_[hole] = Cell{};
    --size_;
    return true;
  }

 private:
  struct Cell {
    std::uint32_t hash = 0;
    std::uint32_t value = 0;  // value + 1; 0 for an empty cell
  };
  static std::uint32_t hash_of(std::string_view key) noexcept {
    const std::size_t h = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  template <class IsKey>
  std::size_t cell_of(std::string_view key, IsKey& is_key) const {
    if (cells_.empty()) return npos;
    const std::uint32_t h = hash_of(key);
    const std::size_t mask = cells_.size() - 1;
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Cell& c = cells_[i];
      if (c.value == 0) return npos;
      if (c.hash == h && is_key(std::size_t{c.value} - 1)) return i;
    }
  }
  void place(Cell cell) noexcept {
    const std::size_t mask = cells_.size() - 1;
    std::size_t i = cell.hash & mask;
    while (cells_[i].value != 0) i = (i + 1) & mask;
    cells_[i] = cell;
  }
  void rehash(std::size_t capacity) {
    std::vector<Cell> old(capacity);
    old.swap(cells_);
    for (const Cell& c : old)
      if (c.value != 0) place(c);
  }
  std::vector<Cell> cells_;
  std::size_t size_ = 0;
};
// The key watcher of a plain map: watches nothing.
struct NoKeys {
  template <class K>
  void added(const K&) noexcept {}
  template <class K>
  void removed(const K&) noexcept {}
  void cleared() noexcept {}
};
}  // namespace detail

template <class K, class V, class Keys = detail::NoKeys>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;
  using iterator = typename RecordList<Entry>::iterator;
  using const_iterator = typename RecordList<Entry>::const_iterator;
  static constexpr std::size_t kIndexFrom = 16;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& e : entries) insert_or_assign(e.first, e.second);
  }
  // The index holds slots, not pointers: a copy's stands for the copy's entries.
  OrderedMap(const OrderedMap&) = default;
  OrderedMap(OrderedMap&&) noexcept = default;
  OrderedMap& operator=(const OrderedMap&) = default;
  OrderedMap& operator=(OrderedMap&&) noexcept = default;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // Iteration in insertion order. Keys must not be changed through an iterator.
  iterator begin() noexcept { return entries_.begin(); }
  iterator end() noexcept { return entries_.end(); }
  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const Entry& front() const { return entries_.front(); }
  const Entry& back() const { return entries_.back(); }
  // The key watcher, kept in step with the keys.
  const Keys& keys() const noexcept { return keys_; }

  template <class Q>
  V* find(const Q& key) noexcept {
    const std::size_t at = slot_of(key);
    return at == npos ? nullptr : &entries_.slot(at).second;
  }
  template <class Q>
  const V* find(const Q& key) const noexcept {
    const std::size_t at = slot_of(key);
    return at == npos ? nullptr : &entries_.slot(at).second;
  }
  template <class Q>
  bool contains(const Q& key) const noexcept {
    return slot_of(key) != npos;
  }
  // Where the key stands in the order, or `npos`.
  template <class Q>
  std::size_t position(const Q& key) const noexcept {
    const std::size_t at = slot_of(key);
    return at == npos ? npos : entries_.position_of(at);
  }

  // Replaces the value of a present key where it stands, or appends the entry.
  V& insert_or_assign(K key, V value) {
    const std::size_t at = slot_of(key);
    if (at != npos) {
      entries_.slot(at).second = std::move(value);
      return entries_.slot(at).second;
    }
    return append(std::move(key), std::move(value));
  }
  // As `insert_or_assign`, with the key looked up once and made from `key` only when it is new.
  template <class Q>
  V& assign(const Q& key, const V& value) {
    const std::size_t at = slot_of(key);
    if (at != npos) {
      entries_.slot(at).second = value;
      return entries_.slot(at).second;
    }
    return append(K(key), value);
  }
  // The key's value, appended value-initialised when the key is new.
  V& get_or_insert(const K& key) {
    const std::size_t at = slot_of(key);
    if (at != npos) return entries_.slot(at).second;
    return append(key, V{});
  }
  // Removes the key, the others keeping their order; whether it was there. The entry is taken out
  // in place (see RecordList): the others do not move.
  template <class Q>
  bool erase(const Q& key) {
    const std::size_t at = slot_of(key);
    if (at == npos) return false;
    take_out({at});
    return true;
  }
  // Removes every key of `keys` that is present, the others keeping their order, touching only
  // the entries removed; how many were removed.
  template <class Range>
  std::size_t erase_keys(const Range& keys) {
    std::vector<std::size_t> gone;
    for (const auto& key : keys) {
      const std::size_t at = slot_of(key);
      if (at != npos) gone.push_back(at);
    }
    if (gone.empty()) return 0;
    std::ranges::sort(gone);
    const auto [first, last] = std::ranges::unique(gone);
    gone.erase(first, last);
    take_out(gone);
    return gone.size();
  }
  void clear() noexcept {
    entries_.clear();
    index_.clear();
    keys_.cleared();
  }
  // Room for `n` entries (and, once indexed, their index) without regrowth.
  void reserve(std::size_t n) {
    entries_.reserve(n);
    if (!index_.empty()) index_.reserve(n);
  }

  // Equal when both hold the same keys with equal values, in whatever order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [k, v] : a.entries_) {
      const V* other = b.find(k);
      if (other == nullptr || !(*other == v)) return false;
    }
    return true;
  }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  // The slot of the key's entry, or `npos`.
  template <class Q>
  std::size_t slot_of(const Q& key) const noexcept {
    if (!index_.empty()) {
      const std::string_view k(key);
      return index_.find(k, [&](std::size_t at) { return entries_.slot(at).first == k; });
    }
    for (std::size_t i = 0; i < entries_.slots(); ++i) {
      if (entries_.alive(i) && entries_.slot(i).first == key) return i;
    }
    return npos;
  }
  // Takes the entries at the live slots (ascending, distinct) out.
  void take_out(const std::vector<std::size_t>& slots) {
    for (const std::size_t at : slots) {
      const K& key = entries_.slot(at).first;
      keys_.removed(key);
      if (!index_.empty()) {
        index_.erase(std::string_view(key), [&](std::size_t other) { return other == at; });
      }
    }
    // A compaction moves the entries: the index follows them.
    if (entries_.erase_slots(slots)) reindex();
  }
  V& append(K key, V value) {
    Entry& added = entries_.emplace_back(std::move(key), std::move(value));
    keys_.added(added.first);
    if (!index_.empty()) {
      index_.insert(added.first, entries_.slots() - 1);
    } else if (entries_.size() >= kIndexFrom) {
      reindex();
    }
    return added.second;
  }
  void reindex() {
    index_.clear();
    if (entries_.size() < kIndexFrom) return;
    index_.reserve(entries_.slots());
    for (std::size_t i = 0; i < entries_.slots(); ++i) {
      if (entries_.alive(i)) index_.insert(entries_.slot(i).first, i);
    }
  }

  RecordList<Entry> entries_;
  detail::FlatIndex index_;
  [[no_unique_address]] Keys keys_;
};


}  // namespace memory_domain

namespace orvex_json {

template <class V, class Keys>
struct Codec<memory_domain::OrderedMap<std::string, V, Keys>> {
  using Map = memory_domain::OrderedMap<std::string, V, Keys>;
  static std::string_view expecting() { return "a map"; }
  static bool decode(Value&& v, Map& out, Failure& f) {
    if (!v.is_object()) return fail_type(f, v, expecting());
    out.clear();
    out.reserve(v.as_object().size());
    for (auto& [k, item] : v.as_object()) {
      V decoded{};
      if (!Codec<V>::decode(std::move(item), decoded, f)) return false;
      out.insert_or_assign(std::move(k), std::move(decoded));
    }
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const Map& m) {
    s.begin_object();
    for (const auto& [k, item] : m) {
      s.key(k);
      Codec<V>::encode(s, item);
    }
    s.end_object();
  }
};

}  // namespace orvex_json
