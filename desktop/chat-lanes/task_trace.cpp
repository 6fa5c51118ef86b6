#include "desktop/chat-lanes/task_trace.h"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <string>

#include "desktop/chat-lanes/registry.h"
#include "desktop/telemetry/latency.h"
#include "desktop/telemetry/perf_recorder.h"

namespace orvex_chat_lanes::lanes::task_trace {

namespace trace = orvex_telemetry::trace;
namespace latency = orvex_telemetry::latency;
namespace perf = orvex_telemetry::perf;

namespace {

// Later minus earlier, 0 when negative.
std::uint64_t between(std::uint64_t earlier, std::uint64_t later) { return later > earlier ? later - earlier : 0; }

orvex_json::Value ms_or_null(std::optional<std::uint64_t> earlier, std::optional<std::uint64_t> later) {
  if (!earlier || !later) return nullptr;
  return between(*earlier, *later);
}

void sample(std::string_view name, std::uint64_t earlier, std::uint64_t later) {
  perf::record(name, std::chrono::milliseconds(between(earlier, later)));
}

std::shared_ptr<registry::Task> current_task() {
  const detail::Current* current = detail::slot().get();
  return current != nullptr ? current->task : nullptr;
}

// Stamps `first` of the task now unless it is stamped already; then records `since_start` from
// the start and, unless `other` came first (and recorded it), "task.prep" from the turn start.
// The samples are recorded once the task's lock is released.
void first_time(const std::shared_ptr<registry::Task>& task, std::optional<std::uint64_t> Prep::*first,
                std::optional<std::uint64_t> Prep::*other, std::string_view since_start) {
  if (!task) return;
  const std::uint64_t now = registry::now_ms(task->clock());
  struct Due {
    std::optional<std::uint64_t> started{}, prep_from{};
  };
  std::optional<Due> due = task->marks.with([&](Prep& prep) -> std::optional<Due> {
    if (prep.*first) return std::nullopt;
    prep.*first = now;
    Due due{prep.started, {}};
    if (!(prep.*other)) due.prep_from = prep.turn_start;
    return due;
  });
  if (!due) return;
  if (due->started) sample(since_start, *due->started, now);
  if (due->prep_from) sample("task.prep", *due->prep_from, now);
}

// The labels of the model-failure kinds, in the kinds' order.
constexpr std::array<std::string_view, 8> kModelKinds = {"cut_off",    "unreachable", "rate_limited",
                                                         "overloaded", "refused",     "signed_out",
                                                         "context_overflow", "other"};

}  // namespace

std::optional<orvex_json::Value> Prep::to_json() const {
  if (!started) return std::nullopt;
  std::optional<std::uint64_t> first = first_request ? first_request : first_run;
  orvex_json::Object out;
  out.push_back("ms", ms_or_null(turn_start, first));
  out.push_back("toTaskMs", ms_or_null(turn_start, started));
  out.push_back("firstStepMs", ms_or_null(started, first_request));
  out.push_back("firstRunMs", ms_or_null(started, first_run));
  return orvex_json::Value(std::move(out));
}

std::optional<trace::TraceCtx> handed_off(std::string_view task_id) {
  std::optional<trace::TraceCtx> ctx = trace::current();
  if (!ctx || !ctx->trace) return std::nullopt;
  trace::link(*ctx->trace, fmt::format("task-{}", task_id), trace::LinkWhy::TaskOf);
  return ctx;
}

void started(registry::Task& task) {
  const std::uint64_t now = registry::now_ms(task.clock());
  std::optional<std::uint64_t> turn_start = task.marks.with([&](Prep& prep) -> std::optional<std::uint64_t> {
    if (prep.started) return std::nullopt;
    prep.started = now;
    return prep.turn_start;
  });
  if (turn_start) sample("turn.toTask", *turn_start, now);
}

trace::SpanGuard step(std::string_view task_id, std::uint64_t step) {
  return trace::span(trace::Name(fmt::format("step {}", step)))
      .labels({.task = std::string(task_id), .step = step});
}

trace::SpanGuard model(std::string_view model_name) {
  first_time(current_task(), &Prep::first_request, &Prep::first_run, "task.firstStep");
  turn_mark("task.model.request");
  return trace::span("model").labels({.model = std::string(model_name)});
}

Failure failure_of(std::string_view error, bool context_overflow, std::uint8_t model_kind) {
  if (error.find("the step took too long") != std::string_view::npos) return {"step_limit", trace::Outcome::Timeout};
  if (error.find("accepted the request but sent no output") != std::string_view::npos) {
    return {"stalled", trace::Outcome::Timeout};
  }
  if (context_overflow) return {"context_overflow", trace::Outcome::Error};
  return {model_kind < kModelKinds.size() ? kModelKinds[model_kind] : kModelKinds.back(), trace::Outcome::Error};
}

void failed(trace::SpanGuard& span, std::string_view error, bool context_overflow, std::uint8_t model_kind) {
  turn_mark("task.model.done");
  const Failure failure = failure_of(error, context_overflow, model_kind);
  span.set_outcome(failure.outcome);
  span.add_labels({.error = std::string(failure.kind), .detail = std::string(error)});
}

void run_mark(latency::MarkName name) {
  if (name.view() == "run.start") first_time(current_task(), &Prep::first_run, &Prep::first_request, "task.firstRun");
  turn_mark(name);
}

void turn_mark(latency::MarkName name) {
  const detail::Current* current = detail::slot().get();
  if (current != nullptr && current->turn) current->turn->mark(name);
}

namespace detail {

const orvex_engine::TaskLocal<Current>& slot() noexcept {
  static const orvex_engine::TaskLocal<Current> local;
  return local;
}

std::shared_ptr<const Current> with_task(std::shared_ptr<registry::Task> task) {
  const Current* carried = slot().get();
  return std::make_shared<const Current>(Current{std::move(task), carried != nullptr ? carried->turn : nullptr});
}

std::shared_ptr<const Current> with_turn(std::shared_ptr<latency::Timeline> turn) {
  const Current* carried = slot().get();
  return std::make_shared<const Current>(Current{carried != nullptr ? carried->task : nullptr, std::move(turn)});
}

}  // namespace detail

}  // namespace orvex_chat_lanes::lanes::task_trace
