#include "libs/platform/v8/isolate_handle.h"

#include <v8.h>

#include "libs/platform/v8/buffers.h"

namespace orvex_v8 {

bool IsolateHandle::terminate() {
  const std::scoped_lock hold(lock_);
  if (isolate_ == nullptr) return false;
  isolate_->TerminateExecution();
  if (on_terminate_) on_terminate_();
  return true;
}

bool IsolateHandle::stuck_since(std::uint64_t before) const {
  const std::uint64_t loop = loop_.load(std::memory_order_acquire);
  if ((loop & kWaiting) != 0 || (loop >> 1) > before) return false;
  return alive();
}

std::size_t IsolateHandle::buffer_bytes() const {
  const std::scoped_lock hold(lock_);
  return buffers_ ? buffers_->used() : 0;
}

}  // namespace orvex_v8
