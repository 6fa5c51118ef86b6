// A thread-safe handle on one isolate, for stopping its JavaScript from another thread.
//
// The isolate's owner attaches it when the isolate exists and detaches it before disposing of it;
// anyone holding the handle (a watchdog, a cancellation, V8's own heap callback) may terminate the
// running script at any time, and after the detach a termination does nothing.
#pragma once

#include <mutex>

namespace v8 {
class Isolate;
}  // namespace v8

namespace orvex_v8 {

class IsolateHandle {
 public:
  IsolateHandle() = default;
  IsolateHandle(const IsolateHandle&) = delete;
  IsolateHandle& operator=(const IsolateHandle&) = delete;

  // Stops the JavaScript running in the isolate, if it still exists; answers whether it did.
  bool terminate();

  // Whether the isolate still exists.
  bool alive() const {
    const std::scoped_lock hold(lock_);
    return isolate_ != nullptr;
  }

  // The owner's side: set when the isolate is created, cleared before it is disposed of.
  void attach(v8::Isolate* isolate) {
    const std::scoped_lock hold(lock_);
    isolate_ = isolate;
  }
  void detach() { attach(nullptr); }

 private:
  mutable std::mutex lock_;
  v8::Isolate* isolate_ = nullptr;
};

}  // namespace orvex_v8
