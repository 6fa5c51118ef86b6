// Named timers that steps of every component are wrapped in.
//
//   auto manifest = orvex_telemetry::perf::timed("app.open.manifest", [&] { return load(id); });
//
// `timed` lists the step as in flight while it runs, makes it a child span of the current trace
// (never for "ui." labels, which name work for UI interactions), and records its duration with
// `perf::record` when the body returns. `messages::timed` times one stage of a message send for
// the message latency report only. Both return what the body returns, unchanged; a body that ends
// by an exception records nothing, and the in-flight entry and the span end on every way out.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/messages.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/trace.h"

namespace orvex_telemetry::perf {

namespace detail {

// Calls `record(elapsed)` when it goes away, unless an exception is on its way out.
template <class Record>
class OnReturn {
 public:
  explicit OnReturn(Record record) noexcept
      : record_(std::move(record)), exceptions_(std::uncaught_exceptions()), start_(std::chrono::steady_clock::now()) {}
  OnReturn(const OnReturn&) = delete;
  OnReturn& operator=(const OnReturn&) = delete;
  ~OnReturn() {
    if (std::uncaught_exceptions() != exceptions_) return;
    try {
      record_(std::chrono::steady_clock::now() - start_);
    } catch (...) {
      // Measuring never fails the work it measures.
    }
  }

 private:
  Record record_;
  int exceptions_;
  std::chrono::steady_clock::time_point start_;
};

inline bool untraced(std::string_view label) noexcept { return label.starts_with("ui."); }

}  // namespace detail

// Times one operation under `static_label`, a text that lives as long as the process.
template <class F>
std::invoke_result_t<F&&> timed(std::string_view static_label, F&& body) {
  // Destroyed in reverse: the sample is recorded, then the span ends, then the entry leaves.
  const inflight::InFlight in_flight = inflight::enter(static_label);
  std::optional<trace::SpanGuard> span;
  if (!detail::untraced(static_label)) {
    if (auto ctx = trace::current()) span.emplace(trace::span_in(*ctx, trace::Name::of_static(static_label)));
  }
  const detail::OnReturn sample([static_label](std::chrono::nanoseconds elapsed) { record(static_label, elapsed); });
  return std::invoke(std::forward<F>(body));
}

namespace messages {

// Times one stage of a message send ("msg.send." labels) with `messages::stage`. Nothing is listed
// in flight, traced or recorded with the performance recorder.
template <class F>
std::invoke_result_t<F&&> timed(std::string_view stage_label, F&& body) {
  const perf::detail::OnReturn sample(
      [stage_label](std::chrono::nanoseconds elapsed) { messages::stage(stage_label, elapsed); });
  return std::invoke(std::forward<F>(body));
}

}  // namespace messages
}  // namespace orvex_telemetry::perf
