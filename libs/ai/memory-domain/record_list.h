// A list of records in order whose records can be taken out of the middle without moving the rest:
// a record taken out stays behind as a dead slot, which iteration, positions and equality pass
// over, until the dead slots outnumber the live ones and one compaction moves the live records
// together. Read as a list it behaves as a vector of the live records (`size`, `operator[]`,
// `back`, iteration in order, `push_back`); a position is found among dead slots through a
// Fenwick tree of them, in O(log n), and in O(1) while there are none. The marks of dead slots
// (a flag per slot and the tree) are made at the first removal and dropped at compaction, so a
// list nothing was taken out of holds its vector alone: as small as one, and copied as one.
//
// Slots are what a derived index keeps: a slot names the same record until the list's
// `generation` changes, which happens on every change other than appending and taking records
// out (compaction, assignment, insertion, clearing, being moved from). An index that remembers
// the generation it was built at knows when its slots stopped meaning anything.
//
// JSON: an array of the live records, in order.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/platform/json/codec.h"

namespace memory_domain {

template <class T>
class RecordList {
  template <bool Const>
  class Iter {
    using List = std::conditional_t<Const, const RecordList, RecordList>;

   public:
    using iterator_concept = std::bidirectional_iterator_tag;
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    Iter() = default;
    Iter(List* list, std::size_t slot) : list_(list), slot_(slot) {}
    // An iterator becomes a const one.
    template <bool C = Const>
      requires C
    Iter(const Iter<false>& other)  // NOLINT(google-explicit-constructor)
        : list_(other.list_), slot_(other.slot_) {}

    reference operator*() const { return list_->items_[slot_]; }
    pointer operator->() const { return &list_->items_[slot_]; }
    Iter& operator++() {
      slot_ = list_->live_from(slot_ + 1);
      return *this;
    }
    Iter operator++(int) {
      Iter was = *this;
      ++*this;
      return was;
    }
    Iter& operator--() {
      slot_ = list_->live_before(slot_);
      return *this;
    }
    Iter operator--(int) {
      Iter was = *this;
      --*this;
      return was;
    }
    friend bool operator==(const Iter& a, const Iter& b) { return a.slot_ == b.slot_; }
    // The slot of the record it points at.
    std::size_t slot() const noexcept { return slot_; }

   private:
    template <bool>
    friend class Iter;
    List* list_ = nullptr;
    std::size_t slot_ = 0;
  };

 public:
  using value_type = T;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  RecordList() = default;
  RecordList(std::initializer_list<T> items) : items_(items) {}
  RecordList(std::vector<T> items) : items_(std::move(items)) {}  // NOLINT: a list of records is one
  template <std::input_iterator It>
  RecordList(It first, It last) : items_(first, last) {}
  RecordList(const RecordList& other)
      : items_(other.items_),
        marks_(other.marks_ ? std::make_unique<Marks>(*other.marks_) : nullptr),
        generation_(other.generation_) {}
  // The list moved from starts a new generation: an index that had read it must not take its
  // slots for those of the records it is filled with next.
  RecordList(RecordList&& other) noexcept
      : items_(std::move(other.items_)), marks_(std::move(other.marks_)), generation_(other.generation_) {
    other.items_.clear();
    ++other.generation_;
  }
  // Assigned lists take a generation neither had, so an index kept beside this list (and not
  // assigned with it) knows that its slots are gone.
  RecordList& operator=(const RecordList& other) {
    if (this == &other) return *this;
    const std::uint64_t next = std::max(generation_, other.generation_) + 1;
    items_ = other.items_;
    marks_ = other.marks_ ? std::make_unique<Marks>(*other.marks_) : nullptr;
    generation_ = next;
    return *this;
  }
  RecordList& operator=(RecordList&& other) noexcept {
    if (this == &other) return *this;
    const std::uint64_t next = std::max(generation_, other.generation_) + 1;
    items_ = std::move(other.items_);
    marks_ = std::move(other.marks_);
    generation_ = next;
    other.items_.clear();
    ++other.generation_;
    return *this;
  }
  RecordList& operator=(std::initializer_list<T> items) { return *this = std::vector<T>(items); }
  RecordList& operator=(std::vector<T> items) {
    items_ = std::move(items);
    marks_.reset();
    ++generation_;
    return *this;
  }

  // The live records.
  std::size_t size() const noexcept { return items_.size() - dead(); }
  bool empty() const noexcept { return size() == 0; }
  iterator begin() noexcept { return {this, live_from(0)}; }
  iterator end() noexcept { return {this, items_.size()}; }
  const_iterator begin() const noexcept { return {this, live_from(0)}; }
  const_iterator end() const noexcept { return {this, items_.size()}; }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  reverse_iterator rbegin() noexcept { return reverse_iterator(end()); }
  reverse_iterator rend() noexcept { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const noexcept { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const noexcept { return const_reverse_iterator(begin()); }
  // The record at a position among the live ones.
  T& operator[](std::size_t position) { return items_[slot_of(position)]; }
  const T& operator[](std::size_t position) const { return items_[slot_of(position)]; }
  T& at(std::size_t position) {
    check(position);
    return (*this)[position];
  }
  const T& at(std::size_t position) const {
    check(position);
    return (*this)[position];
  }
  T& front() { return *begin(); }
  const T& front() const { return *begin(); }
  T& back() { return *std::prev(end()); }
  const T& back() const { return *std::prev(end()); }

  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    items_.emplace_back(std::forward<Args>(args)...);
    if (marks_) add_mark();
    return items_.back();
  }
  // Inserts before the record `at` points at (or at the end); the list is compacted first and
  // every slot after the new record moves, so this is for building lists, not for a hot path.
  iterator insert(const_iterator at, T item) {
    std::size_t position = position_of(at.slot());
    compact();
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(position), std::move(item));
    ++generation_;
    return {this, position};
  }
  // Erases the record `at` points at as a vector does (the list compacted, the slots after it
  // moved: a new generation); removals that should cost only what they remove use `erase_slots`.
  iterator erase(const_iterator at) {
    const std::size_t position = position_of(at.slot());
    compact();
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(position));
    ++generation_;
    return {this, position};
  }
  void reserve(std::size_t n) {
    items_.reserve(n);
    if (marks_) {
      marks_->dead.reserve(n);
      marks_->tree.reserve(n);
    }
  }
  void clear() noexcept {
    items_.clear();
    marks_.reset();
    ++generation_;
  }

  // Slots: live and dead records as they are stored.
  std::size_t slots() const noexcept { return items_.size(); }
  bool alive(std::size_t slot) const noexcept { return !marks_ || marks_->dead[slot] == 0; }
  T& slot(std::size_t at) noexcept { return items_[at]; }
  const T& slot(std::size_t at) const noexcept { return items_[at]; }
  std::uint64_t generation() const noexcept { return generation_; }
  std::size_t dead() const noexcept { return marks_ ? marks_->count : 0; }
  // The position among the live records of a live slot (or of the end).
  std::size_t position_of(std::size_t slot) const noexcept {
    return marks_ ? slot - dead_before(slot) : slot;
  }
  // The slot of the record at a position among the live ones.
  std::size_t slot_of(std::size_t position) const noexcept {
    if (!marks_) return position;
    const std::vector<std::uint32_t>& tree = marks_->tree;
    std::size_t at = 0;
    std::size_t left = position;
    for (std::size_t step = std::bit_floor(tree.size()); step > 0; step >>= 1) {
      if (at + step > tree.size()) continue;
      const std::size_t alive_here = step - tree[at + step - 1];
      if (alive_here <= left) {
        at += step;
        left -= alive_here;
      }
    }
    return at;
  }

  // Takes the live records at the given slots out, each left as a dead slot holding a default
  // record; slots already dead are passed over. When the dead then outnumber the live, the list is
  // compacted (a new generation). Whether it was. The first removal since the list was made or
  // compacted makes the marks: one pass over the slots, paid once for every removal up to the
  // next compaction.
  bool erase_slots(const std::vector<std::size_t>& slots) {
    for (const std::size_t s : slots) {
      if (s >= items_.size() || !alive(s)) continue;
      if (!marks_) {
        marks_ = std::make_unique<Marks>();
        marks_->dead.assign(items_.size(), 0);
        marks_->tree.assign(items_.size(), 0);
      }
      Marks& m = *marks_;
      items_[s] = T{};
      m.dead[s] = 1;
      for (std::size_t i = s + 1; i <= m.tree.size(); i += i & (~i + 1)) ++m.tree[i - 1];
      ++m.count;
    }
    if (dead() * 2 <= items_.size()) return false;
    compact();
    return true;
  }
  // Moves the live records together, dropping the dead slots (a new generation when any).
  void compact() {
    if (!marks_) return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (marks_->dead[i] != 0) continue;
      if (kept != i) items_[kept] = std::move(items_[i]);
      ++kept;
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(kept), items_.end());
    marks_.reset();
    ++generation_;
  }

  // Equal when the live records are equal, in order.
  friend bool operator==(const RecordList& a, const RecordList& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::size_t dead_before(std::size_t slot) const noexcept {
    std::size_t sum = 0;
    for (std::size_t i = slot; i > 0; i &= i - 1) sum += marks_->tree[i - 1];
    return sum;
  }
  std::size_t live_from(std::size_t slot) const noexcept {
    if (marks_)
      while (slot < items_.size() && marks_->dead[slot] != 0) ++slot;
    return slot;
  }
  // The live slot before `slot`; as a vector's iterator, not called on the first.
  std::size_t live_before(std::size_t slot) const noexcept {
    --slot;
    if (marks_)
      while (slot > 0 && marks_->dead[slot] != 0) --slot;
    return slot;
  }
  void check(std::size_t position) const {
    if (position >= size()) throw std::out_of_range("RecordList::at");
  }
  // The marks of a new slot: alive, and the tree's entry for it, which sums the slots
  // (i - lowbit(i), i], the last of which (the new one) is alive.
  void add_mark() {
    marks_->dead.push_back(0);
    const std::size_t i = marks_->tree.size() + 1;
    const std::size_t low = i & (~i + 1);
    const std::size_t entry = dead_before(i - 1) - dead_before(i - low);
    marks_->tree.push_back(static_cast<std::uint32_t>(entry));
  }

  // The marks of the dead slots, kept while any slot is dead.
  struct Marks {
    std::vector<std::uint8_t> dead;   // per slot: 1 once taken out
    std::vector<std::uint32_t> tree;  // Fenwick tree (1-based) of the dead slots
    std::size_t count = 0;            // dead slots
  };

  std::vector<T> items_;
  std::unique_ptr<Marks> marks_;  // none while no slot is dead
  std::uint64_t generation_ = 0;
};

}  // namespace memory_domain

namespace orvex_json {

template <class T>
struct Codec<memory_domain::RecordList<T>> {
  static std::string_view expecting() { return Codec<std::vector<T>>::expecting(); }
  static bool decode(Value&& v, memory_domain::RecordList<T>& out, Failure& f) {
    std::vector<T> items;
    if (!Codec<std::vector<T>>::decode(std::move(v), items, f)) return false;
    out = std::move(items);
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const memory_domain::RecordList<T>& list) {
    s.begin_array();
    for (const T& item : list) Codec<T>::encode(s, item);
    s.end_array();
  }
};

}  // namespace orvex_json
