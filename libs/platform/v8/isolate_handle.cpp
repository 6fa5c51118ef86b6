#include "libs/platform/v8/isolate_handle.h"

#include <v8.h>

namespace orvex_v8 {

bool IsolateHandle::terminate() {
  const std::scoped_lock hold(lock_);
  if (isolate_ == nullptr) return false;
  isolate_->TerminateExecution();
  if (on_terminate_) on_terminate_();
  return true;
}

}  // namespace orvex_v8
