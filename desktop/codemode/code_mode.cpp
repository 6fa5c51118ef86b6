#include "desktop/codemode/code_mode.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "desktop/codemode/hooks.h"
#include "desktop/codemode/reply_wake.h"
#include "desktop/codemode/wm_ext.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/protocol/ws.h"
#include "libs/platform/text/utf8_cut.h"
#include "desktop/telemetry/trace.h"
#include "desktop/wm-types/answer.h"
#include "desktop/wm-types/kept.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_codemode_host::codemode {

namespace {

namespace code = orvex_wm_types::error::code;
using orvex_json::Object;
using orvex_json::Value;

constexpr std::size_t kPreviewChars = 80;
constexpr std::string_view kTerminated = "execution terminated";

std::uint64_t elapsed_ms(orvex_clock::SteadyTime from, orvex_clock::SteadyTime to) {
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

Value lines_value(const std::vector<std::string>& lines) {
  orvex_json::Array out;
  out.reserve(lines.size());
  for (const std::string& line : lines) out.emplace_back(line);
  return Value(std::move(out));
}

// A span of the run's trace, inert when the run is not traced.
orvex_telemetry::trace::SpanGuard stage_of(const RunCtx& ctx, orvex_telemetry::trace::Name name) {
  if (!ctx.trace) return {};
  return orvex_telemetry::trace::span_in(*ctx.trace, std::move(name));
}

// The run outcome of an isolate that ended: from the failure text, else from what the script
// reported.
RunOutcome outcome_of(std::string_view job_id, std::optional<Report> report, const std::vector<std::string>& lines,
                      const std::optional<std::string>& failure) {
  if (failure) return std::unexpected(classify_exec_error(*failure));
  if (!report) return std::unexpected(ApiError(code::script_error, "script did not settle (dangling promise?)"));
  if (auto* error = std::get_if<ScriptError>(&*report)) {
    return std::unexpected(ApiError(code::script_error, std::move(error->message)));
  }
  Object settled;
  settled.set("runId", Value(job_id));
  settled.set("result", std::move(std::get<Value>(*report)));
  settled.set("logs", lines_value(lines));
  return Value(std::move(settled));
}

}  // namespace

// ---- the table ----

std::shared_ptr<CodeMode> CodeMode::create() { return create(std::make_shared<orvex_clock::SystemClock>()); }

std::shared_ptr<CodeMode> CodeMode::create(std::shared_ptr<const orvex_clock::Clock> clock) {
  return std::make_shared<CodeMode>(std::move(clock));
}

CodeMode::CodeMode(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

Result<void> CodeMode::register_job(std::string job_id, Job job) {
  std::lock_guard lock(mu_);
  if (jobs_.contains(job_id)) {
    return std::unexpected(ApiError(code::conflict, "run " + job_id + " already active"));
  }
  jobs_.emplace(std::move(job_id), std::move(job));
  return {};
}

Result<CodeMode::RunPlace> CodeMode::admit(const orvex_wm_types::caller::Caller& caller, std::size_t max_runs,
                                           std::size_t max_per_caller) {
  std::string address = caller.address();
  std::lock_guard lock(mu_);
  const auto found = running_by_caller_.find(address);
  const std::size_t of_caller = found == running_by_caller_.end() ? 0 : found->second;
  if (of_caller >= max_per_caller) {
    return std::unexpected(ApiError(code::busy, "too many scripts of " + address + " are running (" +
                                                    std::to_string(max_per_caller) + "); try again when one finishes"));
  }
  if (running_ >= max_runs) {
    return std::unexpected(ApiError(code::busy, "too many scripts are running (" + std::to_string(max_runs) +
                                                    "); try again when one finishes"));
  }
  ++running_;
  ++running_by_caller_[address];
  return RunPlace(shared_from_this(), std::move(address));
}

std::size_t script_room(std::size_t pool_bound) {
  const std::size_t kept = std::max<std::size_t>(pool_bound / 4, 1);
  return pool_bound > kept ? pool_bound - kept : 1;
}

std::pair<std::size_t, std::size_t> CodeMode::caps_within(std::size_t max_runs, std::size_t max_per_caller,
                                                          std::size_t pool_bound) {
  const std::size_t room = script_room(pool_bound);
  for (const std::size_t cap : {max_runs, max_per_caller}) {
    if (cap <= room) continue;
    {
      std::lock_guard lock(mu_);
      if (std::ranges::find(lowered_caps_logged_, cap) != lowered_caps_logged_.end()) continue;
      lowered_caps_logged_.push_back(cap);
    }
    ORVEX_LOG_WARN(wm_ext::kLogTarget,
                   "codemode: a cap of {} scripts at once is more than the blocking pool runs beside its other "
                   "work ({} threads at most); at most {} run at once",
                   cap, pool_bound, room);
  }
  return {std::min(max_runs, room), std::min(max_per_caller, room)};
}

void CodeMode::RunPlace::release() noexcept {
  const std::shared_ptr<CodeMode> table = std::move(table_);
  if (!table) return;
  std::lock_guard lock(table->mu_);
  --table->running_;
  const auto found = table->running_by_caller_.find(caller_);
  if (found != table->running_by_caller_.end() && --found->second == 0) table->running_by_caller_.erase(found);
}

std::size_t CodeMode::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

void CodeMode::store_isolate(std::string_view job_id, std::shared_ptr<orvex_v8::IsolateHandle> handle) {
  // A cancel that came while the isolate was being made found no handle to stop: stop it now.
  bool cancelled = false;
  with_job(job_id, [&](Job& job) {
    job.isolate = handle;
    cancelled = job.status.is<job_status::Cancelled>();
  });
  if (cancelled && handle) handle->terminate();
}

std::string CodeMode::status_word(std::string_view job_id) const {
  std::lock_guard lock(mu_);
  const auto found = jobs_.find(job_id);
  return std::string(found == jobs_.end() ? std::string_view("running") : found->second.status.word());
}

bool CodeMode::with_job(std::string_view job_id, const std::function<void(Job&)>& edit) {
  std::lock_guard lock(mu_);
  const auto found = jobs_.find(job_id);
  if (found == jobs_.end()) return false;
  edit(found->second);
  return true;
}

void CodeMode::prune_locked(orvex_clock::SteadyTime now) {
  std::erase_if(jobs_, [&](const auto& entry) {
    const auto& finished = entry.second.finished;
    return finished && now >= *finished &&
           std::chrono::duration_cast<std::chrono::seconds>(now - *finished) >= kKeepSettled;
  });
}

void CodeMode::prune_finished() {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  prune_locked(now);
}

Value CodeMode::row_locked(const std::string& id, const Job& job, orvex_clock::SteadyTime now) const {
  const auto* failed = std::get_if<job_status::Failed>(&job.status.state());
  Object row;
  row.set("id", Value(id));
  row.set("status", Value(job.status.word()));
  row.set("awaiting", job.status.awaiting().value_or(Value()));
  row.set("waiting", job.status.waiting().value_or(Value()));
  row.set("error", failed != nullptr ? Value(failed->message) : Value());
  row.set("elapsedMs", Value(elapsed_ms(job.started, now)));
  row.set("sourcePreview", Value(job.source_preview));
  row.set("logs", lines_value(job.logs->lines()));
  row.set("result", job.result->value().value_or(Value()));
  row.set("finished", Value(job.finished.has_value()));
  return Value(std::move(row));
}

Result<Value> CodeMode::check_status(std::string_view job_id) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  prune_locked(now);
  const auto found = jobs_.find(job_id);
  if (found == jobs_.end()) {
    return std::unexpected(
        ApiError(code::not_found, "no job " + std::string(job_id) + " (finished and pruned, or never started)"));
  }
  return row_locked(found->first, found->second, now);
}

Value CodeMode::jobs_list() {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::vector<std::pair<orvex_clock::SteadyTime, Value>> rows;
  {
    std::lock_guard lock(mu_);
    prune_locked(now);
    rows.reserve(jobs_.size());
    for (const auto& [id, job] : jobs_) rows.emplace_back(job.started, row_locked(id, job, now));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  orvex_json::Array jobs;
  jobs.reserve(rows.size());
  for (auto& row : rows) jobs.push_back(std::move(row.second));
  return Value(Object{{"jobs", Value(std::move(jobs))}});
}

Value CodeMode::jobs_context() {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  orvex_json::Array out;
  std::lock_guard lock(mu_);
  prune_locked(now);
  for (const auto& [id, job] : jobs_) {
    if (job.finished) continue;
    out.emplace_back(Object{{"id", Value(id)}, {"status", Value(job.status.word())}});
  }
  return Value(std::move(out));
}

orvex_host::ports::CodeJobs CodeMode::jobs_active() {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  orvex_host::ports::CodeJobs flags;
  std::lock_guard lock(mu_);
  prune_locked(now);
  for (const auto& [id, job] : jobs_) {
    if (job.finished) continue;
    flags.active = true;
    if (job.status.is<job_status::Running>() && id.starts_with("chat-")) flags.from_chat = true;
    if (job.status.is<job_status::AwaitingPermission>()) flags.waiting = true;
  }
  return flags;
}

void CodeMode::set_awaiting(std::string_view job_id, std::string capability, std::string subject) {
  job_status::set_awaiting(*this, job_id, std::move(capability), std::move(subject));
}

void CodeMode::clear_awaiting(std::string_view job_id) { job_status::clear_awaiting(*this, job_id); }

Result<Value> CodeMode::cancel(std::string_view job_id) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  const bool found = with_job(job_id, [&](Job& job) {
    if (job.isolate) job.isolate->terminate();
    job.status = job_status::Cancelled{};
    job.finished = now;
  });
  if (!found) return std::unexpected(ApiError(code::not_found, "no active code run " + std::string(job_id)));
  return Value(Object{{"cancelled", Value(true)}});
}

bool CodeMode::settle(std::string_view job_id, const RunOutcome& outcome) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  bool cancelled = false;
  with_job(job_id, [&](Job& job) {
    cancelled = job.status.is<job_status::Cancelled>();
    if (!cancelled) {
      if (outcome) {
        job.status = job_status::Done{};
      } else if (outcome.error().code == code::timeout) {
        job.status = job_status::TimedOut{};
      } else {
        job.status = job_status::Failed{outcome.error().message};
      }
    }
    job.finished = now;
  });
  return cancelled;
}

// ---- what runs do with the table ----

std::string preview_of(std::string_view source) {
  return orvex_text::clip_chars(orvex_text::first_filled_line(source), kPreviewChars);
}

void log_line(const RunCtx& ctx, std::string_view stream, std::string line) {
  orvex_text::truncate_bytes_on_char_boundary(line, Logs::kMaxLineBytes);
  const bool kept = ctx.logs ? ctx.logs->append(line) : true;
  if (ctx.app_console && ctx.app_console->console) ctx.app_console->console->record(ctx.app_console->key, stream, line);
  // A script run publishes only the lines it keeps, so that a flood of output is bounded on the
  // bus as well; a package's console lines are all published.
  if (ctx.host && (kept || ctx.app_console)) {
    ctx.host->bus().emit(orvex_desktop_model::events::CodeLog{ctx.job_id, std::string(stream), std::move(line)});
  }
}

ApiError classify_exec_error(std::string_view failure) {
  if (failure == "out_of_memory") {
    return ApiError("out_of_memory", "the script ran out of memory (" + std::to_string(kHeapLimitMb) +
                                         " MB) and was stopped — return less, or read it in pages");
  }
  if (failure == "timeout") return ApiError(code::timeout, "code run exceeded its time limit");
  if (failure.find(kTerminated) != std::string_view::npos) return ApiError(code::cancelled, "code run was terminated");
  return ApiError(code::script_error, failure);
}

RunOutcome kept_outcome(const RunOutcome& outcome) {
  const Value* result = outcome ? outcome->find("result") : nullptr;
  if (result == nullptr || orvex_wm_types::answer::to_json_within(*result, kKeptResultBytes)) return outcome;
  Value kept = *outcome;
  kept.as_object().set("result", orvex_wm_types::answer::kept_within(*result, kKeptResultBytes));
  return kept;
}

RunOutcome finalize_job(CodeMode& table, orvex_host::host::Host& host, std::string_view job_id, const RunCtx& ctx,
                        const CallLog& calls, const std::optional<std::string>& failure, bool detached) {
  const std::vector<std::string> lines = ctx.logs ? ctx.logs->lines() : std::vector<std::string>();
  std::optional<Report> report = ctx.result ? ctx.result->take() : std::nullopt;
  RunOutcome outcome = outcome_of(job_id, std::move(report), lines, failure);
  const bool cancelled = table.settle(job_id, outcome);

  const std::shared_ptr<hooks::CodeHooks> hooks = hooks::hooks_of(host);
  {
    const auto span = stage_of(ctx, "finalize");
    hooks->job_settled(host, job_id, kept_outcome(outcome), lines, calls.to_json(), cancelled);
  }
  {
    const auto span = stage_of(ctx, "deliver");
    orvex_desktop_model::events::CodeDone done;
    done.run_id = std::string(job_id);
    done.ok = outcome.has_value();
    if (outcome) {
      const Value* result = outcome->find("result");
      done.result = result != nullptr ? *result : Value();
    } else {
      done.error = orvex_desktop_protocol::ws::ApiErrorBody::from(outcome.error());
    }
    host.bus().emit(std::move(done));
  }
  if (detached) hooks->job_done_detached(host, job_id, ctx.person_turn, outcome);
  // The run is over: the wake signals it took for its sleeps serve nobody now.
  reply_wake::release_run(job_id);
  return outcome;
}

}  // namespace orvex_codemode_host::codemode
