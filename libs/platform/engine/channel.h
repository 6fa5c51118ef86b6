#pragma once
// A bounded queue between any number of senders and receivers, each either a task or a plain
// thread.
//
// Tasks `co_await send(v)` / `co_await recv()` and are suspended while the channel is full /
// empty; plain threads use `send_blocking`, `recv_blocking` and `recv_for`; anyone may
// `try_send`. A waiting task is woken by being queued on its own engine, never run on the
// thread that made room or brought a value. Values from one sender arrive in the order sent.
// After `close()` sends are refused and receivers get what is left, then the end.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/waiter_list.h"

namespace orvex_engine {

// Why `recv_for` answered no value.
enum class RecvError {
  timeout,  // nothing arrived in time; the channel is still open
  closed,   // the channel is closed and empty
};

template <class T>
class Channel {
 public:
  class RecvAwaiter;
  class SendAwaiter;

  // A capacity of 0 is taken as 1.
  explicit Channel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  // Tasks still waiting on the channel are left waiting (until their engine frees them).
  ~Channel() {
    std::lock_guard lock(mu_);
    while (!receivers_.empty()) receivers_.pop_front();
    while (!senders_.empty()) senders_.pop_front();
  }

  // Queues `value` if there is room; false (the value dropped) when full or closed. Never waits.
  bool try_send(T value) {
    detail::Wake wake;
    {
      std::lock_guard lock(mu_);
      if (closed_ || (receivers_.empty() && count_ == capacity_)) return false;
      wake = deliver(std::move(value));
    }
    wake.post();
    return true;
  }

  // `co_await send(v)`: waits for room; false (the value dropped) when the channel is or gets
  // closed first.
  SendAwaiter send(T value) { return SendAwaiter(*this, std::move(value)); }

  // `co_await recv()`: the next value, or nullopt once the channel is closed and empty.
  RecvAwaiter recv() noexcept { return RecvAwaiter(*this); }

  // For plain threads: waits for room; false when the channel is or gets closed first.
  bool send_blocking(T value) {
    detail::Wake wake;
    {
      std::unique_lock lock(mu_);
      ++plain_senders_;
      writable_.wait(lock, [&] { return closed_ || !receivers_.empty() || count_ < capacity_; });
      --plain_senders_;
      if (closed_) return false;
      wake = deliver(std::move(value));
    }
    wake.post();
    return true;
  }

  // The next value when one is queued; never waits.
  std::optional<T> try_recv() {
    std::optional<T> value;
    detail::Wake wake;
    {
      std::lock_guard lock(mu_);
      if (count_ == 0) return std::nullopt;
      value.emplace(pop());
      wake = refill();
    }
    wake.post();
    return value;
  }

  // For plain threads: the next value, or nullopt once the channel is closed and empty.
  std::optional<T> recv_blocking() {
    std::optional<T> value;
    detail::Wake wake;
    {
      std::unique_lock lock(mu_);
      ++plain_receivers_;
      readable_.wait(lock, [&] { return count_ > 0 || closed_; });
      --plain_receivers_;
      if (count_ == 0) return std::nullopt;
      value.emplace(pop());
      wake = refill();
    }
    wake.post();
    return value;
  }

  // For plain threads: the next value, or why there is none: `timeout` when nothing came within
  // `timeout`, `closed` once the channel is closed and empty.
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    using clock = std::chrono::steady_clock;
    const clock::time_point now = clock::now();
    const bool endless = std::chrono::duration<double>(timeout) >= std::chrono::duration<double>(clock::time_point::max() - now);
    const clock::time_point deadline =
        endless ? clock::time_point::max() : now + std::chrono::ceil<clock::duration>(timeout);
    std::optional<T> value;
    detail::Wake wake;
    {
      std::unique_lock lock(mu_);
      ++plain_receivers_;
      readable_.wait_until(lock, deadline, [&] { return count_ > 0 || closed_; });
      --plain_receivers_;
      if (count_ == 0) return std::unexpected(closed_ ? RecvError::closed : RecvError::timeout);
      value.emplace(pop());
      wake = refill();
    }
    wake.post();
    return std::move(*value);
  }

  // Refuses further sends and wakes every waiter: senders get false, receivers what is left and
  // then the end.
  void close() {
    std::vector<detail::Wake> wakes;
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      while (!receivers_.empty()) wakes.push_back(detail::wake_of(receivers_.pop_front()));
      while (!senders_.empty()) {
        auto& sender = static_cast<SendAwaiter&>(senders_.pop_front());
        sender.ok_ = false;
        wakes.push_back(detail::wake_of(sender));
      }
      readable_.notify_all();
      writable_.notify_all();
    }
    for (const detail::Wake& wake : wakes) wake.post();
  }

  // How many values are queued.
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return count_;
  }

  class [[nodiscard]] RecvAwaiter : private detail::Waiter {
   public:
    explicit RecvAwaiter(Channel& channel) noexcept : channel_(channel) {}
    RecvAwaiter(const RecvAwaiter&) = delete;
    RecvAwaiter& operator=(const RecvAwaiter&) = delete;
    ~RecvAwaiter() {
      if (suspended) channel_.forget(channel_.receivers_, *this);
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) { return channel_.suspend_receiver(*this, awaiting); }
    std::optional<T> await_resume() noexcept {
      suspended = false;
      return std::move(value_);
    }

   private:
    friend class Channel;
    Channel& channel_;
    std::optional<T> value_;
  };

  class [[nodiscard]] SendAwaiter : private detail::Waiter {
   public:
    SendAwaiter(Channel& channel, T value) : channel_(channel), value_(std::move(value)) {}
    SendAwaiter(const SendAwaiter&) = delete;
    SendAwaiter& operator=(const SendAwaiter&) = delete;
    ~SendAwaiter() {
      if (suspended) channel_.forget(channel_.senders_, *this);
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> awaiting) { return channel_.suspend_sender(*this, awaiting); }
    bool await_resume() noexcept {
      suspended = false;
      return ok_;
    }

   private:
    friend class Channel;
    Channel& channel_;
    T value_;
    bool ok_ = false;
  };

 private:
  // Under mu_: hands `value` to the first waiting receiver task, or queues it. There is room or a
  // receiver (receivers wait only on an empty queue).
  detail::Wake deliver(T&& value) {
    if (!receivers_.empty()) {
      auto& receiver = static_cast<RecvAwaiter&>(receivers_.pop_front());
      receiver.value_.emplace(std::move(value));
      return detail::wake_of(receiver);
    }
    push(std::move(value));
    if (plain_receivers_ > 0) readable_.notify_one();
    return {};
  }

  // Under mu_, after taking a value: moves the first waiting sender task's value into the room
  // made, or tells a waiting plain sender.
  detail::Wake refill() {
    if (!senders_.empty()) {
      auto& sender = static_cast<SendAwaiter&>(senders_.pop_front());
      push(std::move(sender.value_));
      sender.ok_ = true;
      return detail::wake_of(sender);
    }
    if (plain_senders_ > 0) writable_.notify_one();
    return {};
  }

  bool suspend_receiver(RecvAwaiter& receiver, std::coroutine_handle<> awaiting) {
    detail::TaskContext& task = detail::running_task();
    detail::Wake wake;
    {
      std::lock_guard lock(mu_);
      if (count_ > 0) {
        receiver.value_.emplace(pop());
        wake = refill();
      } else if (!closed_) {
        receiver.task = &task;
        receiver.handle = awaiting;
        receivers_.push_back(receiver);
        return true;
      }
    }
    wake.post();
    return false;
  }

  bool suspend_sender(SendAwaiter& sender, std::coroutine_handle<> awaiting) {
    detail::TaskContext& task = detail::running_task();
    detail::Wake wake;
    {
      std::lock_guard lock(mu_);
      if (closed_) {
        sender.ok_ = false;
        return false;
      }
      if (receivers_.empty() && count_ == capacity_) {
        sender.task = &task;
        sender.handle = awaiting;
        senders_.push_back(sender);
        return true;
      }
      wake = deliver(std::move(sender.value_));
      sender.ok_ = true;
    }
    wake.post();
    return false;
  }

  // A waiting task's frame is being freed (it was cancelled, or its engine shut down).
  void forget(detail::WaiterList& line, detail::Waiter& waiter) noexcept {
    std::lock_guard lock(mu_);
    if (waiter.line != nullptr) line.remove(waiter);
  }

  // The queue: a ring grown on demand up to the capacity.
  void push(T&& value) {
    if (count_ == ring_.size()) grow();
    std::size_t slot = head_ + count_;
    if (slot >= ring_.size()) slot -= ring_.size();
    ring_[slot].emplace(std::move(value));
    ++count_;
  }
  T pop() {
    std::optional<T>& slot = ring_[head_];
    T value = std::move(*slot);
    slot.reset();
    if (++head_ == ring_.size()) head_ = 0;
    --count_;
    return value;
  }
  void grow() {
    const std::size_t size = ring_.size();
    std::size_t next = size < 8 ? 8 : size * 2;
    if (next > capacity_ || next < size) next = capacity_;
    std::vector<std::optional<T>> grown(next);
    for (std::size_t i = 0; i < count_; ++i) {
      std::size_t from = head_ + i;
      if (from >= size) from -= size;
      grown[i] = std::move(ring_[from]);
    }
    ring_ = std::move(grown);
    head_ = 0;
  }

  const std::size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable readable_;  // plain receivers
  std::condition_variable writable_;  // plain senders
  std::size_t plain_receivers_ = 0;
  std::size_t plain_senders_ = 0;
  detail::WaiterList receivers_;  // receiver tasks; only while the queue is empty
  detail::WaiterList senders_;    // sender tasks; only while the queue is full
  std::vector<std::optional<T>> ring_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  bool closed_ = false;
};

}  // namespace orvex_engine
