// Keeping the program awake while it works in the background.
//
// A desktop system may slow down a program that is not in front, and a web engine may throttle a
// page that is hidden. The program keeps working in the background (agents, mail delivery,
// code-mode jobs, voice calls, a remote-control session, the speech sidecar), so:
//
// - `KeepAwake` is a hold on a system activity: while the value exists the system leaves the
//   process at full speed; destroying it lets go. The voice call and the speech sidecar keep one
//   as long as they run; the remote-control server takes one when it starts and keeps it.
// - `work` watches the work signals of the host's ports every 5 seconds and holds one activity
//   while work is in flight, letting it go after 120 seconds without work. Incoming work (a
//   command, a message) kicks it at once.
// - `webview` switches off a web view's occlusion detection and inactive-time scheduling,
//   remembering what it changed so that it can be put back.
//
// The system's side is behind `ActivitySystem` (activities, the process's task priority, whether
// the program is in front) and `webview::ThrottleControls` / `webview::Views` (a native web
// view's switches, reached on the main thread). On Linux no desktop service naps a background
// program: the activity is granted and changes nothing, and the priority and front-ness are not
// known (none).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/wm-types/caller.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_host::app {
class App;
}
namespace orvex_host::host {
class Host;
}
namespace orvex_engine {
class Engine;
}

namespace orvex_host::keep_awake {

// The system's activities and the process facts the reports show. Implementations are called
// from any thread.
class ActivitySystem {
 public:
  virtual ~ActivitySystem() = default;
  // Begins an activity that keeps the process at full speed (user-initiated, latency-critical:
  // idle system sleep is held off, display sleep is not). Answers a token for `end_activity`, or
  // none when the system refused.
  virtual std::optional<std::uint64_t> begin_activity(std::string_view reason) = 0;
  virtual void end_activity(std::uint64_t token) = 0;
  // The base priority of the process's task as the system reports it, or none.
  virtual std::optional<std::int64_t> task_priority() = 0;
  // Whether this program is the active (front) application, or none when it cannot be told.
  virtual std::optional<bool> frontmost() = 0;
};

// The process's system activities (on Linux: granted, with no effect; nothing known).
std::shared_ptr<ActivitySystem> system_activities();

// A hold on a system activity; empty when the system refused it. Move-only; destroying a held
// value ends the activity.
class KeepAwake {
 public:
  static constexpr std::string_view kVoiceCallReason = "A voice call is listening to the microphone";
  static constexpr std::string_view kRemoteControlReason = "Remote control is driving this instance";
  static constexpr std::string_view kSpeechSidecarReason = "The speech sidecar is serving Ruza";

  // Empty.
  KeepAwake() noexcept = default;
  KeepAwake(KeepAwake&& other) noexcept;
  KeepAwake& operator=(KeepAwake&& other) noexcept;
  KeepAwake(const KeepAwake&) = delete;
  KeepAwake& operator=(const KeepAwake&) = delete;
  ~KeepAwake();

  // Begins an activity for the reason and logs "holding off App Nap: <reason>"; when the system
  // refuses, logs "could not hold off App Nap: <reason>" (warning) and answers an empty value.
  static KeepAwake hold(std::string_view reason, std::shared_ptr<ActivitySystem> system = system_activities());
  // Without logging (for callers that log after letting go of a lock).
  static KeepAwake quiet(std::string_view reason, std::shared_ptr<ActivitySystem> system);

  static KeepAwake for_remote_control(std::shared_ptr<ActivitySystem> system = system_activities());
  static KeepAwake for_speech_sidecar(std::shared_ptr<ActivitySystem> system = system_activities());
  // The voice call's hold. With an application handle that offers its web views (`webview::Views`),
  // the capture page "wm-pill" is unthrottled on the main thread first (and left so); a missing
  // view or one that cannot be reached is logged, and the hold is taken all the same.
  static KeepAwake begin(app::App* app, std::shared_ptr<ActivitySystem> system = system_activities());

  bool held() const noexcept { return token_.has_value(); }

 private:
  KeepAwake(std::shared_ptr<ActivitySystem> system, std::uint64_t token) noexcept
      : system_(std::move(system)), token_(token) {}
  void end() noexcept;

  std::shared_ptr<ActivitySystem> system_;
  std::optional<std::uint64_t> token_;
};

namespace webview {

// What unthrottling changed on one web view: the previous values of what it switched.
struct Throttle {
  std::optional<std::int64_t> inactive_scheduling;  // the previous inactive scheduling policy
  std::optional<bool> occlusion_detection;          // the previous occlusion-detection setting

  // "occlusion detection off" when that was changed, then "inactive scheduling none" when that was.
  std::vector<std::string_view> took() const;

  friend bool operator==(const Throttle&, const Throttle&) = default;
};

// The policy value that never suspends or throttles a view while it is inactive.
inline constexpr std::int64_t kInactiveSchedulingNone = 2;

// The throttling switches of one native web view, as far as its engine has them. Main thread only.
class ThrottleControls {
 public:
  virtual ~ThrottleControls() = default;
  virtual bool can_set_occlusion_detection() const = 0;
  // The current setting, or none when the view cannot tell (it is then taken as on).
  virtual std::optional<bool> occlusion_detection() const = 0;
  virtual void set_occlusion_detection(bool enabled) = 0;
  virtual bool can_set_inactive_scheduling() const = 0;
  virtual std::int64_t inactive_scheduling() const = 0;
  virtual void set_inactive_scheduling(std::int64_t policy) = 0;
};

// Web views found by their label, implemented by the application handle of the web-view layer.
class Views {
 public:
  enum class Handed { handed, no_view, not_reached };
  virtual ~Views() = default;
  // Hands `job` to the main-thread queue of the view labelled `label`, where it runs with that
  // view's controls. `no_view` when there is no such view, `not_reached` when the job could not
  // be handed over.
  virtual Handed run_with_view(std::string_view label, std::function<void(ThrottleControls&)> job) = 0;
};

// Switches occlusion detection off and inactive scheduling to "none" where the view can, and
// answers the previous values. No view: an empty Throttle. Main thread.
Throttle unthrottle_view(ThrottleControls* view);
// Puts back what `throttle` remembers. Nothing without a view. Main thread.
void restore_view(ThrottleControls* view, const Throttle& throttle);

}  // namespace webview

namespace work {

inline constexpr std::uint64_t kIdleReleaseMs = 120'000;
inline constexpr std::chrono::seconds kWatchPeriod{5};
inline constexpr std::string_view kWorkReason = "Agents are working";
inline constexpr std::string_view kKickReason = "work arrived (a message or a command)";

// The work signals of the host's ports at one moment.
struct Signals {
  std::uint64_t agents_working = 0;  // the agents port's `working` (0 without the port)
  std::uint64_t messages_held = 0;   // the delivery port's `held` (0 without the port)
  bool code_running = false;         // an active job from chat, or some job active and none waiting
  bool assistant_in_turn = false;    // the chat port's `assistant_in_turn`

  static Signals of(host::Host& host);
  // The texts of the present signals in the order above; empty when no work is in flight.
  std::vector<std::string> reasons() const;

  friend bool operator==(const Signals&, const Signals&) = default;
};

// The diagnostics' App Nap check: unhealthy only when the process is napped while work is in
// flight or the work activity is held. The report is the work report with "inFlightNow" added.
struct Diagnosis {
  bool healthy = true;
  orvex_json::Value report;
};

// The work keep-awake: one activity held while work is in flight and for 120 s after.
class WorkAwake {
 public:
  struct Env {
    // The activities and the process facts of the reports.
    std::shared_ptr<ActivitySystem> system;
    // Milliseconds since process start, for kicks.
    std::function<std::uint64_t()> since_start;
    // Wall time for "heldSince" and "releasedAt".
    std::shared_ptr<const orvex_clock::Clock> wall;
  };

  // The process's own: system activities, `perf::since_start`, the system clock.
  WorkAwake();
  explicit WorkAwake(Env env);
  WorkAwake(const WorkAwake&) = delete;
  WorkAwake& operator=(const WorkAwake&) = delete;

  // One watch at `now_ms` (milliseconds since process start) with the signals read then.
  void observe(std::uint64_t now_ms, const Signals& signals);
  // Work arrived now: takes the activity at once unless it is held. Any thread; costs two atomic
  // operations while the activity is held.
  void kick();
  // `kick` unless the caller is the console (the person at the UI).
  void kick_for(const orvex_wm_types::caller::Caller& caller);

  // The work report (keys "workActivityHeld", "heldSince", "releasedAt", "reasons",
  // "idleReleaseMs", "taskPriority", "napped", "frontmost", "note").
  orvex_json::Value report() const;
  Diagnosis diagnose(host::Host& host) const;
  // {"activityHeld", "napped", "taskPriority", "frontmost"}, for stall records.
  orvex_json::Value stall_tag() const;
  std::optional<bool> frontmost() const;
  // The held mirror, read without the lock.
  bool held() const noexcept { return held_mirror_.load(std::memory_order_acquire); }
  std::uint64_t now_ms() const { return env_.since_start(); }

 private:
  // What a step decided to take or let go, done (and logged) after the lock is released.
  struct Change;
  void take(Change& change);     // under mu_
  void let_go(Change& change);   // under mu_
  static void announce(Change& change);

  static constexpr std::uint64_t kNever = ~std::uint64_t{0};

  Env env_;
  std::atomic<std::uint64_t> kicked_at_{kNever};
  std::atomic<bool> held_mirror_{false};

  mutable std::mutex mu_;
  std::optional<std::uint64_t> last_active_;  // guarded by mu_
  bool held_ = false;                         // guarded by mu_
  KeepAwake hold_;                            // guarded by mu_
  std::vector<std::string> reasons_;          // guarded by mu_
  std::optional<std::string> held_since_;     // guarded by mu_
  std::optional<std::string> released_at_;    // guarded by mu_
};

// The process-wide work keep-awake, created on first use.
WorkAwake& WORK();

// The watcher: forever (until the host is gone), observe the host's signals, then sleep `period`.
orvex_engine::Task<void> watch(std::weak_ptr<host::Host> host, WorkAwake& awake,
                               std::chrono::steady_clock::duration period = kWatchPeriod);
// Starts the watcher of `WORK` on the process's engine. Once: later calls, and calls before an
// engine is installed, answer false and start nothing.
bool watch_forever(std::shared_ptr<host::Host> host);

// On `WORK`.
void kick();
void kick_for(const orvex_wm_types::caller::Caller& caller);
orvex_json::Value report();
Diagnosis diagnose(host::Host& host);
orvex_json::Value stall_tag();
std::optional<bool> frontmost();
// What the desktop wiring installs in the telemetry slot `APP_NAP_REPORT`: the work report (the
// key is not needed).
orvex_json::Value app_nap_report(std::string_view key);

}  // namespace work
}  // namespace orvex_host::keep_awake
