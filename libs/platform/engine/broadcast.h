#pragma once
// A broadcast channel: every receiver gets its own copy of every value sent after it subscribed.
//
// The channel holds a ring of `capacity` slots, allocated at construction. `send` never waits and
// never fails because of slow receivers: the new value takes the slot of the oldest one. A
// receiver that has fallen more than `capacity` values behind is told once, on its next receive,
// how many it missed (`lagged`), and then continues with the oldest value still held. A value
// sent while nobody is subscribed is dropped.
//
// Tasks `co_await receiver.recv()`; a waiting task is woken by being queued on its own engine,
// never run on the sending thread. Plain threads use `recv_blocking`; anyone may `try_recv`.
// `send` may be called from many threads at once; values from one sender arrive in the order
// sent. A receiver is used by one task or thread at a time. Once the `Broadcast` is destroyed,
// receivers get what is left and then `closed`.
//
// A waiting `recv` may be freed (cancelling is freeing: its task lost a `Race` or was cancelled,
// or its engine shut down): it takes itself off the waiting line under the channel's lock, also
// while a send on another thread is picking it to wake, and a wake-up already picked for it is
// dropped (see `TaskLife` in engine.h); nothing is read, so the receiver is left as it was. To
// stop a wait, race it. The receiver must outlive a waiting `recv` of it and stay where it is
// meanwhile: a receiver held in the waiting frame (a local or a parameter, as a race's child holds
// its own) does, since a frame's pending awaiter goes before its locals and parameters.
//
// Each slot keeps the number of receivers that still have to read its value; the last of them
// takes the value out instead of copying it, and a receiver that goes away gives up its share of
// the values it has not read.
#include <array>
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/waiter_list.h"

namespace orvex_engine {

// Why a receive of a broadcast channel answered no value.
struct BroadcastError {
  enum class Kind : unsigned char {
    lagged,  // values were overwritten before this receiver read them; `missed` says how many
    closed,  // the channel is gone and everything sent has been read
    empty,   // (try_recv only) nothing new yet
  };
  Kind kind = Kind::empty;
  std::uint64_t missed = 0;

  static constexpr BroadcastError lagged(std::uint64_t n) noexcept { return {Kind::lagged, n}; }
  static constexpr BroadcastError closed() noexcept { return {Kind::closed, 0}; }
  static constexpr BroadcastError empty() noexcept { return {Kind::empty, 0}; }
  friend bool operator==(const BroadcastError&, const BroadcastError&) = default;
};

template <class T>
class Broadcast {
  static_assert(std::is_nothrow_move_constructible_v<T>, "a value is moved into its slot under the slot's lock");

  struct Slot;
  struct Shared;

 public:
  using Result = std::expected<T, BroadcastError>;
  class Receiver;
  class RecvAwaiter;

  // A capacity of 0 is taken as 1.
  explicit Broadcast(std::size_t capacity) : shared_(std::make_shared<Shared>(capacity == 0 ? 1 : capacity)) {}
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;
  // Closes the channel: receivers read what is left, then get `closed`.
  ~Broadcast() { shared_->close(); }

  // Sends `value` to every current receiver; answers how many there are (0: the value is dropped).
  // Never waits for a receiver.
  std::size_t send(T value) {
    if (receiver_count() == 0) return 0;  // without taking the lock
    return shared_->send(std::move(value));
  }

  // A receiver of the values sent from now on.
  Receiver subscribe() { return Receiver(shared_); }

  // How many receivers exist right now.
  std::size_t receiver_count() const noexcept { return shared_->receivers.load(std::memory_order_relaxed); }
  std::size_t capacity() const noexcept { return shared_->capacity; }

  class Receiver {
   public:
    Receiver(Receiver&& other) noexcept : shared_(std::move(other.shared_)), next_(other.next_) {}
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
        next_ = other.next_;
      }
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // `co_await recv()`: the next value, `lagged` once after falling behind, `closed` at the end.
    RecvAwaiter recv() noexcept { return RecvAwaiter(*this); }

    // The next value if there is one, else `empty` (or `lagged` / `closed`). Never waits.
    Result try_recv() { return *poll(nullptr, {}, false); }

    // For plain threads: as `recv`, waiting on the calling thread.
    Result recv_blocking() { return *poll(nullptr, {}, true); }

   private:
    friend class Broadcast;
    friend class RecvAwaiter;

    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
      std::lock_guard lock(shared_->mu);
      next_ = shared_->tail;
      shared_->receivers.fetch_add(1, std::memory_order_relaxed);
    }

    // Reads the value at `next_`. When there is none yet: with `block`, waits for it; with a
    // waiter, registers it and answers none; else answers `empty`. The value itself is taken under
    // its slot's lock only, so that senders are not held up while it is copied.
    std::optional<Result> poll(detail::Waiter* waiter, std::coroutine_handle<> handle, bool block) {
      Shared& s = *shared_;
      detail::TaskContext* task = waiter != nullptr ? &detail::running_task() : nullptr;
      for (;;) {
        Slot& slot = s.slot(next_);
        {
          std::lock_guard slot_lock(slot.mu);
          if (slot.pos == next_) return take(slot);
        }
        std::unique_lock lock(s.mu);
        if (block && s.tail == next_ && !s.closed) {
          ++s.plain_waiting;
          s.readable.wait(lock, [&] { return s.tail != next_ || s.closed; });
          --s.plain_waiting;
        }
        if (s.tail == next_) {
          if (s.closed) return Result(std::unexpect, BroadcastError::closed());
          if (waiter == nullptr) return Result(std::unexpect, BroadcastError::empty());
          waiter->task = task;
          waiter->handle = handle;
          s.waiting.push_back(*waiter);
          return std::nullopt;
        }
        if (s.tail - next_ > s.capacity) {
          const std::uint64_t oldest = s.tail - s.capacity;
          const std::uint64_t missed = oldest - next_;
          next_ = oldest;
          return Result(std::unexpect, BroadcastError::lagged(missed));
        }
        // The value is in its slot now (unless overwritten again before we get there: then the
        // next round finds the lag).
      }
    }

    // Under the slot's lock, the slot holding `next_`: its value, copied, or taken out by the last
    // receiver to read it.
    std::optional<Result> take(Slot& slot) {
      std::optional<Result> got;
      if (slot.rem <= 1) {
        got.emplace(std::in_place, std::move(*slot.value));
        slot.value.reset();
        slot.rem = 0;
      } else {
        got.emplace(std::in_place, *slot.value);
        --slot.rem;
      }
      ++next_;
      return got;
    }

    // A waiting task's frame is being freed (it was cancelled, or its engine shut down).
    void forget(detail::Waiter& waiter) noexcept {
      std::lock_guard lock(shared_->mu);
      if (detail::WaiterList* line = waiter.line) line->remove(waiter);
    }

    // Unsubscribes, giving up this receiver's share of the values it has not read. Values sent
    // after the count goes down do not count it; the ones before are found by their position.
    void release() noexcept {
      std::shared_ptr<Shared> shared = std::move(shared_);
      if (shared == nullptr) return;
      Shared& s = *shared;
      std::uint64_t from = next_;
      std::uint64_t to = 0;
      {
        std::lock_guard lock(s.mu);
        to = s.tail;
        s.receivers.fetch_sub(1, std::memory_order_relaxed);
      }
      if (to - from > s.capacity) from = to - s.capacity;
      for (std::uint64_t pos = from; pos < to; ++pos) {
        Slot& slot = s.slot(pos);
        std::lock_guard slot_lock(slot.mu);
        if (slot.pos == pos && slot.rem > 0 && --slot.rem == 0) slot.value.reset();
      }
    }

    std::shared_ptr<Shared> shared_;
    std::uint64_t next_ = 0;  // the position of the next value to read
  };

  class [[nodiscard]] RecvAwaiter : private detail::Waiter {
   public:
    explicit RecvAwaiter(Receiver& receiver) noexcept : receiver_(receiver) {}
    RecvAwaiter(const RecvAwaiter&) = delete;
    RecvAwaiter& operator=(const RecvAwaiter&) = delete;
    ~RecvAwaiter() {
      if (suspended) receiver_.forget(*this);
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) {
      std::optional<Result> got = receiver_.poll(this, awaiting, false);
      if (!got) return true;  // listed: the task may be running again elsewhere, this awaiter untouched
      result_ = std::move(got);
      return false;
    }
    // Woken only once something was sent or the channel closed, so this never answers `empty`.
    Result await_resume() {
      suspended = false;
      if (!result_) result_ = receiver_.poll(nullptr, {}, false);
      return std::move(*result_);
    }

   private:
    Receiver& receiver_;
    std::optional<Result> result_;
  };

 private:
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  static constexpr std::size_t kWakeBatch = 16;

  struct Slot {
    std::mutex mu;
    std::uint64_t pos = kNever;  // the position of the value held
    std::size_t rem = 0;         // receivers that still have to read it
    std::optional<T> value;
  };

  struct Shared {
    explicit Shared(std::size_t cap) : capacity(cap), slots(std::make_unique<Slot[]>(cap)) {}

    Slot& slot(std::uint64_t pos) noexcept { return slots[static_cast<std::size_t>(pos % capacity)]; }

    std::size_t send(T&& value) {
      std::optional<T> old;  // the overwritten value, freed after the locks
      std::array<detail::Wake, kWakeBatch> wakes;
      std::size_t woken = 0;
      detail::WaiterList rest;
      bool plain = false;
      bool more = false;
      std::size_t count = 0;
      {
        std::lock_guard lock(mu);
        count = receivers.load(std::memory_order_relaxed);
        if (count == 0) return 0;
        const std::uint64_t pos = tail;
        Slot& target = slot(pos);
        {
          std::lock_guard slot_lock(target.mu);
          if (target.value) old.emplace(std::move(*target.value));
          target.value.emplace(std::move(value));
          target.pos = pos;
          target.rem = count;
        }
        tail = pos + 1;
        while (woken < kWakeBatch && !waiting.empty()) wakes[woken++] = detail::wake_of(waiting.pop_front());
        more = !waiting.empty();
        rest.take_all(waiting);
        plain = plain_waiting > 0;
      }
      if (plain) readable.notify_all();
      for (std::size_t i = 0; i < woken; ++i) wakes[i].post();
      if (more) detail::wake_all(rest, mu);
      return count;
    }

    void close() {
      detail::WaiterList all;
      {
        std::lock_guard lock(mu);
        closed = true;
        all.take_all(waiting);
      }
      readable.notify_all();
      detail::wake_all(all, mu);
    }

    const std::size_t capacity;
    const std::unique_ptr<Slot[]> slots;
    std::mutex mu;  // the tail, the receivers' count and the waiting lines; taken before a slot's
    std::condition_variable readable;  // plain receivers
    std::uint64_t tail = 0;            // the position of the next value sent
    std::atomic<std::size_t> receivers{0};  // changed under mu
    std::size_t plain_waiting = 0;
    bool closed = false;
    detail::WaiterList waiting;  // receiver tasks with nothing to read
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace orvex_engine
