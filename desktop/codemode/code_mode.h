// The code-mode job table: the live view of every script run, from its registration until a
// little while after it settled. The core owns one for its whole life; runs, their finalizers and
// the job commands share it.
//
// One mutex guards the whole table; every operation holds it only for its own short work, never
// across a wait. A job's console lines, result slot and isolate handle have locks of their own;
// the table takes the lines' and the slot's locks while it holds its own (to build rows), never
// the other way round, and `finalize_job` reads them before it takes the table's lock.
//
// Time comes from the clock the table is made with: a job's start, its finish, its elapsed time
// and the 20 seconds a settled job stays listed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "desktop/codemode/call_log.h"
#include "desktop/codemode/job_status.h"
#include "desktop/codemode/run_ctx.h"
#include "desktop/consent/policy_slot.h"
#include "desktop/consent/task_policy.h"
#include "desktop/host/host.h"
#include "desktop/host/ports.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/platform/v8/isolate_handle.h"

namespace orvex_codemode_host::codemode {

using job_status::JobStatus;
using orvex_wm_types::error::ApiError;
using orvex_wm_types::error::Result;

// One job of the table.
struct Job {
  std::string source_preview;
  JobStatus status;
  orvex_clock::SteadyTime started{};
  // When it settled or was cancelled; none while it runs.
  std::optional<orvex_clock::SteadyTime> finished;
  // Shared with the run context.
  std::shared_ptr<Logs> logs = std::make_shared<Logs>();
  std::shared_ptr<ResultSlot> result = std::make_shared<ResultSlot>();
  // Set by the run's finalizer once the isolate exists; stops the script.
  std::shared_ptr<orvex_v8::IsolateHandle> isolate;
};

// What one script run is asked to do (the policy and its slot aside).
struct RunRequest {
  // How long the caller waits for the outcome before the job is handed over to the background;
  // none: until the run settles.
  std::optional<std::uint64_t> wait_budget_ms;
  // The TypeScript source as submitted.
  std::string code;
  // The job's id; none: "run-" and a new random UUID.
  std::optional<std::string> job_id;
  // Who asked: the identity the script's commands run under.
  orvex_wm_types::caller::Caller caller = orvex_wm_types::caller::Caller::System{};
  // The core: the script's commands are dispatched and the run's events published through it.
  std::shared_ptr<orvex_host::host::Host> host;
  // The isolate's watchdog time.
  std::uint64_t time_limit_ms = 0;
  // The most runs of the table at once, in all and of one caller (by its address): a run past
  // either is refused "busy" before any of it starts (`CodeMode::admit`).
  std::size_t max_runs = 32;
  std::size_t max_runs_per_caller = 16;
};

// The table is always owned by a shared pointer (`create`): a run shares it with its isolate and
// its finalizer.
class CodeMode : public std::enable_shared_from_this<CodeMode> {
 public:
  // How long a settled job stays listed.
  static constexpr std::chrono::seconds kKeepSettled{20};

  // A new empty table on the system's clocks, or on `clock`.
  static std::shared_ptr<CodeMode> create();
  static std::shared_ptr<CodeMode> create(std::shared_ptr<const orvex_clock::Clock> clock);

  explicit CodeMode(std::shared_ptr<const orvex_clock::Clock> clock);
  CodeMode(const CodeMode&) = delete;
  CodeMode& operator=(const CodeMode&) = delete;

  // The table's clock; runs note their start instants on it.
  const orvex_clock::Clock& clock() const noexcept { return *clock_; }

  // ---- runs ----

  // `run_scoped` under a new root policy (`TaskPolicy::root`) in a new empty slot.
  orvex_engine::Task<RunOutcome> run(RunRequest request);

  // Runs the script once as a job of this table, with `policy` installed in `slot` until the job
  // settles, and answers the outcome: the object `finalize_job` builds ({"runId", "result",
  // "logs"}) or its error; "busy" when the request's caps are reached (nothing of the run
  // starts); "transpile_error" with the transpiler's text (no job is registered); "conflict",
  // "run <id> already active"; or, when the wait budget runs out first, the hand-over object
  // {"jobId", "status", "partial": {"logs"}} while the job goes on in the background and is
  // settled later. The run holds its place among the running ones (`admit`) from its start until
  // it settled, waiting caller or not. Must be awaited from a task of an engine: the script's
  // isolate takes a thread of that engine's blocking pool for its whole life, and its finalizer
  // is a task there.
  orvex_engine::Task<RunOutcome> run_scoped(orvex_policy::TaskPolicy policy,
                                            std::shared_ptr<orvex_policy::PolicySlot> slot, RunRequest request);

  // ---- for the runs ----

  // A run's place among the runs of the table, given back exactly once: when it is dropped or
  // released, whichever comes first.
  class RunPlace {
   public:
    RunPlace() = default;
    RunPlace(RunPlace&& other) noexcept = default;
    RunPlace& operator=(RunPlace&& other) noexcept {
      if (this != &other) {
        release();
        table_ = std::move(other.table_);
        caller_ = std::move(other.caller_);
      }
      return *this;
    }
    ~RunPlace() { release(); }
    void release() noexcept;

   private:
    friend class CodeMode;
    RunPlace(std::shared_ptr<CodeMode> table, std::string caller)
        : table_(std::move(table)), caller_(std::move(caller)) {}
    std::shared_ptr<CodeMode> table_;  // null once given back
    std::string caller_;
  };

  // A place for one more run of `caller`, unless `max_per_caller` runs of that caller (by its
  // address) or `max_runs` in all hold one: "busy", "too many scripts of <address> are running
  // (<max>); try again when one finishes" or "too many scripts are running (<max>); try again
  // when one finishes", the caller's cap looked at first. The check and the count happen under
  // one hold of the lock.
  Result<RunPlace> admit(const orvex_wm_types::caller::Caller& caller, std::size_t max_runs,
                         std::size_t max_per_caller);
  // The caps a run is admitted under on an engine whose blocking pool holds at most `pool_bound`
  // threads: the request's, each lowered to `script_room(pool_bound)`. A cap lowered is logged
  // (at warning) once for each value it was lowered from.
  std::pair<std::size_t, std::size_t> caps_within(std::size_t max_runs, std::size_t max_per_caller,
                                                  std::size_t pool_bound);
  // The places held now, in all.
  std::size_t running() const;

  // Adds the job under `job_id`, unless the table holds one under that id: "conflict", "run
  // <id> already active". The check and the insert happen under one hold of the lock, so of two
  // runs with the same id exactly one registers.
  Result<void> register_job(std::string job_id, Job job);
  // Keeps the isolate's handle in the job's entry (replacing an earlier one), so that cancelling
  // can stop the script.
  void store_isolate(std::string_view job_id, std::shared_ptr<orvex_v8::IsolateHandle> handle);
  // The job's status word now; "running" when the table does not hold the job.
  std::string status_word(std::string_view job_id) const;

  // Runs `edit` on the job's entry under the table's lock; false (nothing run) when the table
  // holds no such job. `edit` must not call back into the table.
  bool with_job(std::string_view job_id, const std::function<void(Job&)>& edit);

  // ---- queries and commands ----

  // The job's row, or "not_found", "no job <id> (finished and pruned, or never started)".
  Result<orvex_json::Value> check_status(std::string_view job_id);
  // {"jobs": [rows]}, newest start first: the command "jobs.list".
  orvex_json::Value jobs_list();
  // [{"id", "status"}] of every job that has not finished, in no fixed order.
  orvex_json::Value jobs_context();
  // Some job has not finished; a running (not waiting) job's id begins with "chat-"; some
  // unfinished job awaits permission.
  orvex_host::ports::CodeJobs jobs_active();
  // For questions the consent layer raises on a job's behalf: as `job_status::set_awaiting` and
  // `job_status::clear_awaiting`.
  void set_awaiting(std::string_view job_id, std::string capability, std::string subject);
  void clear_awaiting(std::string_view job_id);
  // Stops the job's script (when its isolate is still there), marks it cancelled and finished
  // now, whatever it was doing, and answers {"cancelled": true}; or "not_found", "no active code
  // run <id>". The commands "code.cancel", the UI's "cancel_code" and the chat's `cancel_job`.
  Result<orvex_json::Value> cancel(std::string_view job_id);
  // Forgets every job that finished 20 whole seconds ago or longer; running jobs stay. Every
  // query above prunes first.
  void prune_finished();

  // Marks the job settled with `outcome` (unless it was cancelled, which it stays) and finished
  // now; whether it had been cancelled. `finalize_job` calls it.
  bool settle(std::string_view job_id, const RunOutcome& outcome);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, Job, Hash, std::equal_to<>>;

  void prune_locked(orvex_clock::SteadyTime now);
  orvex_json::Value row_locked(const std::string& id, const Job& job, orvex_clock::SteadyTime now) const;

  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  Table jobs_;
  // The places held, in all and by caller address (every command-port client is "external", the
  // console "console": each kind of caller without a name of its own shares one count).
  std::size_t running_ = 0;
  std::vector<std::size_t> lowered_caps_logged_;  // cap values already logged as lowered
  std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> running_by_caller_;
};

// The most scripts that may run at once on an engine whose blocking pool holds at most
// `pool_bound` threads. A running script holds one of them for its whole run, so a cap above the
// pool's bound would count runs as running that wait for a thread behind others, and scripts
// holding every thread would starve the file, SQLite and child work that their own commands wait
// for. A quarter of the bound (at least one thread) stays for that work; at least one script runs.
std::size_t script_room(std::size_t pool_bound);

// The first line of `source` that is not blank, trimmed, cut to its first 80 characters and then
// followed by "…" when it was longer; empty for a source of blank lines. Lines end at "\n"; a
// "\r" before it is dropped.
std::string preview_of(std::string_view source);

// One console line of the run (`stream` "stdout" or "stderr"): cut to 102400 bytes at a character
// boundary, kept among the run's first lines (at most 5000 and 1 MiB, see `Logs`), handed to the
// package console when the run has one, and published as a "code.log" event. A package's
// console and its events get every line, also past the bounds; a script run publishes only the
// lines it keeps.
void log_line(const RunCtx& ctx, std::string_view stream, std::string line);

// The most of a run's result, in bytes of its compact JSON, that goes into the run's durable record
// (`CodeHooks::job_settled`); the caller's answer and the "code.done" event carry the result whole.
inline constexpr std::size_t kKeptResultBytes = std::size_t{64} << 10;

// The outcome as the run's durable record keeps it: a result whose compact JSON is longer than
// `kKeptResultBytes` becomes {"truncated": true, "bytes": <its length>, "head": <the JSON text's
// first bytes, at most `kKeptResultBytes`, cut on a character boundary>}; a shorter result and an
// error stay as they are.
RunOutcome kept_outcome(const RunOutcome& outcome);

// Settles a run once its isolate ended, with the isolate's failure text (none when the script ran
// to its end): builds the outcome, marks the job, reports the job to the hooks (its result as
// `kept_outcome` keeps it), publishes
// "code.done", hands a detached run's outcome to the hooks, and lets the reply wakes the run
// registered go. Called once per run, by its finalizer.
RunOutcome finalize_job(CodeMode& table, orvex_host::host::Host& host, std::string_view job_id, const RunCtx& ctx,
                        const CallLog& calls, const std::optional<std::string>& failure, bool detached);

// The command error for an isolate's failure text: "out_of_memory", "timeout", a termination
// ("cancelled"), or the text itself as a "script_error".
ApiError classify_exec_error(std::string_view failure);

// The heap limit of a script's isolate, as the out-of-memory message names it.
inline constexpr std::size_t kHeapLimitMb = 64;

}  // namespace orvex_codemode_host::codemode
