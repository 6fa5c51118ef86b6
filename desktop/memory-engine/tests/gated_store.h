// A memory store whose ledger appends wait while its gate is closed and fail while `refuse` is
// set; everything else goes to the real store.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "libs/ai/memory-service/tests/forwarding_store.h"
#include "libs/ai/memory-storage/error.h"

namespace orvex_testing {

class GatedStore final : public memory_service::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  std::atomic<bool> refuse{false};
  Result<void> append_node(const memory_storage::Node& node) override {
    std::unique_lock lock(mu_);
    open_.wait(lock, [&] { return !closed_; });
    lock.unlock();
    if (refuse) return std::unexpected(memory_storage::StorageError::not_found("the ledger"));
    return real_->append_node(node);
  }
  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      closed_ = false;
    }
    open_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable open_;
  bool closed_ = false;
};

}  // namespace orvex_testing
