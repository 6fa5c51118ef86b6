// Script runs: TypeScript text run once as a job of the table, in a fresh isolate on a
// thread of the engine's blocking pool, settled by a finalizer task into one JSON value or one
// command error, or handed over to the background when the caller's wait budget runs out first.
//
// A run is admitted first (`CodeMode::admit`): its place among the running ones is held from
// then until the finalizer settled it, whether its caller still waits or it was handed over, and
// is given back exactly once on every path (a refusal before the isolate, a crash, a cancel, a
// timeout, an engine that stopped), by dropping it. The caps are what keeps the isolates from
// the threads that short blocking work (files, SQLite) needs: the pool grows a thread for a call
// that finds every thread busy, up to its bound (512 in the program), and the capped isolates
// (32 by default) hold only a small share of that bound, so a short call never queues behind
// sleeping scripts.
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/codemode/code_mode.h"
#include "desktop/codemode/handover.h"
#include "desktop/codemode/hooks.h"
#include "desktop/codemode/isolate.h"
#include "desktop/codemode/run_trace.h"
#include "desktop/codemode/transpile.h"
#include "desktop/codemode/wm_ext.h"
#include "desktop/crash-reports/boundary.h"
#include "desktop/crash-reports/report.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/telemetry/trace.h"
#include "libs/platform/engine/blocking_bound.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"

namespace orvex_codemode_host::codemode {

namespace {

namespace code = orvex_wm_types::error::code;
namespace trace = orvex_telemetry::trace;
using orvex_engine::Task;
using orvex_json::Object;
using orvex_json::Value;

// The isolate's answer: none, or its failure text.
using IsolateAnswer = std::optional<std::string>;
using HandleReceiver = orvex_engine::OneShotReceiver<std::shared_ptr<orvex_v8::IsolateHandle>>;

constexpr std::string_view kScriptSpecifier = "file:///orvex-desktop/script.ts";
constexpr std::string_view kTranspileError = "transpile_error";

// The run's trace, written by the hand-over (its acknowledgement) and by the finalizer (its
// outcome), which may come at the same moment.
struct LockedTrace {
  explicit LockedTrace(run_trace::RunTrace held) : trace(std::move(held)) {}
  std::mutex mu;
  run_trace::RunTrace trace;
};

struct Transpiled {
  std::string bootstrap;
  std::shared_ptr<const orvex_v8::Snapshot> snapshot;
  std::string script;
};

Result<Transpiled> transpile_run(std::string_view code) {
  auto bootstrap = bootstrap_js();
  if (!bootstrap) return std::unexpected(std::move(bootstrap.error()));
  auto script = transpile::transpile_typescript_with_specifier(code, kScriptSpecifier);
  if (!script) return std::unexpected(ApiError(kTranspileError, std::move(script.error())));
  // With the snapshot the isolate never runs the bootstrap's text: it is not copied for it.
  auto snapshot = bootstrap_snapshot();
  std::string text = snapshot == nullptr ? std::string(*bootstrap) : std::string();
  return Transpiled{std::move(text), std::move(snapshot), std::move(*script)};
}

// The deadline of a wait budget; none when it lies past what the clock can represent.
std::optional<orvex_clock::SteadyTime> budget_deadline(const orvex_clock::Clock& clock, std::uint64_t budget_ms) {
  constexpr auto kMostMs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000);
  if (budget_ms > kMostMs) return std::nullopt;
  return orvex_clock::deadline_after(clock, std::chrono::milliseconds(budget_ms));
}

// What the caller gets when it stops waiting: the job, its status now and its lines so far.
Value handed_over(std::string_view job_id, std::string_view status, const std::vector<std::string>& lines) {
  Object out;
  out.set("jobId", Value(job_id));
  out.set("status", Value(status));
  out.set("partial", Value(Object{{"logs", Value(orvex_json::Array(lines.begin(), lines.end()))}}));
  return Value(std::move(out));
}

// The isolate, on a thread of the blocking pool for the run's whole life, inside the crash
// boundary of the run. The answer is passed on before the isolate is disposed of.
Task<void> isolate_task(IsolateRun run, trace::Instant queued_at, orvex_engine::OneShotSender<IsolateAnswer> answer) {
  co_await orvex_engine::blocking([&run, queued_at, &answer] {
    run_trace::queued(run.ctx, queued_at);
    const std::optional<trace::TraceCtx> parent = run.ctx.trace;
    auto ended = orvex_crash_reports::boundary::contain(
        "the code-mode run", [&] { return trace::scope(parent, [&] { return run_in_isolate(std::move(run)); }); });
    if (!ended) {
      answer.send(ended.error().sentence());
      return;
    }
    answer.send(std::move(ended->answer));
    (void)orvex_crash_reports::boundary::contain("the code-mode run", [&] { ended->runtime.reset(); });
  });
}

// Settles the run once its isolate has ended: keeps the isolate's handle in the job's entry while
// it runs, settles the job, and hands the outcome to whoever still waits. The policy stays in its
// slot until the end.
Task<void> finalize_run(std::shared_ptr<CodeMode> table, std::shared_ptr<orvex_host::host::Host> host, RunCtx ctx,
                        std::shared_ptr<CallLog> calls, std::string job_id,
                        std::shared_ptr<handover::Handover> handover, std::shared_ptr<LockedTrace> run_trace,
                        orvex_policy::PolicyGuard guard, CodeMode::RunPlace place,
                        orvex_engine::OneShotReceiver<IsolateAnswer> isolate, HandleReceiver handle,
                        orvex_engine::OneShotSender<RunOutcome> outcome) {
  // No handle: the isolate never came up.
  auto isolate_handle = co_await handle.wait(table->clock(), std::nullopt);
  if (isolate_handle) table->store_isolate(job_id, std::move(*isolate_handle));

  auto answered = co_await isolate.wait(table->clock(), std::nullopt);
  // No answer: the isolate's task was dropped before it ran (its engine stopped).
  IsolateAnswer failure = answered ? std::move(*answered)
                                   : IsolateAnswer("execution task failed: the isolate's task ended without an answer");
  const bool detached = handover->finished();
  RunOutcome settled = finalize_job(*table, *host, job_id, ctx, *calls, failure, detached);
  {
    const std::lock_guard lock(run_trace->mu);
    run_trace->trace.settle(settled);
  }
  // Settled: the place is free before the caller hears of it, so that it may run the next script.
  place.release();
  // Nobody waits for a run handed over to the background: the outcome is dropped here.
  outcome.send(std::move(settled));
  const orvex_policy::PolicyGuard released = std::move(guard);
}

}  // namespace

Task<RunOutcome> CodeMode::run(RunRequest request) {
  return run_scoped(orvex_policy::TaskPolicy::root(), orvex_policy::PolicySlot::create(), std::move(request));
}

Task<RunOutcome> CodeMode::run_scoped(orvex_policy::TaskPolicy policy, std::shared_ptr<orvex_policy::PolicySlot> slot,
                                      RunRequest request) {
  const std::shared_ptr<CodeMode> self = shared_from_this();
  // Each running script holds a thread of this engine's blocking pool: the caps never reach past
  // what the pool runs beside its other work.
  const auto [max_runs, max_per_caller] =
      caps_within(request.max_runs, request.max_runs_per_caller, orvex_engine::blocking_bound(*orvex_engine::Engine::current()));
  Result<RunPlace> admitted = admit(request.caller, max_runs, max_per_caller);
  if (!admitted) co_return std::unexpected(std::move(admitted.error()));
  RunPlace place = std::move(*admitted);
  orvex_host::host::Host& host = *request.host;
  const std::string job_id = request.job_id ? *request.job_id : "run-" + orvex_crash_reports::report::new_report_id();
  const orvex_clock::SteadyTime started = clock_->steady_now();
  const trace::Instant began = std::chrono::steady_clock::now();

  run_trace::RunTrace run_trace = run_trace::RunTrace::begin(job_id, request.caller);
  std::optional<orvex_policy::PolicyGuard> guard;
  {
    const auto stage = run_trace.stage("policy");
    guard.emplace(orvex_policy::install(slot, std::move(policy)));
  }
  trace::SpanGuard dispatch_stage = run_trace.stage("dispatch");
  host.bus().emit(orvex_desktop_model::events::CodeStarted{job_id, request.code});

  // The transpiler blocks its caller while it works: not on an engine thread.
  const std::optional<trace::TraceCtx> dispatch_ctx = dispatch_stage.ctx();
  trace::SpanGuard transpile_span = dispatch_ctx ? trace::span_in(*dispatch_ctx, "transpile") : trace::SpanGuard();
  Result<Transpiled> transpiled = co_await orvex_engine::blocking([&request] { return transpile_run(request.code); });
  transpile_span = trace::SpanGuard();
  if (!transpiled) {
    const RunOutcome failed = std::unexpected(std::move(transpiled.error()));
    run_trace.settle(failed);
    co_return failed;
  }

  const RunCtx ctx =
      RunCtx::for_script(run_trace.ctx(), job_id, request.caller, request.host, hooks::hooks_of(host)->person_turn());
  auto handles = orvex_engine::one_shot<std::shared_ptr<orvex_v8::IsolateHandle>>();

  const std::string preview = preview_of(request.code);
  Job job;
  job.source_preview = preview;
  job.started = started;
  job.logs = ctx.logs;
  job.result = ctx.result;
  if (auto registered = register_job(job_id, std::move(job)); !registered) {
    const RunOutcome refused = std::unexpected(std::move(registered.error()));
    run_trace.settle(refused);
    co_return refused;
  }
  hooks::hooks_of(host)->job_started(host, job_id, request.caller, preview);
  dispatch_stage = trace::SpanGuard();

  // The run holds a thread of this engine's blocking pool for its whole life (within the caps of
  // its admission); the ops' tasks and the finalizer run on the engine itself.
  orvex_engine::Engine& engine = *orvex_engine::Engine::current();
  auto calls = std::make_shared<CallLog>();
  IsolateRun isolate;
  isolate.ctx = ctx;
  isolate.host = request.host;
  isolate.slot = slot;
  isolate.calls = calls;
  isolate.table = self;
  isolate.bootstrap = std::move(transpiled->bootstrap);
  isolate.snapshot = std::move(transpiled->snapshot);
  isolate.script = std::move(transpiled->script);
  isolate.time_limit_ms = request.time_limit_ms;
  isolate.handle_sender.emplace(std::move(handles.first));
  isolate.engine = &engine;
  const trace::Instant queued_at = std::chrono::steady_clock::now();
  auto answers = orvex_engine::one_shot<IsolateAnswer>();
  orvex_engine::spawn(engine, isolate_task(std::move(isolate), queued_at, std::move(answers.first)));

  auto handover = std::make_shared<handover::Handover>();
  auto locked_trace = std::make_shared<LockedTrace>(std::move(run_trace));
  auto outcomes = orvex_engine::one_shot<RunOutcome>();
  orvex_engine::spawn(engine,
                      finalize_run(self, request.host, ctx, calls, job_id, handover, locked_trace, std::move(*guard),
                                   std::move(place), std::move(answers.second), std::move(handles.second),
                                   std::move(outcomes.first)));

  const std::optional<orvex_clock::SteadyTime> deadline =
      request.wait_budget_ms ? budget_deadline(*clock_, *request.wait_budget_ms) : std::nullopt;
  auto got = co_await outcomes.second.wait(*clock_, deadline);
  if (!got && got.error() == orvex_engine::OneShotEnd::timeout) {
    if (handover->detach()) {
      {
        const std::lock_guard lock(locked_trace->mu);
        locked_trace->trace.acknowledged(began);
      }
      co_return handed_over(job_id, status_word(job_id), ctx.logs->lines());
    }
    // The finalizer has claimed the run as finished: its outcome is on its way.
    got = co_await outcomes.second.wait(*clock_, std::nullopt);
  }
  if (!got) co_return std::unexpected(ApiError(code::internal, "the run's finalizer ended without an outcome"));
  co_return std::move(*got);
}

}  // namespace orvex_codemode_host::codemode
