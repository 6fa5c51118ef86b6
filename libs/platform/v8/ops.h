// Native ops: the functions through which JavaScript in a runtime reaches C++.
//
// An op is a name and a body, grouped with others into a named `Extension`. The runtime installs
// every op of its extensions as a function on the global `__ops` (non-enumerable, read-only), so
// scripts call `globalThis.__ops.op_name(…)`.
//
// A synchronous op answers a `Value` or fails; the call returns the value or throws. An
// asynchronous op starts a task on the engine: its call returns a Promise at once, and when the
// task ends the runtime's event loop settles that promise on the isolate's thread (resolved with
// the value, or rejected with an `Error` of the failure's message). Both kinds receive their
// arguments as `OpArgs`, which applies the conversions JavaScript code expects of a native
// function and reaches the runtime's `OpState`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <v8-forward.h>
#include <v8-function-callback.h>
#include <v8-local-handle.h>

#include "libs/platform/engine/task.h"
#include "libs/platform/v8/op_state.h"

namespace orvex_v8 {

// JavaScript's `undefined`: what an op that has nothing to answer answers.
struct Undefined {
  bool operator==(const Undefined&) const = default;
};

// What an op answers: undefined, null, a boolean, a number or a string (UTF-8).
using Value = std::variant<Undefined, std::nullptr_t, bool, double, std::string>;

// Why an op failed.
struct OpError {
  enum class Kind : unsigned char {
    error,       // throws (or rejects with) `new Error(message)`
    type_error,  // throws (or rejects with) `new TypeError(message)`
    thrown,      // a JavaScript exception is already on its way (a conversion threw): let it go
  };

  Kind kind = Kind::error;
  std::string message;

  static OpError error(std::string message) { return {Kind::error, std::move(message)}; }
  static OpError type_error(std::string message) { return {Kind::type_error, std::move(message)}; }
  static OpError thrown() { return {Kind::thrown, {}}; }
};

using OpResult = std::expected<Value, OpError>;

// The arguments of one op call, on the isolate's thread, for the duration of the call.
class OpArgs {
 public:
  OpArgs(const v8::FunctionCallbackInfo<v8::Value>& info, OpState& state, std::string_view op_name) noexcept
      : info_(info), state_(state), op_name_(op_name) {}
  OpArgs(const OpArgs&) = delete;
  OpArgs& operator=(const OpArgs&) = delete;

  // How many arguments the script passed.
  int length() const noexcept { return info_.Length(); }

  // Argument `index` by JavaScript's string conversion (ToString, as `` `${value}` `` does; a
  // missing argument reads "undefined"). A conversion that throws (a symbol, a `toString` that
  // throws) fails with `OpError::thrown()`: return that error and the exception reaches the script.
  std::expected<std::string, OpError> to_string(int index) const;

  // Argument `index` when it is a string; any other value (or none) counts as empty text.
  std::string string_or_empty(int index) const;

  // Argument `index` when it is a number with a 32-bit integer value; otherwise fails with a
  // TypeError "expected i32".
  std::expected<std::int32_t, OpError> i32(int index) const;

  // The argument as V8 holds it (undefined when missing), for ops that convert it themselves.
  v8::Local<v8::Value> value(int index) const { return info_[index]; }
  v8::Isolate* isolate() const noexcept { return info_.GetIsolate(); }

  // The runtime's op state.
  OpState& state() const noexcept { return state_; }
  std::string_view op_name() const noexcept { return op_name_; }

 private:
  const v8::FunctionCallbackInfo<v8::Value>& info_;
  OpState& state_;
  std::string_view op_name_;
};

// A synchronous op's body.
using SyncOp = std::function<OpResult(OpArgs&)>;

// An asynchronous op's body: called on the isolate's thread, it reads its arguments and what it
// needs of the op state, then answers the task that does the work on the engine. The task must
// own everything it touches (it may outlive the call, the runtime and the isolate) and must never
// touch the op state. A failure answered here is thrown at the call instead of returning a promise.
using AsyncOp = std::function<std::expected<orvex_engine::Task<OpResult>, OpError>(OpArgs&)>;

struct Op {
  std::string name;
  std::variant<SyncOp, AsyncOp> body;
  // An asynchronous op whose task's first step never blocks and never waits on the isolate: the
  // step runs on the isolate's thread as the op is called, instead of on a worker woken for it,
  // and an answer it has at once is settled at the loop's next turn without another wake-up.
  bool first_step_here = false;
  // An asynchronous op whose task may be freed while it waits by whoever holds the task's life
  // (`orvex_engine::detail::running` → `life`, read from inside the task): the task is spawned
  // cancellable (`orvex_engine::detail::spawn_cancellable`), so its awaitables must be safe to free
  // while suspended. A task freed before it ended rejects its promise with the same text as one the
  // engine dropped.
  bool cancellable = false;

  static Op sync(std::string name, SyncOp body) { return Op{std::move(name), std::move(body)}; }
  static Op async(std::string name, AsyncOp body) { return Op{std::move(name), std::move(body)}; }
  static Op async_here(std::string name, AsyncOp body) { return Op{std::move(name), std::move(body), true}; }
};

// A classic script an extension runs in the context before anything else.
struct ExtensionScript {
  std::string name;  // the resource name its stack frames show
  std::string source;
};

// A named group of ops, with the scripts that run once they are installed.
struct Extension {
  std::string name;
  std::vector<Op> ops;
  std::vector<ExtensionScript> scripts;
};

// The text of a JavaScript string as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8_of(v8::Isolate* isolate, v8::Local<v8::String> text);

}  // namespace orvex_v8
