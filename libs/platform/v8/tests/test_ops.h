// The ops the runtime's tests give their scripts, and what lets a test watch and steer them from
// another thread.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/engine/channel.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/v8/ops.h"
#include "libs/platform/v8/runtime.h"

namespace orvex_v8::testing {

// What scripts report through `__ops.record(text)`, readable from any thread. Kept in the op
// state, so that `record` also shows an op finding its state by type.
class Recorded {
 public:
  void add(std::string line) {
    const std::scoped_lock hold(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> lines() const {
    const std::scoped_lock hold(mu_);
    return lines_;
  }
  std::size_t size() const {
    const std::scoped_lock hold(mu_);
    return lines_.size();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Gates that `__ops.wait(key)` waits at until the test opens them with a text (which the op
// answers) from any thread.
class Gates {
 public:
  std::shared_ptr<orvex_engine::Channel<std::string>> gate(const std::string& key) {
    const std::scoped_lock hold(mu_);
    auto& found = gates_[key];
    if (found == nullptr) found = std::make_shared<orvex_engine::Channel<std::string>>(1);
    return found;
  }
  void open(const std::string& key, std::string answer) { gate(key)->send_blocking(std::move(answer)); }

  std::atomic<int> waiting{0};  // `wait` calls made so far
  std::atomic<int> ended{0};    // their tasks that ended, with their frames gone

  // The life of the task of the last `wait_cancellable` call, once it runs (null before).
  std::shared_ptr<orvex_engine::detail::TaskLife> life() const {
    const std::scoped_lock hold(mu_);
    return life_;
  }
  void keep(std::shared_ptr<orvex_engine::detail::TaskLife> life) {
    const std::scoped_lock hold(mu_);
    life_ = std::move(life);
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<orvex_engine::Channel<std::string>>> gates_;
  std::shared_ptr<orvex_engine::detail::TaskLife> life_;
};

// Raised by the task of `wait` when its frame goes: after its answer has been handed over, or
// when the engine frees it unfinished.
struct CountEnd {
  explicit CountEnd(std::shared_ptr<Gates> gates) : gates(std::move(gates)) {}
  CountEnd(CountEnd&& other) noexcept = default;
  ~CountEnd() {
    if (gates != nullptr) ++gates->ended;
  }
  std::shared_ptr<Gates> gates;
};

inline orvex_engine::Task<OpResult> wait_at(std::shared_ptr<orvex_engine::Channel<std::string>> gate, CountEnd) {
  std::optional<std::string> answer = co_await gate->recv();
  if (!answer) co_return std::unexpected(OpError::error("the gate closed"));
  co_return Value(std::move(*answer));
}

// As `wait_at`, first handing its task's life to the gates (a cancellable op's).
inline orvex_engine::Task<OpResult> wait_cancellable_at(std::shared_ptr<Gates> gates,
                                                        std::shared_ptr<orvex_engine::Channel<std::string>> gate) {
  gates->keep(orvex_engine::detail::running->life);
  co_return co_await wait_at(std::move(gate), CountEnd(gates));
}

inline orvex_engine::Task<OpResult> answer_later(OpResult result) { co_return result; }

inline orvex_engine::Task<OpResult> throw_later() {
  throw std::runtime_error("the task broke");
  co_return Value(Undefined{});
}

// The test extension "test":
//   record(x)            appends String(x) to the `Recorded` in the op state
//   text(x)              String(x) by JavaScript's conversion
//   text_or_empty(x)     x when it is a string, else ""
//   i32(x)               x when it is a 32-bit integer, else a TypeError "expected i32"
//   answer(kind)         one value of each kind: "undefined", "null", "true", "number", "string"
//   fail(kind)           an Error ("error"), a TypeError ("type") or a C++ exception ("exception")
//   echo(x)              async: resolves with String(x)
//   echo_i32(x)          async: resolves with x, a TypeError at the call when x is not an i32
//   reject(kind)         async: rejects with an Error ("error") or a TypeError ("type"), or its
//                        task throws ("exception")
//   wait(key)            async: resolves with the text the test opens gate `key` with
//   wait_cancellable(key) as `wait`, its task spawned cancellable, its life kept by the gates
inline Extension test_extension(std::shared_ptr<Gates> gates = std::make_shared<Gates>()) {
  Extension extension{.name = "test", .ops = {}, .scripts = {}};
  extension.ops.push_back(Op::sync("record", [](OpArgs& args) -> OpResult {
    std::expected<std::string, OpError> text = args.to_string(0);
    if (!text) return std::unexpected(text.error());
    args.state().get<Recorded>()->add(std::move(*text));
    return Undefined{};
  }));
  extension.ops.push_back(Op::sync("text", [](OpArgs& args) -> OpResult {
    std::expected<std::string, OpError> text = args.to_string(0);
    if (!text) return std::unexpected(text.error());
    return std::move(*text);
  }));
  extension.ops.push_back(Op::sync("text_or_empty", [](OpArgs& args) -> OpResult { return args.string_or_empty(0); }));
  extension.ops.push_back(Op::sync("i32", [](OpArgs& args) -> OpResult {
    std::expected<std::int32_t, OpError> n = args.i32(0);
    if (!n) return std::unexpected(n.error());
    return static_cast<double>(*n);
  }));
  extension.ops.push_back(Op::sync("answer", [](OpArgs& args) -> OpResult {
    const std::string kind = args.string_or_empty(0);
    if (kind == "null") return nullptr;
    if (kind == "true") return true;
    if (kind == "number") return -2.5;
    if (kind == "string") return std::string("é\0x", 4);
    return Undefined{};
  }));
  extension.ops.push_back(Op::sync("fail", [](OpArgs& args) -> OpResult {
    const std::string kind = args.string_or_empty(0);
    if (kind == "exception") throw std::runtime_error("the body broke");
    if (kind == "type") return std::unexpected(OpError::type_error("wrong type"));
    return std::unexpected(OpError::error("it failed"));
  }));
  extension.ops.push_back(Op::async("echo", [](OpArgs& args) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
    std::expected<std::string, OpError> text = args.to_string(0);
    if (!text) return std::unexpected(text.error());
    return answer_later(Value(std::move(*text)));
  }));
  extension.ops.push_back(
      Op::async("echo_i32", [](OpArgs& args) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
        std::expected<std::int32_t, OpError> n = args.i32(0);
        if (!n) return std::unexpected(n.error());
        return answer_later(Value(static_cast<double>(*n)));
      }));
  extension.ops.push_back(Op::async("reject", [](OpArgs& args) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
    const std::string kind = args.string_or_empty(0);
    if (kind == "exception") return throw_later();
    if (kind == "type") return answer_later(std::unexpected(OpError::type_error("wrong type")));
    return answer_later(std::unexpected(OpError::error("it failed")));
  }));
  extension.ops.push_back(
      Op::async("wait", [gates](OpArgs& args) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
        ++gates->waiting;
        return wait_at(gates->gate(args.string_or_empty(0)), CountEnd(gates));
      }));
  Op cancellable =
      Op::async("wait_cancellable", [gates](OpArgs& args) -> std::expected<orvex_engine::Task<OpResult>, OpError> {
        ++gates->waiting;
        return wait_cancellable_at(gates, gates->gate(args.string_or_empty(0)));
      });
  cancellable.cancellable = true;
  extension.ops.push_back(std::move(cancellable));
  return extension;
}

// A runtime with the test extension and a `Recorded` in its op state; fails the test (throws)
// when it cannot be made.
inline std::unique_ptr<Runtime> test_runtime(orvex_engine::Engine& engine, std::shared_ptr<Recorded> recorded,
                                             std::shared_ptr<Gates> gates = std::make_shared<Gates>()) {
  RuntimeOptions options;
  options.extensions.push_back(test_extension(std::move(gates)));
  options.engine = &engine;
  auto runtime = Runtime::create(std::move(options));
  if (!runtime) throw std::runtime_error("the test runtime was not made: " + runtime.error());
  runtime.value()->op_state().put(std::move(recorded));
  return std::move(*runtime);
}

}  // namespace orvex_v8::testing
