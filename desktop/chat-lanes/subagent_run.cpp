#include "desktop/chat-lanes/subagent_loop.h"
#include "desktop/chat-lanes/subagent_run.h"
#include "desktop/chat-lanes/workbench_turn.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/ledger.h"
#include "desktop/chat-lanes/live_chat.h"
#include "desktop/chat-lanes/model_failure.h"
#include "desktop/chat-lanes/screen.h"
#include "desktop/chat-lanes/subagent_wait.h"
#include "desktop/chat-lanes/task_trace.h"
#include "desktop/chat/chat.h"
#include "desktop/chat/jobs.h"
#include "desktop/chat/record.h"
#include "desktop/chat/turn.h"
#include "desktop/host/events.h"
#include "desktop/settings/store.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/protocol/repl.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/hash/uuid.h"
#include "libs/platform/log/log.h"

namespace orvex_chat_lanes::lanes::subagent {
namespace {

using orvex_json::Object;
using orvex_json::Value;
using Caller = orvex_wm_types::caller::Caller;

constexpr std::string_view kTarget = "orvex_chat_lanes::lanes::subagent";

constexpr std::string_view kViewerRefusal =
    "not allowed for a viewer's request: only confetti, a Restream celebration or the music "
    "(wm.apps[\"epidemic-sound\"]) may be called";
constexpr std::string_view kCancelledAtScreen = "the task was cancelled while it waited for the screen";
constexpr std::string_view kCancelledWhileRunning = "the task was cancelled while this ran";
constexpr std::string_view kScriptFailed = "the script failed";

// How long past its watchdog a background job is watched, and how often it is looked at.
constexpr std::uint64_t kWatchGraceMs = 60000;
constexpr std::chrono::milliseconds kWatchPoll{500};

Value failure(std::string_view error) { return Object{{"ok", false}, {"error", Value(error)}}; }

// ---- waits raced against the task's cancellation ----

enum class Ended : std::uint8_t { done, cancelled, deadline };

template <class T>
struct Raced {
  Ended ended = Ended::done;
  std::optional<T> value{};
};

template <class T>
orvex_engine::Task<std::optional<T>> finished(orvex_engine::Task<T> work) {
  T value = co_await std::move(work);
  co_return std::optional<T>(std::move(value));
}

template <class T>
orvex_engine::Task<std::optional<T>> until_cancelled(std::shared_ptr<const registry::Task> task) {
  co_await cancelled(std::move(task));
  co_return std::optional<T>();
}

// The work's value, unless the task is asked to stop (or the deadline passes) first; the work is
// then freed at its wait.
template <class T>
orvex_engine::Task<Raced<T>> raced(std::shared_ptr<const registry::Task> task, orvex_engine::Task<T> work,
                                   std::optional<orvex_clock::SteadyTime> deadline) {
  orvex_engine::Race<std::optional<T>> race(task->clock());
  race.add(finished(std::move(work)));
  race.add(until_cancelled<T>(task));
  auto first = co_await race.next(deadline);
  if (!first) co_return Raced<T>{Ended::deadline, std::nullopt};
  if (first->index != 0) co_return Raced<T>{Ended::cancelled, std::nullopt};
  co_return Raced<T>{Ended::done, std::move(first->value)};
}

// Waits until `until` by the task's clock; answers whether the task was asked to stop first.
orvex_engine::Task<bool> pause(std::shared_ptr<const registry::Task> task,
                               std::optional<orvex_clock::SteadyTime> until) {
  orvex_engine::Race<std::optional<bool>> race(task->clock());
  race.add(until_cancelled<bool>(task));
  auto first = co_await race.next(until);
  co_return first.has_value();
}

orvex_engine::Task<scheduler::Slot> acquire(std::shared_ptr<scheduler::Slots> pool) {
  scheduler::Slot slot = co_await pool->acquire();
  co_return slot;
}

// ---- the chat call ----

void announce(core::LanesCore& env) { env.bus().emit(orvex_desktop_model::events::ChatChanged{}); }

// Finishes the run's call in the chat with the record: its result when it worked, else its error.
void finish_call(core::LanesCore& env, std::uint64_t call, const Value& record) {
  const Value* ok = record.find("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) {
    const Value* result = record.find("result");
    env.chat().finish_spoken_call(call, orvex_chat::chat::record::Outcome::value(result != nullptr ? *result : Value()));
  } else {
    const Value* error = record.find("error");
    const std::string* text = error != nullptr ? error->if_string() : nullptr;
    env.chat().finish_spoken_call(
        call, orvex_chat::chat::record::Outcome::failed(text != nullptr ? *text : std::string(kScriptFailed)));
  }
  announce(env);
}

// ---- task states of a waiting job ----

bool is_waiting(const registry::State& state) {
  return std::holds_alternative<registry::State::WaitingPerson>(state.value) ||
         std::holds_alternative<registry::State::WaitingTimer>(state.value) ||
         std::holds_alternative<registry::State::WaitingAgent>(state.value);
}

registry::State waiting_state(const scheduler::Wait& wait) {
  struct Of {
    registry::State operator()(const scheduler::Wait::Person& p) const {
      return registry::State(registry::State::WaitingPerson{p.subject});
    }
    registry::State operator()(const scheduler::Wait::Timer& t) const {
      return registry::State(registry::State::WaitingTimer{t.due_ms});
    }
    registry::State operator()(const scheduler::Wait::Agent& a) const {
      return registry::State(registry::State::WaitingAgent{a.name});
    }
  };
  return std::visit(Of{}, wait.on);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// ---- watching a job that goes on in the background ----

orvex_engine::Task<Value> watch(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                                std::string job_id, std::uint64_t watchdog_ms,
                                std::optional<ScreenLease::Hold>& screen) {
  const orvex_clock::Clock& clock = task->clock();
  const std::uint64_t limit_ms = saturating_add(watchdog_ms, kWatchGraceMs);
  const std::optional<orvex_clock::SteadyTime> deadline =
      orvex_clock::deadline_after(clock, std::chrono::milliseconds(limit_ms));
  const Caller caller = Caller::Task{task->id()};
  std::optional<scheduler::Wait> noted;
  bool told = false;

  for (;;) {
    auto read_result = [env, caller, job_id] {
      return orvex_chat::jobs::result(*env, caller, Value(Object{{"id", Value(job_id)}}));
    };
    orvex_chat::jobs::Answer result = co_await orvex_engine::blocking(std::move(read_result));
    const Value* settled = result ? result->find("settled") : nullptr;
    if (settled != nullptr && settled->is_bool() && settled->as_bool()) {
      if (is_waiting(task->state())) {
        const bool again = co_await resume(env, task);
        if (!again) co_return failure(kCancelledWhileRunning);
      }
      co_return report::unwrap_run(settled_observation(*result));
    }

    auto read_status = [env, caller, job_id] { return orvex_chat::jobs::status(*env, caller, job_id); };
    orvex_chat::jobs::Answer status = co_await orvex_engine::blocking(std::move(read_status));
    const Value* row = status ? &*status : nullptr;
    std::optional<scheduler::Wait> wait = scheduler::waiting_on(row, row);
    if (wait != noted) {
      if (wait) {
        if (std::holds_alternative<scheduler::Wait::Person>(wait->on)) {
          screen.reset();  // the screen is free for others while the person answers
          if (!told) {
            told = true;
            tell(env, *task, fast::kWaitingForPerson);
          }
        }
        task->give_back_slot();
        task->set_state(waiting_state(*wait));
      } else {
        const bool again = co_await resume(env, task);
        if (!again) {
          env->cancel_job(job_id);
          co_return failure(kCancelledWhileRunning);
        }
      }
      noted = std::move(wait);
    }

    if (!deadline || clock.steady_now() < *deadline) {
      const std::optional<orvex_clock::SteadyTime> next = orvex_clock::deadline_after(clock, kWatchPoll);
      if (co_await pause(task, next)) {
        env->cancel_job(job_id);
        screen.reset();
        co_return failure(kCancelledWhileRunning);
      }
      continue;
    }

    env->cancel_job(job_id);
    if (is_waiting(task->state())) co_await resume(env, task);
    co_return failure(fmt::format("the job ran past its watchdog ({} s) without settling and was stopped",
                                  limit_ms / 1000));
  }
}

// The job's id when the record says the job goes on in the background.
std::optional<std::string> background_job(const Value& record) {
  const Value* result = record.find("result");
  const Value* id = result != nullptr ? result->find("jobId") : nullptr;
  const std::string* text = id != nullptr ? id->if_string() : nullptr;
  return text != nullptr ? std::optional<std::string>(*text) : std::nullopt;
}

// Steps 3 to 8 of a run: the record, with the screen's hold kept in `screen` while it is held.
orvex_engine::Task<Value> attempt(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                                  std::string code, std::string job_id, std::optional<ScreenLease::Hold>& screen) {
  if (task->is_viewer() && !chat::viewer_allows(code)) {
    ORVEX_LOG_WARN(kTarget, "lanes: viewer task {} tried a call outside the effects; refused", task->id());
    co_return failure(kViewerRefusal);
  }

  if (desktop::touches_screen(code)) {
    std::expected<ScreenLease::Hold, ScreenLease::Refusal> hold = co_await ScreenLease::process().take(task);
    if (!hold) {
      if (hold.error() == ScreenLease::Refusal::cancelled) co_return failure(kCancelledAtScreen);
      co_return failure(fmt::format("the screen was busy with another task's run for {} s; nothing ran — try "
                                    "again in a moment",
                                    ScreenLease::kWait.count()));
    }
    screen.emplace(std::move(*hold));
  }

  const std::uint64_t watchdog_ms = env->settings().get()->code.watchdog_ms;
  core::CodeRun run{.source = orvex_desktop_protocol::repl::as_repl_source(code),
                    .job_id = job_id,
                    .caller = Caller::Task{task->id()},
                    .diagnostics = task->diagnostics.load(),
                    .origin = task->origin()};
  orvex_engine::Task<core::Result<Value>> job = env->run_code(std::move(run));
  Raced<core::Result<Value>> outcome = co_await raced(task, std::move(job), std::nullopt);
  if (outcome.ended != Ended::done) {
    env->cancel_job(job_id);
    co_return failure(kCancelledWhileRunning);
  }

  Value record = report::unwrap_run(orvex_chat::chat::turn::observe(std::move(*outcome.value)));
  const std::optional<std::string> background = background_job(record);
  if (!background) co_return record;
  co_return co_await watch(env, task, *background, watchdog_ms, screen);
}

std::mutex& tell_mu() {
  static std::mutex mu;
  return mu;
}
Tell& tell_slot() {
  static Tell slot;
  return slot;
}

}  // namespace

std::string job_id_for(std::string_view task_id, std::uint64_t run) {
  std::string uuid = orvex_hash::Uuid::new_v4().to_string();
  std::erase(uuid, '-');
  return fmt::format("task-{}-r{}-{}", task_id, run, uuid);
}

// ---- the screen's lease ----

ScreenLease::ScreenLease() : slots_(scheduler::Slots::make(1)) {}

ScreenLease& ScreenLease::process() {
  static ScreenLease lease;
  return lease;
}

orvex_engine::Task<std::expected<ScreenLease::Hold, ScreenLease::Refusal>> ScreenLease::take(
    std::shared_ptr<const registry::Task> task) {
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(task->clock(), kWait);
  Raced<Hold> got = co_await raced(task, acquire(slots_), deadline);
  if (got.ended == Ended::cancelled) co_return std::unexpected(Refusal::cancelled);
  if (got.ended == Ended::deadline) co_return std::unexpected(Refusal::busy);
  co_return std::move(*got.value);
}

bool ScreenLease::held() const { return slots_->in_use() > 0; }
std::size_t ScreenLease::waiting() const { return slots_->waiting(); }

// ---- one run ----

orvex_engine::Task<Value> run_one(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task,
                                  std::string code, std::string job_id) {
  task->start_run(code, job_id);
  task_trace::run_mark("run.start");
  const std::uint64_t call = env->chat().begin_task_call(task->turn.load(), job_id, code, task->origin());
  announce(*env);

  std::optional<ScreenLease::Hold> screen;
  Value record = co_await attempt(env, task, std::move(code), std::move(job_id), screen);
  finish_call(*env, call, record);

  screen.reset();
  task_trace::run_mark("run.done");
  co_return record;
}

orvex_engine::Task<bool> resume(std::shared_ptr<core::LanesCore> env, std::shared_ptr<registry::Task> task) {
  task->set_state(registry::State::queued());
  auto taking = take_slot(std::move(env), task);
  const bool held = co_await std::move(taking);
  if (held) task->set_state(registry::State::running());
  co_return held;
}

Value settled_observation(const Value& job_result) {
  const Value* ok = job_result.find("ok");
  if (ok != nullptr && ok->is_bool() && ok->as_bool()) {
    const Value* result = job_result.find("result");
    return Object{{"ok", true}, {"result", result != nullptr ? *result : Value()}};
  }
  const Value* error = job_result.find("error");
  const Value* message = error != nullptr ? error->find("message") : nullptr;
  if (message != nullptr && message->is_string()) return failure(message->as_string());
  const Value* state = job_result.find("state");
  if (state != nullptr && state->is_string()) return failure("the job ended " + state->as_string());
  return failure("the job ended without a result");
}

report::Report runtime_partial(const registry::Task& task, std::string_view error) {
  const std::vector<registry::Step> steps = task.step_list().get();
  std::vector<report::Claim> claims;
  for (const ledger::Entry& entry : ledger::entries(steps)) {
    if (!entry.ok()) continue;
    claims.push_back(report::Claim{entry.claim(), "r" + std::to_string(entry.run)});
  }
  std::string text = "ran out of context before it finished (";
  text.append(model_failure::describe_as(model_failure::Kind::ContextOverflow, error, 2));
  text.append("); split what is left into smaller tasks");
  return report::Report::from_runtime_with(report::Status::partial, std::move(claims), std::move(text));
}

void set_tell(Tell tell) {
  std::lock_guard lock(tell_mu());
  tell_slot() = std::move(tell);
}

void tell(const std::shared_ptr<core::LanesCore>& env, const registry::Task& task, std::string_view line) {
  Tell installed;
  {
    std::lock_guard lock(tell_mu());
    installed = tell_slot();
  }
  if (!installed) {
    ORVEX_LOG_DEBUG(kTarget, "lanes: task {} has nobody to tell: {}", task.id(), line);
    return;
  }
  installed(env, task, line);
}

}  // namespace orvex_chat_lanes::lanes::subagent
