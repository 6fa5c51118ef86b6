// The heap of a script's isolate: a guard that turns a heap about to run out into a clean stop
// of the script, and the handler of V8's fatal out-of-memory, which leaves a pending crash record
// behind before the process ends.
//
// The isolate starts with a 64 MiB heap. When V8 reports that the heap is near its limit, the
// guard terminates the script (once) and lets V8 double the limit, up to sixteen times the
// starting one, so that the termination can finish unwinding instead of failing for lack of
// memory. The run then answers "out_of_memory".
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/codemode/bounds.h"
#include "libs/platform/v8/isolate_handle.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_codemode_host::codemode::heap {

class HeapGuard;

// A runtime made within its bounds, with its heap guard, which outlives it.
struct Bounded {
  std::shared_ptr<HeapGuard> guard;
  std::unique_ptr<orvex_v8::Runtime> runtime;

  // Whether the script was stopped for memory: the heap guard fired, or the isolate held more
  // WebAssembly memory than its bound.
  bool out_of_memory() const;
};

// How every script isolate is made: the runtime of `options` with the heap (starting at V8's own
// size) and buffer bounds of `bounds` over whatever `options` says of them, its heap guard
// installed and V8's fatal out-of-memory announced (`announce_out_of_memory`). Fails as
// `Runtime::create` does.
std::expected<Bounded, std::string> make_bounded(orvex_v8::RuntimeOptions options, Bounds bounds = {});

// One per isolate, kept alive by the runtime as long as the isolate lives.
class HeapGuard {
 public:
  explicit HeapGuard(std::shared_ptr<orvex_v8::IsolateHandle> handle) : handle_(std::move(handle)) {}

  // Registers a new guard as the near-heap-limit callback of the runtime's isolate.
  static std::shared_ptr<HeapGuard> install(orvex_v8::Runtime& runtime);

  // Whether V8 has reported the heap near its limit.
  bool hit() const noexcept { return hit_.load(); }

 private:
  friend std::size_t near_limit(HeapGuard& guard, std::size_t current_limit, std::size_t initial_limit);

  std::shared_ptr<orvex_v8::IsolateHandle> handle_;
  std::atomic<bool> hit_{false};
};

// V8's near-heap-limit callback: the first call terminates the script; every call answers the new
// limit, twice the current one while it is below sixteen times the starting one (saturating),
// else the current one.
std::size_t near_limit(HeapGuard& guard, std::size_t current_limit, std::size_t initial_limit);

// "V8 ran out of memory (its heap limit|process memory) on thread '<name>' at <location>:
// <detail>", the thread's name "unnamed" when it has none; V8's texts read leniently as UTF-8.
std::string fatal_oom_message(const char* location, bool is_heap_oom, std::string_view detail);

// V8's fatal out-of-memory handler: hands `fatal_oom_message` (V8 10.2 gives no detail) to the
// crash reporter as a pending crash record. The process does not survive it.
void on_fatal_oom(const char* location, bool is_heap_oom);

// Installs `on_fatal_oom` as the fatal out-of-memory handler of the runtime's isolate; package
// isolates call it for theirs too.
void announce_out_of_memory(orvex_v8::Runtime& runtime);

}  // namespace orvex_codemode_host::codemode::heap
