// The JavaScript runtime layer: one V8 isolate with one context, native ops grouped in extensions,
// and an event loop that settles the promises of asynchronous ops.
//
//   auto runtime = orvex_v8::Runtime::create({.max_heap_bytes = 64 << 20, .extensions = {ext}});
//   runtime.value()->op_state().put(context);
//   runtime.value()->execute_script("<wm:bootstrap>", bootstrap);
//   runtime.value()->run_event_loop();
//
// A runtime never leaves the thread that created it: every member but `handle()` must be called
// there (a call from elsewhere aborts the process). It loads no modules and has no inspector;
// scripts reach the outside only through the ops of its extensions (`globalThis.__ops`).
//
// The runtime's text of a JavaScript error, which `execute_script` and `run_event_loop` answer:
// - a termination (through the handle, from any thread or from a heap callback, or by V8 itself):
//   exactly "execution terminated" (`kTerminated`); once one was asked for, it is the answer
//   whatever else went wrong;
// - a thrown value: "Uncaught " followed by the value's `stack` when it is a non-empty string,
//   else by its string conversion (the text "a value that cannot be converted to text" when that
//   conversion throws too); when that text names no stack frame (a syntax error, a thrown
//   non-Error) and V8 knows where it happened, "\n    at <resource>:<line>:<column>" follows
//   (both counted from 1);
// - a promise rejected with no handler once the promise jobs have run (the event loop fails with
//   the first such rejection): the same text with "Uncaught (in promise) " in front instead.
// A terminated runtime stays terminated: every later `execute_script` and `run_event_loop` answers
// the termination text without running anything.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <v8-callbacks.h>
#include <v8-snapshot.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/isolate_handle.h"
#include "libs/platform/v8/op_state.h"
#include "libs/platform/v8/ops.h"

namespace orvex_v8 {

inline constexpr std::string_view kTerminated = "execution terminated";

// A V8 startup snapshot of a runtime's context just made: the ops of some extensions installed,
// their scripts and then some more scripts run. A runtime made from it (with the same ops, in the
// same order) starts with all of that done, far sooner than it would do it. The scripts run with
// no runtime behind them: an op they call throws. Immutable; any thread may use it.
class Snapshot {
 public:
  // Fails with the runtime's error text of a script that throws, or when two ops share a name.
  static std::expected<std::shared_ptr<const Snapshot>, std::string> create(std::vector<Extension> extensions,
                                                                            std::vector<ExtensionScript> scripts = {});
  ~Snapshot();
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;

  // The blob's size in bytes.
  std::size_t size() const noexcept;

 private:
  friend class Runtime;
  Snapshot() = default;

  v8::StartupData blob_{nullptr, 0};
  std::vector<std::string> op_names_;
};

struct RuntimeOptions {
  // The heap's starting and largest size in bytes; 0 leaves each to V8.
  std::size_t initial_heap_bytes = 0;
  std::size_t max_heap_bytes = 0;
  // The most memory the isolate holds outside its heap, in ArrayBuffers (SharedArrayBuffers and
  // typed arrays included) and, apart, in WebAssembly memories; 0: no bound but the process's on
  // each WebAssembly memory (`kMaxWasmMemoryBytes`).
  // - An ArrayBuffer that would take its allocator past the bound is refused: the script gets
  //   V8's RangeError "Array buffer allocation failed".
  // - WebAssembly memory, which V8 takes past the allocator, is looked at after every garbage
  //   collection (V8 collects as such memory grows, every few tens of MiB) and by
  //   `over_buffer_limit`: once the isolate holds more than the bound of it, the script is
  //   terminated. What it holds is V8's count of the isolate's external memory beyond what the
  //   allocator handed out.
  std::size_t max_buffer_bytes = 0;
  // Installed in order: every op on `__ops`, then every extension's scripts, in order.
  std::vector<Extension> extensions;
  // Where the tasks of asynchronous ops run: this engine, else the process's (`Engine::global()`).
  orvex_engine::Engine* engine = nullptr;
  // Made from this snapshot, whose context already holds the extensions' ops and their scripts'
  // work (which are then not run again); it must have been made with the same ops.
  std::shared_ptr<const Snapshot> snapshot = nullptr;
};

// V8's near-heap-limit callback as a function: given the current and the starting heap limit,
// it answers the new limit. V8 calls it on the isolate's thread, in the middle of an allocation; it
// must not throw.
using NearHeapLimit = std::function<std::size_t(std::size_t current_limit, std::size_t initial_limit)>;

class Runtime {
 public:
  // Makes the isolate and its context on the calling thread, installs the extensions' ops and runs
  // their scripts. Fails with a sentence when two ops share a name, when there are asynchronous
  // ops but no engine, or with the error text of an extension script that throws.
  static std::expected<std::unique_ptr<Runtime>, std::string> create(RuntimeOptions options);

  // Drops every pending op (a completion that arrives later is discarded), detaches the handle and
  // disposes of the isolate.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs `source` as a classic script under the resource name `name`. Promise jobs it queues wait
  // for the event loop.
  std::expected<void, std::string> execute_script(std::string_view name, std::string_view source);

  // Drives the runtime until nothing is pending: runs the promise jobs, the tasks V8 posts for the
  // isolate, and settles each asynchronous op as its task ends, waiting (the thread blocked) while
  // ops are in flight and nothing is runnable. Ends with success once no op is in flight and
  // nothing is runnable (a promise nobody will ever settle is not pending work), or with the error
  // text of a termination or of a promise rejected with no handler. Ops still in flight when it
  // fails keep going: a later loop settles them, or they are dropped with the runtime.
  std::expected<void, std::string> run_event_loop();

  OpState& op_state();

  // The thread-safe handle on the isolate (any thread). A termination through it stops running
  // JavaScript and also wakes an event loop that waits for ops, which then ends terminated. The
  // event loop tells it of every turn it finishes and of every wait for work; it counts the
  // isolate's ArrayBuffer bytes through the runtime's allocator.
  const std::shared_ptr<IsolateHandle>& handle() const noexcept { return handle_; }

  // Adds a near-heap-limit callback (V8's AddNearHeapLimitCallback); the runtime keeps it alive.
  void add_near_heap_limit_callback(NearHeapLimit callback);
  // Sets the isolate's handler of fatal out-of-memory (V8's SetOOMErrorHandler).
  void set_oom_handler(v8::OOMErrorCallback handler);

  // Whether the isolate holds, or held after a garbage collection, more WebAssembly memory than
  // `max_buffer_bytes` (never, without a bound); a script stopped for it ended terminated.
  bool over_buffer_limit();

  struct Impl;

 private:
  explicit Runtime(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<IsolateHandle> handle_;
};

}  // namespace orvex_v8
