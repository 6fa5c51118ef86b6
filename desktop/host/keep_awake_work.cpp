// The work keep-awake: its watcher, its kicks and its reports.
#include <algorithm>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "desktop/host/host.h"
#include "desktop/host/keep_awake.h"
#include "desktop/host/ports.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_host::keep_awake::work {
namespace {

constexpr std::string_view kTarget = "orvex_host::keep_awake::work";
constexpr std::string_view kHoldTarget = "orvex_host::keep_awake";

// What the report says of its figures. Linux has no App Nap and reports no task priority, so the
// note says how to read them here.
constexpr std::string_view kNote =
    "taskPriority is the process's base priority where the system reports one: Linux does not nap "
    "programs in the background, so it is null here and napped with it. Orvex holds an activity while "
    "agents, mail or jobs are in flight, and lets it go after idleReleaseMs.";

// The current wall time as RFC 3339 in UTC with milliseconds: "2026-12-17T18:36:07.125Z".
std::string utc_millis(const orvex_clock::Clock& clock) {
  return orvex_clock::utc_millis_text(std::max(clock.now(), orvex_clock::WallTime{}));
}

orvex_json::Value optional_json(const std::optional<std::string>& text) {
  return text ? orvex_json::Value(*text) : orvex_json::Value();
}

template <class T>
orvex_json::Value optional_json(const std::optional<T>& value) {
  return value ? orvex_json::Value(*value) : orvex_json::Value();
}

std::optional<bool> napped_at(std::optional<std::int64_t> priority) {
  if (!priority) return std::nullopt;
  return *priority < 5;
}

std::string joined(const std::vector<std::string>& texts) { return fmt::format("{}", fmt::join(texts, ", ")); }

}  // namespace

// ---- Signals ----

Signals Signals::of(host::Host& host) {
  Signals signals;
  if (ports::AgentsPort* agents = host.agents()) signals.agents_working = agents->working();
  if (ports::DeliveryPort* delivery = host.delivery()) signals.messages_held = delivery->held();
  if (ports::CodePort* code = host.code()) {
    const ports::CodeJobs jobs = code->jobs_active();
    signals.code_running = jobs.from_chat || (jobs.active && !jobs.waiting);
  }
  if (ports::ChatPort* chat = host.chat()) signals.assistant_in_turn = chat->assistant_in_turn();
  return signals;
}

std::vector<std::string> Signals::reasons() const {
  std::vector<std::string> reasons;
  if (agents_working > 0) reasons.push_back(fmt::format("{} agent(s) working", agents_working));
  if (messages_held > 0) reasons.push_back(fmt::format("{} message(s) held by a handler", messages_held));
  if (code_running) reasons.emplace_back("a code-mode job is running");
  if (assistant_in_turn) reasons.emplace_back("the assistant is in a turn");
  return reasons;
}

// ---- WorkAwake ----

struct WorkAwake::Change {
  bool took = false;
  bool hold_granted = false;
  std::string reasons;  // joined, for the log line
  bool released = false;
  KeepAwake dropped;    // ended after the lock is released
};

WorkAwake::WorkAwake()
    : WorkAwake(Env{system_activities(), [] { return orvex_telemetry::perf::since_start(); },
                    std::make_shared<orvex_clock::SystemClock>()}) {}

WorkAwake::WorkAwake(Env env) : env_(std::move(env)) {}

void WorkAwake::take(Change& change) {
  change.dropped = std::exchange(hold_, KeepAwake::quiet(kWorkReason, env_.system));
  held_ = true;
  held_since_ = utc_millis(*env_.wall);
  change.took = true;
  change.hold_granted = hold_.held();
  change.reasons = joined(reasons_);
}

void WorkAwake::let_go(Change& change) {
  change.dropped = std::exchange(hold_, KeepAwake());
  held_ = false;
  released_at_ = utc_millis(*env_.wall);
  change.released = true;
}

void WorkAwake::announce(Change& change) {
  change.dropped = KeepAwake();
  if (change.took) {
    if (change.hold_granted) {
      ORVEX_LOG_INFO(kHoldTarget, "holding off App Nap: {}", kWorkReason);
    } else {
      ORVEX_LOG_WARN(kHoldTarget, "could not hold off App Nap: {}", kWorkReason);
    }
    ORVEX_LOG_INFO(kTarget, "app nap: held while work is in flight ({})", change.reasons);
  }
  if (change.released) ORVEX_LOG_INFO(kTarget, "app nap: released after {}s idle", kIdleReleaseMs / 1000);
}

void WorkAwake::observe(std::uint64_t now_ms, const Signals& signals) {
  std::vector<std::string> reasons = signals.reasons();
  Change change;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t kicked = kicked_at_.load(std::memory_order_acquire);
    const std::optional<std::uint64_t> k = kicked == kNever ? std::nullopt : std::optional(kicked);
    if (!reasons.empty()) {
      last_active_ = k ? std::max(now_ms, *k) : now_ms;
    } else if (k && (!last_active_ || *last_active_ < *k)) {
      last_active_ = *k;
    }
    if (!reasons.empty()) reasons_ = std::move(reasons);

    const bool recent = last_active_ && (now_ms > *last_active_ ? now_ms - *last_active_ : 0) < kIdleReleaseMs;
    if (recent && !held_) {
      take(change);
    } else if (!recent && held_) {
      let_go(change);
    }
    held_mirror_.store(held_, std::memory_order_release);
  }
  announce(change);
}

void WorkAwake::kick() {
  const std::uint64_t now_ms = env_.since_start();
  kicked_at_.store(now_ms, std::memory_order_release);
  if (held_mirror_.load(std::memory_order_acquire)) return;
  Change change;
  {
    std::lock_guard lock(mu_);
    last_active_ = last_active_ ? std::max(now_ms, *last_active_) : now_ms;
    if (!held_) {
      reasons_.assign(1, std::string(kKickReason));
      take(change);
    }
    held_mirror_.store(held_, std::memory_order_release);
  }
  announce(change);
}

void WorkAwake::kick_for(const orvex_wm_types::caller::Caller& caller) {
  if (caller.holds<orvex_wm_types::caller::Caller::Console>()) return;
  kick();
}

orvex_json::Value WorkAwake::report() const {
  bool held = false;
  std::optional<std::string> held_since, released_at;
  orvex_json::Array reasons;
  {
    std::lock_guard lock(mu_);
    held = held_;
    held_since = held_since_;
    released_at = released_at_;
    reasons.reserve(reasons_.size());
    for (const std::string& reason : reasons_) reasons.emplace_back(reason);
  }
  // The system is asked only after the lock is released.
  const std::optional<std::int64_t> priority = env_.system->task_priority();
  const std::optional<bool> front = env_.system->frontmost();

  orvex_json::Object out;
  out.reserve(9);
  out.push_back("workActivityHeld", held);
  out.push_back("heldSince", optional_json(held_since));
  out.push_back("releasedAt", optional_json(released_at));
  out.push_back("reasons", std::move(reasons));
  out.push_back("idleReleaseMs", kIdleReleaseMs);
  out.push_back("taskPriority", optional_json(priority));
  out.push_back("napped", optional_json(napped_at(priority)));
  out.push_back("frontmost", optional_json(front));
  out.push_back("note", kNote);
  return orvex_json::Value(std::move(out));
}

Diagnosis WorkAwake::diagnose(host::Host& host) const {
  Diagnosis diagnosis{true, report()};
  const std::vector<std::string> now = Signals::of(host).reasons();
  if (const orvex_json::Object* fields = diagnosis.report.if_object()) {
    const orvex_json::Value* napped = fields->find("napped");
    const orvex_json::Value* held = fields->find("workActivityHeld");
    const bool is_napped = napped != nullptr && napped->is_bool() && napped->as_bool();
    const bool is_held = held != nullptr && held->is_bool() && held->as_bool();
    diagnosis.healthy = !(is_napped && (!now.empty() || is_held));
  }
  if (orvex_json::Object* fields = diagnosis.report.if_object()) {
    orvex_json::Array in_flight;
    in_flight.reserve(now.size());
    for (const std::string& reason : now) in_flight.emplace_back(reason);
    fields->push_back("inFlightNow", std::move(in_flight));
  }
  return diagnosis;
}

orvex_json::Value WorkAwake::stall_tag() const {
  const std::optional<std::int64_t> priority = env_.system->task_priority();
  orvex_json::Object out;
  out.reserve(4);
  out.push_back("activityHeld", held());
  out.push_back("napped", optional_json(napped_at(priority)));
  out.push_back("taskPriority", optional_json(priority));
  out.push_back("frontmost", optional_json(env_.system->frontmost()));
  return orvex_json::Value(std::move(out));
}

std::optional<bool> WorkAwake::frontmost() const { return env_.system->frontmost(); }

// ---- the process-wide value ----

WorkAwake& WORK() {
  // Never destroyed: kicks and the watcher may run on other threads until the process ends.
  static WorkAwake* const work = new WorkAwake();
  return *work;
}

orvex_engine::Task<void> watch(std::weak_ptr<host::Host> host, WorkAwake& awake,
                               std::chrono::steady_clock::duration period) {
  for (;;) {
    Signals signals;
    std::uint64_t now_ms = 0;
    {
      const std::shared_ptr<host::Host> strong = host.lock();
      if (strong == nullptr) co_return;
      now_ms = awake.now_ms();
      signals = Signals::of(*strong);
    }
    awake.observe(now_ms, signals);
    co_await orvex_engine::sleep_for(period);
  }
}

bool watch_forever(std::shared_ptr<host::Host> host) {
  static std::atomic<bool> started{false};
  orvex_engine::Engine* engine = orvex_engine::Engine::global();
  if (engine == nullptr || host == nullptr || started.exchange(true)) return false;
  orvex_engine::spawn(*engine, watch(host, WORK()));
  return true;
}

void kick() { WORK().kick(); }
void kick_for(const orvex_wm_types::caller::Caller& caller) { WORK().kick_for(caller); }
orvex_json::Value report() { return WORK().report(); }
Diagnosis diagnose(host::Host& host) { return WORK().diagnose(host); }
orvex_json::Value stall_tag() { return WORK().stall_tag(); }
std::optional<bool> frontmost() { return WORK().frontmost(); }
orvex_json::Value app_nap_report(std::string_view) { return report(); }

}  // namespace orvex_host::keep_awake::work
