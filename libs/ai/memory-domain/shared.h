// The one handle through which every component reaches a memory's state: a shared block holding the
// state and a reader-writer lock that prefers writers. Readers pass a short function that runs
// under the read lock and returns what they need (usually copies); only the memory ledger writes,
// through a key that only it can make. Nothing slow (model calls, file writes) runs under the lock.
//
// A read inside a read of the same state on the same thread would deadlock behind a waiting writer;
// it aborts at once instead, in every build, so the misuse shows in tests and not as a rare hang.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <type_traits>
#include <utility>

#include "libs/ai/memory-domain/state.h"
#include "libs/platform/thread/rw_lock.h"

namespace memory_domain::dag::ledger {
class Ledger;
struct WriteKeyForTests;  // defined only by tests that stand in for the ledger
}  // namespace memory_domain::dag::ledger

namespace memory_domain::shared {

// Proof that the caller is the ledger.
class WriteKey {
  WriteKey() = default;
  friend class dag::ledger::Ledger;
  friend struct dag::ledger::WriteKeyForTests;
};

class SharedState {
 public:
  explicit SharedState(state::MemoryState initial = {})
      : block_(std::make_shared<Block>(std::move(initial))) {}

  // Runs f on the state under the read lock and returns its value. f must not take this state's
  // lock again.
  template <class F>
  auto read(F&& f) const -> std::invoke_result_t<F, const state::MemoryState&> {
    Held held(block_.get());
    std::shared_lock guard(block_->lock);
    return std::forward<F>(f)(std::as_const(block_->state));
  }

  // A deep copy taken under the read lock.
  state::MemoryState snapshot() const {
    return read([](const state::MemoryState& s) { return s; });
  }

  // Runs f on the state under the exclusive lock: the ledger's fold.
  template <class F>
  auto write(WriteKey, F&& f) const -> std::invoke_result_t<F, state::MemoryState&> {
    Held held(block_.get());
    std::unique_lock guard(block_->lock);
    return std::forward<F>(f)(block_->state);
  }

  // Whether two handles share one block.
  friend bool operator==(const SharedState& a, const SharedState& b) noexcept { return a.block_ == b.block_; }

 private:
  struct Block {
    explicit Block(state::MemoryState s) : state(std::move(s)) {}
    orvex_thread::RwLock lock;
    state::MemoryState state;
  };

  // Marks the block as held by this thread for the guard's life; aborts when it already is.
  class Held {
   public:
    explicit Held(const void* block);
    ~Held();
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    const void* block_;
  };

  std::shared_ptr<Block> block_;
};

}  // namespace memory_domain::shared
