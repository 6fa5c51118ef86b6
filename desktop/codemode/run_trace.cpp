#include "desktop/codemode/run_trace.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "desktop/crash-reports/report.h"
#include "desktop/telemetry/perf_command.h"

namespace orvex_codemode_host::codemode::run_trace {

namespace trace = orvex_telemetry::trace;
using orvex_wm_types::caller::Caller;

namespace {

// A new random trace id: a version 4 UUID as 32 hexadecimal digits.
std::string random_trace_id() {
  std::string id = orvex_crash_reports::report::new_report_id();
  std::erase(id, '-');
  return id;
}

}  // namespace

trace::Lane lane_of(const Caller& caller) {
  if (caller.holds<Caller::Console>() || caller.holds<Caller::External>()) return trace::Lane::Console;
  if (caller.holds<Caller::Package>() || caller.holds<Caller::Agent>()) return trace::Lane::Package;
  return trace::Lane::Task;
}

// ---- runs ----

RunTrace RunTrace::begin(std::string_view job_id, const Caller& caller) {
  trace::Labels labels;
  labels.lane = lane_of(caller);
  labels.run = std::string(job_id);
  RunTrace run;
  const std::optional<TraceCtx> current = trace::current();
  if (!current) {
    run.held_ = trace::begin(trace::TraceKind::CodeRun, "code.run", job_id, std::move(labels));
  } else {
    run.held_ = trace::span_in(*current, "run").labels(std::move(labels));
    run.hold_ = trace::hold(current);
  }
  return run;
}

std::optional<TraceCtx> RunTrace::ctx() const {
  return std::visit([](const auto& held) { return held.ctx(); }, held_);
}

trace::SpanGuard RunTrace::stage(trace::Name name) const {
  const std::optional<TraceCtx> at = ctx();
  if (!at) return {};
  return trace::span_in(*at, std::move(name));
}

void RunTrace::acknowledged(Instant started) const {
  const std::optional<TraceCtx> at = ctx();
  if (at) trace::record(*at, "ack", trace::SpanKind::Wall, started, std::chrono::steady_clock::now(), {});
}

void RunTrace::settle(const RunOutcome& outcome) {
  std::visit([&](auto& held) { held.set_result(outcome); }, held_);
}

void queued(const RunCtx& ctx, Instant queued_at) {
  if (!ctx.trace) return;
  trace::record(*ctx.trace, "queue", trace::SpanKind::Wait, queued_at, std::chrono::steady_clock::now(), {});
}

// ---- calls ----

CallTrace CallTrace::open(std::optional<TraceCtx> parent, std::string_view command,
                          std::optional<std::string_view> package) {
  CallTrace call;
  const std::string_view span_name = orvex_telemetry::perf::wm_span_name(command);
  std::optional<TraceCtx> at;
  if (parent) {
    trace::Labels labels;
    labels.command = std::string(span_name.substr(span_name.starts_with("wm.") ? 3 : 0));
    call.span_ = trace::span_in(*parent, trace::Name::of_static(span_name)).labels(std::move(labels));
    at = call.span_.ctx();
  } else if (package) {
    trace::Labels labels;
    labels.package = std::string(*package);
    labels.command = std::string(command);
    call.root_ = trace::begin(trace::TraceKind::PackageCall, "op_wm_dispatch", random_trace_id(), std::move(labels));
    at = call.root_.ctx();
  }
  if (at) call.policy_ = trace::span_in(*at, "policy");
  return call;
}

CallTrace::~CallTrace() {
  policy_ = trace::SpanGuard();
  if (dispatched_) return;
  span_.set_outcome(trace::Outcome::Error);
  span_.add_labels(trace::Labels{.error = std::string("denied")});
  root_.set_outcome(trace::Outcome::Error);
  root_.add_labels(trace::Labels{.error = std::string("denied")});
}

trace::SpanGuard CallTrace::waiting() const {
  const std::optional<TraceCtx> at = policy_.ctx();
  if (!at) return {};
  return trace::span_in(*at, "permission.wait");
}

std::optional<TraceCtx> CallTrace::dispatched() {
  policy_ = trace::SpanGuard();
  dispatched_ = true;
  if (auto at = span_.ctx()) return at;
  return root_.ctx();
}

void CallTrace::set_result(const orvex_host::host::DispatchResult& outcome) {
  span_.set_result(outcome);
  root_.set_result(outcome);
}

}  // namespace orvex_codemode_host::codemode::run_trace
