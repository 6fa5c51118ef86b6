// Telemetry marks of tasks: how long a task took to get going, the spans of its steps and model
// calls, and the moments it marks on the turn that handed it off.
//
// The current task is the one whose work runs on the calling async task: `traced` wraps a task's
// work, records its start and makes it current until the work ends. `model` and `run_mark` stamp
// the current task's times (read from the task's own clock) and stamp nothing outside a task.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "desktop/telemetry/latency_mark.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/locals.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_telemetry::latency {
class Timeline;
}

namespace orvex_chat_lanes::lanes::registry {
class Task;
}

namespace orvex_chat_lanes::lanes::task_trace {

// Milliseconds since the Unix epoch; each set at most once.
struct Prep {
  std::optional<std::uint64_t> turn_start{};     // the handing-off turn began
  std::optional<std::uint64_t> started{};        // the task began to run
  std::optional<std::uint64_t> first_request{};  // its first model request went out
  std::optional<std::uint64_t> first_run{};      // its first script run started

  // Nothing before the task started; then {"ms", "toTaskMs", "firstStepMs", "firstRunMs"}, each a
  // number of milliseconds (later minus earlier, 0 when negative) or null when a time is missing.
  std::optional<orvex_json::Value> to_json() const;

  friend bool operator==(const Prep&, const Prep&) = default;
};

// When the caller runs inside a trace, links it to "task-" + the id and answers its context.
std::optional<orvex_telemetry::trace::TraceCtx> handed_off(std::string_view task_id);

// Records the task's start once: stamps it and, with a known turn start, "turn.toTask".
void started(registry::Task& task);

// The span "step <n>" under the current trace, labelled with the task and the step.
orvex_telemetry::trace::SpanGuard step(std::string_view task_id, std::uint64_t step);

// Stamps the current task's first request (recording "task.firstStep", and "task.prep" unless a
// first run recorded it before), marks "task.model.request" on the turn and opens the span
// "model" labelled with the name.
orvex_telemetry::trace::SpanGuard model(std::string_view model_name);

// What a failed model call is labelled with.
struct Failure {
  std::string_view kind;  // the `error` label
  orvex_telemetry::trace::Outcome outcome = orvex_telemetry::trace::Outcome::Error;
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The label of a failed model call, the first rule that holds winning: the step limit and a
// stalled stream (timeouts, by the error text), the context-overflow flag, then the kind the
// model-failure classifier gave the text (`model_kind`, the byte of `model_failure::Kind`: cut
// off, unreachable, rate limited, overloaded, refused, signed out, context overflow, other; an
// unknown byte counts as other).
Failure failure_of(std::string_view error, bool context_overflow, std::uint8_t model_kind);

// Marks "task.model.done" on the turn and labels the span with `failure_of`'s outcome (unless the
// span has ended), the `error` kind and the whole error text as `detail`.
void failed(orvex_telemetry::trace::SpanGuard& span, std::string_view error, bool context_overflow,
            std::uint8_t model_kind);

// A run event: the first "run.start" of the current task stamps its first run (recording
// "task.firstRun", and "task.prep" when no model request went out before); every name is marked
// on the turn.
void run_mark(orvex_telemetry::latency::MarkName name);

// Marks the name on the live latency record the calling async task carries; nothing without one.
void turn_mark(orvex_telemetry::latency::MarkName name);

namespace detail {
// What travels with a task's work: the current task and the live record of the turn.
struct Current {
  std::shared_ptr<registry::Task> task;
  std::shared_ptr<orvex_telemetry::latency::Timeline> turn;
};
const orvex_engine::TaskLocal<Current>& slot() noexcept;
// The carried value with the task replaced (or the turn replaced), keeping the other part.
std::shared_ptr<const Current> with_task(std::shared_ptr<registry::Task> task);
std::shared_ptr<const Current> with_turn(std::shared_ptr<orvex_telemetry::latency::Timeline> turn);

template <class T>
orvex_engine::Task<T> run_with(std::shared_ptr<const Current> current, orvex_engine::Task<T> work) {
  if constexpr (std::is_void_v<T>) {
    co_await orvex_engine::with_local(slot(), std::move(current), std::move(work));
  } else {
    co_return co_await orvex_engine::with_local(slot(), std::move(current), std::move(work));
  }
}

template <class T>
orvex_engine::Task<T> run_traced(std::shared_ptr<registry::Task> task, orvex_engine::Task<T> work) {
  started(*task);
  if constexpr (std::is_void_v<T>) {
    co_await run_with(with_task(std::move(task)), std::move(work));
  } else {
    co_return co_await run_with(with_task(std::move(task)), std::move(work));
  }
}
}  // namespace detail

// Runs a task's work with the task current: `started` as the work begins, current until it ends.
template <class T>
orvex_engine::Task<T> traced(std::shared_ptr<registry::Task> task, orvex_engine::Task<T> work) {
  return detail::run_traced(std::move(task), std::move(work));
}

// Runs the work carrying the turn's live latency record, which `turn_mark` marks.
template <class T>
orvex_engine::Task<T> in_turn(std::shared_ptr<orvex_telemetry::latency::Timeline> turn, orvex_engine::Task<T> work) {
  return detail::run_with(detail::with_turn(std::move(turn)), std::move(work));
}

}  // namespace orvex_chat_lanes::lanes::task_trace
