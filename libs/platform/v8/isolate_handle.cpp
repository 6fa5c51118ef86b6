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
  // The wait flag first: a loop that finished a turn and then began to wait is seen either way
  // as one that got on.
  if (waiting_.load(std::memory_order_acquire)) return false;
  if (turns() != before) return false;
  return alive();
}

std::size_t IsolateHandle::buffer_bytes() const {
  const std::scoped_lock hold(lock_);
  return buffers_ ? buffers_->used() : 0;
}

}  // namespace orvex_v8
