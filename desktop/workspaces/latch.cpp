#include "desktop/workspaces/latch.h"

namespace orvex_workspaces::latch {

void Latch::open() {
  {
    std::lock_guard lock(mu_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Latch::is_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

bool Latch::wait_for(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(mu_);
  return opened_.wait_for(lock, timeout, [this] { return open_; });
}

}  // namespace orvex_workspaces::latch
