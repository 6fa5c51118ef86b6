// A thread-safe handle on one isolate, for stopping its JavaScript from another thread.
//
// The isolate's owner attaches it when the isolate exists and detaches it before disposing of it;
// anyone holding the handle (a watchdog, a cancellation, V8's own heap callback) may terminate the
// running script at any time, and after the detach a termination does nothing.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace v8 {
class Isolate;
}  // namespace v8

namespace orvex_v8 {

class IsolateHandle {
 public:
  IsolateHandle() = default;
  IsolateHandle(const IsolateHandle&) = delete;
  IsolateHandle& operator=(const IsolateHandle&) = delete;

  // Stops the JavaScript running in the isolate, if it still exists, and then calls the owner's
  // `on_terminate` (if it gave one); answers whether it did.
  bool terminate();

  // Whether the isolate still exists.
  bool alive() const {
    const std::scoped_lock hold(lock_);
    return isolate_ != nullptr;
  }

  // The owner's side: set when the isolate is created, cleared before it is disposed of.
  // `on_terminate` lets the owner hear of a termination that finds no JavaScript running (an
  // event loop blocked waiting for an op, say); it is called under the handle's lock, from the
  // terminating thread, and must neither block nor call back into the handle.
  void attach(v8::Isolate* isolate, std::function<void()> on_terminate = {}) {
    const std::scoped_lock hold(lock_);
    isolate_ = isolate;
    on_terminate_ = std::move(on_terminate);
  }
  void detach() { attach(nullptr); }

 private:
  mutable std::mutex lock_;
  v8::Isolate* isolate_ = nullptr;
  std::function<void()> on_terminate_;
};

}  // namespace orvex_v8
