// A mutex that marks itself poisoned when an exception unwinds through its holder, so that the
// state it guards, left half-changed, is refused to everyone after: the one explicit poisoning of
// the stores and slots that need it.
#pragma once

#include <atomic>
#include <exception>
#include <expected>
#include <mutex>

namespace orvex_thread {

// What `hold` answers for a poisoned lock.
struct Poisoned {};

class PoisoningLock {
 public:
  class Held {
   public:
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&&) = delete;
    ~Held() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > uncaught_) owner_->poisoned_.store(true);
    }

   private:
    friend class PoisoningLock;
    explicit Held(PoisoningLock& owner) : owner_(&owner), lock_(owner.mu_), uncaught_(std::uncaught_exceptions()) {}
    PoisoningLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_;
  };

  // Waits for the lock; a poisoned lock is `Poisoned` (and is not held).
  std::expected<Held, Poisoned> hold() {
    Held held(*this);
    if (poisoned_.load()) return std::unexpected(Poisoned{});
    return held;
  }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace orvex_thread
