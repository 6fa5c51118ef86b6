// The task registry: every task handed off lives here, for the rest of the program's run, as one
// shared record that the hand-off, the run loop, the views and the commands all meet at.
//
// Every mutable part of a record has a lock of its own (or is atomic), and the operations here
// take one lock at a time and hand out copies. Where two are held, the order is: the registry's
// list before a task's state, the corrections before the state, the plan before the steps; the
// messages before the steps, the steps before the noted runs, the noted runs before the results.
// Callbacks are called on the calling thread once every lock is released, so a callback may call
// back into the registry.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/chat-lanes/brief.h"
#include "desktop/chat-lanes/checkpoint.h"
#include "desktop/chat-lanes/report.h"
#include "desktop/chat-lanes/route.h"
#include "desktop/chat-lanes/scheduler.h"
#include "desktop/chat-lanes/task_trace.h"
#include "desktop/chat-lanes/window_state.h"
#include "desktop/shared/permissions/provenance.h"
#include "desktop/wm-types/error.h"
#include "libs/execution/rurodi-model/model.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/json/value.h"

namespace orvex_chat_lanes::lanes::registry {

using Origin = orvex_desktop_permissions::provenance::Origin;

// Milliseconds since the Unix epoch by the clock, 0 before it.
std::uint64_t now_ms(const orvex_clock::Clock& clock);

// A value behind a lock of its own, read and changed as a whole or through a function that runs
// under the lock (which must not call out).
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

// Where a task stands. A finished state carries the report's status and is named after it, so a
// state has ten names in all.
class State {
 public:
  struct Queued {
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  struct Running {
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct WaitingPerson {
    std::string what;  // what the person is asked for
    friend bool operator==(const WaitingPerson&, const WaitingPerson&) = default;
  };
  struct WaitingTimer {
    std::uint64_t until_ms = 0;  // when the timer is due
    friend bool operator==(const WaitingTimer&, const WaitingTimer&) = default;
  };
  struct WaitingAgent {
    std::string agent;
    friend bool operator==(const WaitingAgent&, const WaitingAgent&) = default;
  };
  // The variant's index is the state's kind: 0 to 4 as listed, 5 finished.
  using Variant = std::variant<Queued, Running, WaitingPerson, WaitingTimer, WaitingAgent, report::Status>;

  State() = default;
  State(Variant v) : value(std::move(v)) {}
  static State queued() { return State(Queued{}); }
  static State running() { return State(Running{}); }
  static State finished(report::Status status) { return State(status); }

  std::uint8_t kind() const { return static_cast<std::uint8_t>(value.index()); }
  bool is_finished() const { return std::holds_alternative<report::Status>(value); }
  // The status of a finished state.
  std::optional<report::Status> status() const;
  // "blocked": finished, and waiting for the person's answer to its question.
  bool is_blocked() const { return status() == report::Status::blocked; }
  std::string_view name() const;

  Variant value;
  friend bool operator==(const State&, const State&) = default;
};

using ChangeCallback = std::function<void(std::string_view id, const State& state)>;
using StepCallback = std::function<void(std::string_view id)>;

// The registry's two callbacks, each replaced (not added to) when installed again.
class Listeners {
 public:
  void set_change(ChangeCallback callback);
  void set_step(StepCallback callback);
  std::shared_ptr<const ChangeCallback> change() const;
  std::shared_ptr<const StepCallback> step() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const ChangeCallback> change_;
  std::shared_ptr<const StepCallback> step_;
};

// The script a step ran.
struct StepRun {
  std::string label;  // "r1", "r2", …
  std::string source;
  std::optional<std::string> run_id{};  // the code-mode run id, when one was given
  std::optional<std::uint64_t> started_ms{};  // when the run started, when known
  std::optional<std::uint64_t> ms{};          // how long it ran, when known
  friend bool operator==(const StepRun&, const StepRun&) = default;
};

// One finished step.
struct Step {
  std::uint64_t started_ms = 0;
  std::uint64_t replied_ms = 0;  // when its reply was complete
  orvex_json::Value request;
  std::string reply;
  std::optional<StepRun> run;
  std::optional<orvex_json::Value> result;
  std::vector<std::string> loaded;  // namespaces loaded at this step
  std::uint64_t input_tokens = 0;
  std::uint64_t cached_input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::string note{};  // the loop's notes on the step, joined with "; "; empty when none
  friend bool operator==(const Step&, const Step&) = default;
};

// The script started in the current step.
struct RunInFlight {
  std::string source;
  std::string run_id;
  std::uint64_t started_ms = 0;
  friend bool operator==(const RunInFlight&, const RunInFlight&) = default;
};

// Corrections the person or the assistant sent to a running task.
struct Corrections {
  std::vector<std::string> pending;  // not yet given to the model
  std::uint64_t delivered = 0;       // given to the model
  std::uint64_t undelivered = 0;     // dropped unread when the task finished
  bool closed = false;               // no further corrections are taken
  friend bool operator==(const Corrections&, const Corrections&) = default;
};

// What of the task the task repository already holds.
struct Durable {
  std::uint64_t messages = 0;
  std::uint64_t results = 0;
  std::optional<std::string> uid;
  friend bool operator==(const Durable&, const Durable&) = default;
};

// Why a correction was not delivered.
struct SteerRefusal {
  enum class Kind : std::uint8_t { no_such_task, ended, waiting_on_answer };
  Kind kind = Kind::no_such_task;
  std::string state;  // the state's name, for `ended`

  orvex_wm_types::error::ApiError error(std::string_view id) const;
  friend bool operator==(const SteerRefusal&, const SteerRefusal&) = default;
};

class Task {
  struct Private {};

 public:
  // A new task: the origin gets a task hop via the id; created and state-since are now; queued
  // with a budget of 64 steps.
  static std::shared_ptr<Task> make(std::string id, std::string text, std::size_t turn, bool spoken, Origin origin,
                                    std::shared_ptr<Listeners> listeners,
                                    std::shared_ptr<const orvex_clock::Clock> clock);
  // A task rebuilt from its checkpoint and its stored messages, results and steps. It stays
  // queued; the caller sets the stored state, report and finish time.
  static std::shared_ptr<Task> restored(std::string id, std::string text, std::optional<std::string> uid,
                                        checkpoint::Checkpoint checkpoint,
                                        std::vector<rurodi_model::model::Message> messages,
                                        std::vector<orvex_json::Value> results, std::vector<Step> steps,
                                        std::shared_ptr<Listeners> listeners,
                                        std::shared_ptr<const orvex_clock::Clock> clock);

  Task(Private, std::string id, std::string text, std::size_t turn, bool spoken, Origin origin,
       std::shared_ptr<Listeners> listeners, std::shared_ptr<const orvex_clock::Clock> clock);
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  const std::string& id() const { return id_; }
  const std::string& text() const { return text_; }
  bool spoken() const { return spoken_; }
  std::uint64_t created_ms() const { return created_ms_.load(); }
  const orvex_clock::Clock& clock() const { return *clock_; }

  State state() const { return state_.get(); }
  // Finishing stamps the finish time and closes corrections (pending ones count as undelivered
  // and are logged); every call then notifies the change callback, also without a change.
  void set_state(State state);
  std::uint64_t state_since_ms() const { return state_since_ms_.get(); }

  std::optional<std::string> given_title() const { return title_.get(); }
  // Whitespace runs collapsed to one space and trimmed; a blank or absent text leaves no title.
  void set_title(std::optional<std::string_view> title);
  std::optional<std::string> request() const { return request_.get(); }
  void set_request(std::string request) { request_.set(std::move(request)); }
  std::optional<std::string> model() const { return model_.get(); }
  void set_model(std::string model) { model_.set(std::move(model)); }

  std::optional<std::string> progress() const;
  std::optional<std::uint64_t> progress_ms() const;
  // Stores the trimmed note stamped now; calls the step callback only when the note changed.
  void set_progress(std::string_view text);

  Origin origin() const { return origin_.get(); }
  bool is_viewer() const;
  // An input from anyone but the person at the host lowers the task's origin to it.
  void taint(const Origin& input);

  std::shared_ptr<scheduler::Slots> slot_pool() const;
  // Sets the pool unless one is set already; answers whether it was set.
  bool set_slot_pool(std::shared_ptr<scheduler::Slots> pool);
  bool holds_slot() const;
  // Keeps the slot, releasing any held before.
  void keep_slot(scheduler::Slot slot);
  // Releases the held slot, if any.
  void give_back_slot();

  // A run started now, replacing any earlier one; then the step callback.
  void start_run(std::string source, std::string run_id);
  std::optional<RunInFlight> run_in_flight() const { return run_in_flight_.get(); }
  // Appends the step and clears the run in flight; then the step callback.
  void push_step(Step step);
  std::vector<Step> steps() const { return steps_.get(); }
  // The step list itself, for readers that hold its lock together with others (steps first).
  const Locked<std::vector<Step>>& step_list() const { return steps_; }
  // The finding each run of a ledger entry makes, noted as its step is pushed (or restored) so
  // that a checkpoint does not rebuild the claims from every step, nor planning the job lookup.
  // Held after the steps' and the messages' locks and before the results' lock.
  struct NotedRun {
    std::uint64_t run = 0;           // its run number
    bool ok = false;                 // the run record says it worked
    checkpoint::Finding finding{};   // its text, evidence "rN" and job; no id, not verified
  };
  const Locked<std::vector<NotedRun>>& noted_runs() const { return noted_; }
  // Calls the step callback with the id, if one is installed.
  void stepped() const;

  std::optional<std::uint64_t> finished_ms() const { return finished_ms_.get(); }
  void set_finished_ms(std::optional<std::uint64_t> ms) { finished_ms_.set(ms); }

  std::vector<std::string> take_answers();
  void deliver(checkpoint::Promotion promotion);
  std::vector<checkpoint::Promotion> take_promoted();
  std::vector<checkpoint::Promotion> pending_promoted() const { return promoted_.get(); }

  void set_report(report::CheckedReport report) { report_.set(std::move(report)); }
  std::optional<report::CheckedReport> report() const { return report_.get(); }

  Corrections corrections() const { return corrections_.get(); }
  // Takes the pending corrections for the next step, counting them as delivered.
  std::vector<std::string> take_corrections();
  // Closes the corrections unless one is pending, in one hold of their lock; whether it closed
  // them. A report is accepted only when this answers true, so a correction either arrives before
  // (and the task carries on) or is refused as ended.
  bool close_corrections_unless_pending();

  std::optional<checkpoint::Checkpoint> restored_from() const { return checkpoint_.get(); }
  bool is_restored() const {
    return checkpoint_.with([](const std::optional<checkpoint::Checkpoint>& c) { return c.has_value(); });
  }

  bool cancel_requested() const { return cancel_requested_.load(); }
  // Register on it, then read `cancel_requested`, so that an earlier request is not missed.
  const orvex_engine::Notify& cancel_notification() const { return cancel_notify_; }

  // Run-loop state, each behind a lock of its own.
  Locked<std::vector<rurodi_model::model::Message>> messages;
  Locked<std::vector<orvex_json::Value>> results;  // one run record per script run, in order
  Locked<std::string> system;
  Locked<std::optional<std::uint64_t>> model_call_since_ms;
  Locked<std::optional<brief::Brief>> brief;
  Locked<std::optional<route::Plan>> plan;
  Locked<task_window::WindowState> window;
  Locked<task_window::LedgerCache> ledger_cache;
  Locked<Durable> durable;
  Locked<std::vector<std::string>> loaded;
  Locked<task_trace::Prep> marks;

  std::atomic<std::size_t> turn;
  std::atomic<std::uint64_t> budget_used{0};
  std::atomic<std::uint64_t> step_budget{64};
  std::atomic<bool> diagnostics{false};
  std::atomic<bool> quiet{false};

 private:
  friend class Registry;
  struct Progress {
    std::optional<std::string> text;
    std::optional<std::uint64_t> at_ms;
  };

  void request_cancel();
  void notify_step() const;
  void notify_change(const State& state) const;

  const std::string id_;
  const std::string text_;
  const bool spoken_;
  const std::shared_ptr<Listeners> listeners_;
  const std::shared_ptr<const orvex_clock::Clock> clock_;
  std::atomic<std::uint64_t> created_ms_;

  Locked<Origin> origin_;
  Locked<State> state_;
  Locked<std::uint64_t> state_since_ms_;
  Locked<std::shared_ptr<scheduler::Slots>> slot_pool_;
  Locked<std::optional<scheduler::Slot>> slot_;
  Locked<std::optional<std::string>> title_;
  Locked<Progress> progress_;
  Locked<std::vector<std::string>> answers_;
  Locked<std::vector<Step>> steps_;
  Locked<std::vector<NotedRun>> noted_;
  Locked<std::optional<report::CheckedReport>> report_;
  Locked<std::optional<std::uint64_t>> finished_ms_;
  Locked<std::optional<RunInFlight>> run_in_flight_;
  Locked<Corrections> corrections_;
  Locked<std::optional<std::string>> request_;
  Locked<std::optional<std::string>> model_;
  Locked<std::vector<checkpoint::Promotion>> promoted_;
  Locked<std::optional<checkpoint::Checkpoint>> checkpoint_;

  std::atomic<bool> cancel_requested_{false};
  orvex_engine::Notify cancel_notify_;
};

// Whether and when a task finished.
struct NotHeld {
  friend bool operator==(const NotHeld&, const NotHeld&) = default;
};
struct Unfinished {
  friend bool operator==(const Unfinished&, const Unfinished&) = default;
};
using FinishedAt = std::variant<NotHeld, Unfinished, std::int64_t>;

class Registry {
 public:
  // A slot pool of 8, no callbacks, no tasks, ids numbered from 1; stamps read `clock`.
  explicit Registry(std::shared_ptr<const orvex_clock::Clock> clock);
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::shared_ptr<scheduler::Slots>& slots() const { return slots_; }
  const orvex_clock::Clock& clock() const { return *clock_; }
  const std::shared_ptr<const orvex_clock::Clock>& clock_handle() const { return clock_; }

  // The callbacks, for rebuilding a task with `Task::restored`.
  const std::shared_ptr<Listeners>& listeners() const { return listeners_; }
  void listen(ChangeCallback callback);
  void listen_steps(StepCallback callback);

  // The number for the next task id, counted up.
  std::uint64_t take_next() { return next_.fetch_add(1); }
  // Raises the counter to at least `at_least`.
  void raise_next(std::uint64_t at_least);
  std::uint64_t next() const { return next_.load(); }

  // Makes a queued task of the trimmed text, appends it (keeping at most 50 finished tasks, never
  // removing an unfinished one) and tells the change callback. Ids are not checked for uniqueness.
  std::shared_ptr<Task> create(std::string id, std::string_view text, std::size_t turn, bool spoken,
                               Origin origin);
  // Takes in a restored task in place of every held task with its id, at the end of the list.
  void restore(std::shared_ptr<Task> task);

  // Ids are trimmed of surrounding white space, then compared exactly; the earliest match wins.
  std::shared_ptr<Task> get(std::string_view id) const;
  std::vector<std::shared_ptr<Task>> active() const;
  std::vector<std::shared_ptr<Task>> all() const;

  // Asks an unfinished task to stop and wakes its waiters; false for no such or a finished task.
  bool cancel(std::string_view id);
  // Gives a blocked task the person's answer and queues it again; none for any other task.
  std::shared_ptr<Task> answer(std::string_view id, std::string_view text);
  // Queues a correction for the task's next step.
  std::expected<std::shared_ptr<Task>, SteerRefusal> steer(std::string_view id, std::string_view text);

  FinishedAt finished_at(std::string_view id) const;

 private:
  const std::shared_ptr<scheduler::Slots> slots_;
  const std::shared_ptr<const orvex_clock::Clock> clock_;
  const std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::atomic<std::uint64_t> next_{1};
};

// The process-wide registry, made on first use, stamping by the system's clock.
Registry& registry();

// Whether and when the process-wide registry's task finished.
FinishedAt finished_at(std::string_view id);

}  // namespace orvex_chat_lanes::lanes::registry
