// The traces a code-mode run and each of its `wm` calls leave in the process's tracer, so that a
// slow or refused call can be found afterwards. Tracing never changes what the run does: without
// a trace to attach to, everything here records nothing.
#pragma once

#include <optional>
#include <string_view>
#include <variant>

#include "desktop/codemode/run_ctx.h"
#include "desktop/telemetry/trace.h"
#include "desktop/wm-types/caller.h"

namespace orvex_codemode_host::codemode::run_trace {

using orvex_telemetry::trace::Instant;
using orvex_telemetry::trace::TraceCtx;

// The trace of one run: a root of its own ("code.run", its trace id taken from the job id) when
// no trace is current, else a child span "run" of the current trace, which is then held open
// until the run ends (a request that has already answered keeps its trace while its run goes
// on). Both carry the job id and the caller's lane as labels. It ends when it goes away.
class RunTrace {
 public:
  static RunTrace begin(std::string_view job_id, const orvex_wm_types::caller::Caller& caller);

  std::optional<TraceCtx> ctx() const;
  // A child span for one stage of the run ("policy", "dispatch", ...); inert without a context.
  orvex_telemetry::trace::SpanGuard stage(orvex_telemetry::trace::Name name) const;
  // The run was handed to the background: a finished row "ack" from the run's start to now.
  void acknowledged(Instant started) const;
  // The run's outcome on its root or span.
  void settle(const RunOutcome& outcome);

 private:
  // Declared first so that it is released last: the run's span ends before the trace may be filed.
  orvex_telemetry::trace::Hold hold_;
  std::variant<orvex_telemetry::trace::Root, orvex_telemetry::trace::SpanGuard> held_;
};

// The run's isolate task began: a finished row "queue" from `queued_at` to now, the time the run
// waited for a thread.
void queued(const RunCtx& ctx, Instant queued_at);

// The lane a caller's runs are traced under.
orvex_telemetry::trace::Lane lane_of(const orvex_wm_types::caller::Caller& caller);

// The trace of one `wm` call: its span (or a root of its own), its "policy" span while the call
// is judged, and the "permission.wait" span while a question is open. A call that goes away
// without having been dispatched was refused: its span and root end with the outcome error
// "denied".
class CallTrace {
 public:
  // Under `parent` a child span named after the command (`perf::wm_span_name`), labelled with the
  // command. Without a parent, a call a package makes opens a root of its own ("op_wm_dispatch",
  // a fresh random trace id) labelled with the package and the command; other calls are not
  // traced. Then the "policy" span opens.
  static CallTrace open(std::optional<TraceCtx> parent, std::string_view command,
                        std::optional<std::string_view> package);

  CallTrace(CallTrace&&) noexcept = default;
  CallTrace& operator=(CallTrace&&) = delete;
  CallTrace(const CallTrace&) = delete;
  CallTrace& operator=(const CallTrace&) = delete;
  ~CallTrace();

  // A "permission.wait" span under the "policy" span, open while the guard lives.
  orvex_telemetry::trace::SpanGuard waiting() const;
  // The judging is over and the command goes out: the "policy" span ends; answers the context
  // the command's task runs under.
  std::optional<TraceCtx> dispatched();
  // The command's outcome on the call's span and root.
  void set_result(const orvex_host::host::DispatchResult& outcome);

 private:
  CallTrace() = default;

  orvex_telemetry::trace::Root root_;
  orvex_telemetry::trace::SpanGuard span_;
  orvex_telemetry::trace::SpanGuard policy_;
  bool dispatched_ = false;
};

}  // namespace orvex_codemode_host::codemode::run_trace
