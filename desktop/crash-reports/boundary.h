// The crash containment boundary: where an operation was started, a panic stops and becomes a
// value, so that one failing command, package op, code-mode op, isolate or voice loop does not end
// the process.
//
// A panic is an exception that escapes the operation's body: any type (a `std::exception`, a fixed
// text `throw "..."`, an owned text `throw std::string(...)`, or anything else, `throw 42`). The
// boundary that catches it runs the process-wide panic hook on this (the panicking) thread; the
// crash reporter's hook writes a report and leaves its summary in the thread's written-report slot
// (`note_written`). The boundary then settles: it takes that summary, marks the report file
// "contained" and answers a `Contained`. It logs nothing and never throws the panic again; what to
// answer and log is the caller's.
//
//   auto answer = boundary::contain("the package op op_app_fx", [&] { return run_fx(args); });
//   if (!answer) return internal_error(answer.error().sentence());
//
//   auto result = co_await boundary::ContainFuture("the command " + name, handler(args));
//
// (GCC 12 destroys an aggregate temporary made inside a co_await's full expression twice: when the
// task's arguments are such temporaries, make the task in a statement of its own first.)
//
// Both forms share one algorithm: empty the slot before running, and after a caught panic run the
// hook and `settle`. The success path costs a check of the slot and a try block; nothing is
// allocated.
//
// A thread cancellation's forced unwinding (and any other exception that is not C++'s own) is not
// a panic: it passes through every boundary.
#pragma once

#include <concepts>
#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "desktop/crash-reports/report.h"
#include "libs/platform/engine/task.h"

namespace orvex_crash_reports::boundary {

// What a caught panic leaves.
struct Contained {
  std::string what;     // the operation's label, as the caller named it
  std::string message;  // `panic_message` of the payload
  std::optional<report::CrashSummary> report;  // the report the panic hook wrote for this panic

  // "<what> crashed and was contained: <message>", then " (crash report <id>)" with a report.
  std::string sentence() const;

  friend bool operator==(const Contained&, const Contained&) = default;
};

// ---- the panic hook ----

// What the hook is told of a panic; the panicking thread is the calling thread.
struct PanicInfo {
  std::exception_ptr payload;
  // Where the panic was caught: the boundary's call site. None when no boundary caught it.
  std::optional<std::source_location> location;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Replaces the process-wide panic hook (none at first) and answers the one it replaces. Any
// thread; the hook is called on every panicking thread, possibly on several at once.
std::shared_ptr<const PanicHook> set_hook(PanicHook hook);
// Takes the hook out, leaving none.
std::shared_ptr<const PanicHook> take_hook();
// Calls the current hook, if any, with `info`; whatever the hook throws is dropped.
void run_hook(const PanicInfo& info) noexcept;

// ---- the written-report slot ----

// Empties this thread's slot and answers what it held.
std::optional<report::CrashSummary> take_written() noexcept;
// Puts `summary` into this thread's slot, replacing what is there.
void note_written(report::CrashSummary summary) noexcept;

// The text a panic payload carries: what() of a std::exception, a fixed text (`const char*`, not
// null) or an owned text (`std::string`) as it is; none for anything else.
std::optional<std::string> panic_text(const std::exception_ptr& payload);
// `panic_text`, or "panicked with a payload that is not a string".
std::string panic_message(const std::exception_ptr& payload);

// After a caught panic: takes this thread's slot (the report the hook just wrote), marks that
// report file "contained" with `what` (a failure there is ignored), and answers the `Contained`.
Contained settle(std::string_view what, const std::exception_ptr& payload);

namespace detail {

extern constinit thread_local bool slot_full;
void drop_written() noexcept;
inline void clear_written() noexcept {
  if (slot_full) drop_written();
}

// A panic caught by a boundary at `where`: the hook, then `settle`.
Contained caught(std::string_view what, const std::exception_ptr& payload, const std::source_location& where);
// What a finished `ContainFuture` answers when it is awaited again.
Contained polled_after_finish(std::string_view what);

}  // namespace detail

// ---- the two forms ----

// Runs `body` (no arguments, returning T) inside the boundary: its value, or the `Contained` of a
// panic. Only what the body throws is caught.
template <class F>
auto contain(std::string_view what, F&& body, std::source_location where = std::source_location::current())
    -> std::expected<std::invoke_result_t<F&>, Contained> {
  using T = std::invoke_result_t<F&>;
  static_assert(!std::is_reference_v<T>, "a contained body returns a value, not a reference");
  detail::clear_written();
  std::exception_ptr payload;
  try {
    if constexpr (std::is_void_v<T>) {
      std::invoke(body);
      return {};
    } else {
      return std::invoke(body);
    }
  } catch (...) {
    payload = std::current_exception();
    if (!payload) throw;  // not a C++ exception: a thread cancellation's unwinding
  }
  return std::unexpected(detail::caught(what, payload, where));
}

// A task run inside the boundary: `co_await` it for the task's value, or the `Contained` of a panic
// of its body. The task is awaited on whichever engine thread the awaiting task is on; the
// boundary settles on the thread where the task ended, which is the thread it panicked on.
//
// The wrapper owns the task until it ends or panics, and frees it as soon as it does, before the
// `co_await` answers. Awaited again afterwards, it answers a `Contained` saying it was "polled
// after it finished" (no report). Dropped while the task runs, the task is freed with it, outside
// the boundary.
template <class T>
class [[nodiscard]] ContainFuture {
 public:
  using Output = std::expected<T, Contained>;

  ContainFuture(std::string what, orvex_engine::Task<T> inner,
                std::source_location where = std::source_location::current())
      : what_(std::move(what)), inner_(std::move(inner)), where_(where) {}
  // The label `prefix` + `name`, joined only when a panic needs it, so that the path of a body that
  // does not fail allocates no label. `prefix` must outlive the wrapper (a literal).
  ContainFuture(std::string_view prefix, std::string name, orvex_engine::Task<T> inner,
                std::source_location where = std::source_location::current())
      : prefix_(prefix), what_(std::move(name)), inner_(std::move(inner)), where_(where) {}
  ContainFuture(ContainFuture&&) noexcept = default;
  ContainFuture& operator=(ContainFuture&&) noexcept = default;
  ContainFuture(const ContainFuture&) = delete;
  ContainFuture& operator=(const ContainFuture&) = delete;

  std::string what() const { return std::string(prefix_) + what_; }
  // Whether the task has ended (or panicked, or was never given) and was freed.
  bool finished() const noexcept { return !inner_; }

  auto operator co_await() & noexcept { return Awaiter<Unexpected>{this, {}}; }
  auto operator co_await() && noexcept { return Awaiter<Unexpected>{this, {}}; }

  // Awaited for the task's own value (a T, not void): a panic's `Contained` is handed to
  // `on_panic`, whose T stands in for the value. For a caller that answers a panic in the type of
  // the value itself, without unwrapping an `Output`.
  template <class F>
    requires(!std::is_void_v<T>)
  auto or_else(F on_panic) noexcept {
    return Awaiter<F>{this, std::move(on_panic)};
  }

 private:
  // What `co_await` answers for a panic: the `Contained` as the error of an `Output`.
  struct Unexpected {
    Output operator()(Contained contained) const { return std::unexpected(std::move(contained)); }
  };

  template <class F>
  struct [[nodiscard]] Awaiter {
    ContainFuture* self;
    F on_panic;
    bool await_ready() noexcept {
      if (!self->inner_) return true;
      detail::clear_written();
      return false;
    }
    bool await_suspend(std::coroutine_handle<> awaiting) {
      return std::move(self->inner_).operator co_await().await_suspend(awaiting);
    }
    auto await_resume() { return self->finish(on_panic); }
  };

  // The task's value or `on_panic`'s answer for its panic, as R (`Output`, or T itself).
  template <class F, class R = std::invoke_result_t<F&, Contained>>
  R finish(F& on_panic) {
    if (!inner_) return on_panic(detail::polled_after_finish(what()));
    detail::clear_written();
    std::exception_ptr payload;
    if constexpr (std::is_void_v<T>) {
      try {
        std::move(inner_).operator co_await().await_resume();
      } catch (...) {
        payload = std::current_exception();
        if (!payload) throw;
      }
      inner_ = orvex_engine::Task<T>();
      if (!payload) return {};
    } else {
      // The value goes straight into the answer: no copy on the way of a body that does not fail.
      try {
        R out(std::move(inner_).operator co_await().await_resume());
        inner_ = orvex_engine::Task<T>();
        return out;
      } catch (...) {
        payload = std::current_exception();
        if (!payload) throw;
      }
      inner_ = orvex_engine::Task<T>();
    }
    return on_panic(detail::caught(what(), payload, where_));
  }

  std::string_view prefix_;
  std::string what_;
  orvex_engine::Task<T> inner_;
  std::source_location where_;
};

}  // namespace orvex_crash_reports::boundary

// The display form of a `Contained` is its sentence.
template <>
struct fmt::formatter<orvex_crash_reports::boundary::Contained> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const orvex_crash_reports::boundary::Contained& c, Ctx& ctx) const {
    return fmt::formatter<std::string_view>::format(c.sentence(), ctx);
  }
};
