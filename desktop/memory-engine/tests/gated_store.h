// A memory store whose ledger appends wait while its gate is closed and fail as a full disk fails
// while `refuse` is set; everything else goes to the real store.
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
    if (refuse) {
      {
        std::lock_guard counted(mu_);
        ++refused_;
      }
      open_.notify_all();
      return std::unexpected(memory_storage::StorageError::io(
          "the ledger", std::make_error_code(std::errc::no_space_on_device)));
    }
    return real_->append_node(node);
  }
  // Waits until `count` appends have been refused in all.
  void wait_refused(std::size_t count) {
    std::unique_lock lock(mu_);
    open_.wait(lock, [&] { return refused_ >= count; });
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
  std::size_t refused_ = 0;
};

}  // namespace orvex_testing
