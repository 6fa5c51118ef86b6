#include "libs/platform/engine/notify.h"

#include <atomic>
#include <cstddef>

namespace orvex_engine {

struct Notify::Shared {
  std::mutex mu;
  std::condition_variable notified;  // plain waiters
  // Notifications so far; raised under mu, read without it by registrations.
  std::atomic<std::uint64_t> count{0};
  std::size_t plain_waiting = 0;  // under mu
  detail::WaiterList waiting;     // under mu
};

Notify::Notify() : shared_(std::make_shared<Shared>()) {}

Notify::~Notify() = default;

Notify::Notified Notify::notified() const { return Notified(shared_, shared_->count.load()); }

void Notify::notify_all() const noexcept {
  Shared& s = *shared_;
  detail::WaiterList all;
  bool plain = false;
  {
    std::lock_guard lock(s.mu);
    s.count.fetch_add(1);
    all.take_all(s.waiting);
    plain = s.plain_waiting > 0;
  }
  if (plain) s.notified.notify_all();
  detail::wake_all(all, s.mu);
}

Notify::Notified::~Notified() {
  // Freed while listed: the task was cancelled or its engine shut down. Whoever just took it off a
  // list may still be reading it under the lock.
  if (suspended && shared_ != nullptr) {
    std::lock_guard lock(shared_->mu);
    if (detail::WaiterList* line = this->line) line->remove(*this);
  }
}

bool Notify::Notified::ready() const noexcept { return shared_->count.load() != seen_; }

void Notify::Notified::wait() {
  Shared& s = *shared_;
  std::unique_lock lock(s.mu);
  ++s.plain_waiting;
  s.notified.wait(lock, [&] { return s.count.load() != seen_; });
  --s.plain_waiting;
}

bool Notify::Notified::await_suspend(std::coroutine_handle<> awaiting) {
  Shared& s = *shared_;
  detail::TaskContext& running = detail::running_task();
  std::lock_guard lock(s.mu);
  if (s.count.load() != seen_) return false;
  this->task = &running;
  this->handle = awaiting;
  s.waiting.push_back(*this);
  return true;  // listed: the task may be running again elsewhere already
}

Task<bool> woken(Notify::Notified notified) {
  co_await notified;
  co_return true;
}

}  // namespace orvex_engine
