// A thread-safe handle on one isolate, for stopping its JavaScript from another thread and for
// seeing from there how it gets on.
//
// The isolate's owner attaches it when the isolate exists and detaches it before disposing of it;
// anyone holding the handle (a watchdog, a cancellation, V8's own heap callback) may terminate the
// running script at any time, and after the detach a termination does nothing.
//
// The runtime also tells the handle how far its event loop has got: each turn it finishes, and
// whether it is waiting for work. A watchdog tells from that an isolate that waits for its ops, or
// keeps getting through turns, from one stuck in its script (`stuck_since`).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace v8 {
class Isolate;
}  // namespace v8

namespace orvex_v8 {

class BufferAllocator;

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

  // The turns of its event loop the isolate has finished; any thread.
  std::uint64_t turns() const noexcept { return loop_.load(std::memory_order_acquire) >> 1; }
  // What a request sent now is measured from: the turns finished, and the turn under way if the
  // loop is busy. That turn may have begun before the request (finishing the one before it) and
  // ends without having taken it, so it is no sign that the isolate got on.
  std::uint64_t mark() const noexcept {
    const std::uint64_t loop = loop_.load(std::memory_order_acquire);
    return (loop >> 1) + ((loop & kWaiting) != 0 ? 0 : 1);
  }
  // Whether the isolate, still there, is busy (not waiting for work) and has finished no turn of
  // its event loop after those `turns` or `mark` counted in `before`: its script has kept the
  // thread all along.
  bool stuck_since(std::uint64_t before) const;

  // The bytes its ArrayBuffers hold now, as its allocator counts them (0 before an allocator is
  // attached); any thread, also after the isolate is gone.
  std::size_t buffer_bytes() const;

  // The owner's side: set when the isolate is created, cleared before it is disposed of.
  // `on_terminate` lets the owner hear of a termination that finds no JavaScript running (an
  // event loop blocked waiting for an op, say); it is called under the handle's lock, from the
  // terminating thread, and must neither block nor call back into the handle.
  void attach(v8::Isolate* isolate, std::function<void()> on_terminate = {},
              std::shared_ptr<const BufferAllocator> buffers = nullptr) {
    const std::scoped_lock hold(lock_);
    isolate_ = isolate;
    on_terminate_ = std::move(on_terminate);
    if (buffers) buffers_ = std::move(buffers);
  }
  void detach() { attach(nullptr); }

  // The runtime's side, on the isolate's thread: a turn of the event loop finished; the loop
  // begins or ends a wait for work.
  void finished_turn() noexcept { loop_.fetch_add(2, std::memory_order_release); }
  void set_waiting(bool waiting) noexcept {
    if (waiting) {
      loop_.fetch_or(kWaiting, std::memory_order_release);
    } else {
      loop_.fetch_and(~kWaiting, std::memory_order_release);
    }
  }

 private:
  mutable std::mutex lock_;
  v8::Isolate* isolate_ = nullptr;
  std::function<void()> on_terminate_;
  std::shared_ptr<const BufferAllocator> buffers_;
  // The finished turns times two, plus `kWaiting` while the loop waits for work: one word, so that
  // a reader sees the count and the wait of one moment.
  static constexpr std::uint64_t kWaiting = 1;
  std::atomic<std::uint64_t> loop_{0};
};

}  // namespace orvex_v8
