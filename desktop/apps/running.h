// Running package instances: the workbench side of one package isolate (`RunningApp`), its use
// clock (`Idleness`), the request queue and pending-reply map it shares with the isolate, and the
// process's registry of running instances (`AppRegistry`).
//
// Everything here may be used from any task and from isolate threads. The registry's two maps
// (running instances, activity) have a lock each; no code holds both, and neither is held while
// an instance is called into.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/shared/model/ui.h"
#include "desktop/shared/model/workspace.h"
#include "desktop/telemetry/trace.h"
#include "desktop/wm-types/error.h"
#include "desktop/wm-types/manifest.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/async_mutex.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_apps::idleness {

// The use clock of one instance, read by the idle reaper.
class Idleness {
 public:
  explicit Idleness(std::shared_ptr<const orvex_clock::Clock> clock);
  // `last_used` becomes now.
  void touch();
  // The time since `last_used`.
  std::chrono::nanoseconds quiet_for() const;
  // Package ops in flight in the isolate; the isolate adds one when an op starts and takes it
  // off when the op ends.
  void add_ops(std::int64_t delta) noexcept { ops_.fetch_add(delta); }
  std::int64_t ops() const noexcept { return ops_.load(); }

 private:
  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex mu_;
  orvex_clock::SteadyTime last_used_;
  std::atomic<std::int64_t> ops_{0};
};

}  // namespace orvex_apps::idleness

namespace orvex_apps::running {

using orvex_wm_types::error::ApiError;
using orvex_wm_types::manifest::AppManifest;

// One request or notification to an isolate.
struct AppRequest {
  std::optional<orvex_telemetry::trace::TraceCtx> trace;  // the sender's trace; never shown to the script
  std::string id;
  std::string kind;
  std::optional<std::string> name;  // for "command": the command name
  orvex_json::Value payload;
  std::optional<orvex_json::Value> ctx;  // for "command": the command context

  // What the script receives: {"id", "kind", "name" (left out when none), "payload", "ctx" (left
  // out when none)}, in that order.
  orvex_json::Value to_json() const;
};

namespace detail {
struct Queue;
}

// The sending end of an instance's request queue. The queue is unbounded: sending never waits.
class RequestSender {
 public:
  // False (the request dropped) once the receiving end is closed or gone.
  bool send(AppRequest request) const;

 private:
  friend std::pair<RequestSender, class RequestReceiver> request_queue();
  explicit RequestSender(std::shared_ptr<detail::Queue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::Queue> queue_;
};

// A view of the isolate's end for a task that waits for the next request without holding a
// thread: it keeps the queue readable but does not keep it open (the `RequestReceiver` does).
class RequestStream {
 public:
  // The next request, once one is queued; none once the queue is closed and empty. The task owns
  // what it needs: it may outlive this stream and the receiver.
  orvex_engine::Task<std::optional<AppRequest>> next() const;

 private:
  friend class RequestReceiver;
  explicit RequestStream(std::shared_ptr<detail::Queue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::Queue> queue_;
};

// The isolate's end. Closing it (or destroying it) refuses every later send; what was queued
// before stays readable.
class RequestReceiver {
 public:
  RequestReceiver(RequestReceiver&&) noexcept = default;
  RequestReceiver& operator=(RequestReceiver&&) noexcept;
  RequestReceiver(const RequestReceiver&) = delete;
  RequestReceiver& operator=(const RequestReceiver&) = delete;
  ~RequestReceiver();

  // The next request, waiting for one; none once closed and empty.
  std::optional<AppRequest> recv();
  // The next request if one comes within `timeout`; none on time-out or once closed and empty.
  std::optional<AppRequest> recv_for(std::chrono::nanoseconds timeout);
  // The next request if one is queued now.
  std::optional<AppRequest> try_recv();
  // The queue as a task waits on it (`RequestStream::next`).
  RequestStream stream() const { return RequestStream(queue_); }
  void close();

 private:
  friend std::pair<RequestSender, RequestReceiver> request_queue();
  explicit RequestReceiver(std::shared_ptr<detail::Queue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::Queue> queue_;
};

// A new request queue: its two ends.
std::pair<RequestSender, RequestReceiver> request_queue();

// What the isolate answers a request with: the package's JSON answer, or the error text it threw
// (coded as byte 0x01, code, byte 0x01, message, or plain).
using Reply = std::expected<orvex_json::Value, std::string>;

// Request id → reply slot, shared by the instance and its isolate, each side taking the lock only
// to insert, remove or count.
class Pending {
 public:
  // Puts the slot in under `id`; an older slot under that id is completed as dropped.
  void insert(std::string id, orvex_engine::OneShotSender<Reply> slot);
  // Completes the slot under `id` with `reply` and removes it; false when there is none (a
  // notification's reply, one that came after the time limit).
  bool complete(std::string_view id, Reply reply);
  // Removes the slot under `id` unanswered (its waiter sees it dropped); false when there is none.
  bool remove(std::string_view id);
  // Removes every slot unanswered: the isolate ended, so no answer will come.
  void clear();
  std::size_t size() const;

 private:
  // Takes the slot under `id` out of the map.
  std::optional<orvex_engine::OneShotSender<Reply>> take(std::string_view id);

  mutable std::mutex mu_;
  std::unordered_map<std::string, orvex_engine::OneShotSender<Reply>> slots_;
};

// The terminals an instance opened. Once closed, no terminal is added.
struct Ptys {
  std::mutex mu;
  bool closed = false;
  std::vector<std::string> ids;
};

// What the workbench sees of an instance's isolate while it runs; the isolate runtime gives it
// once the isolate is ready. Any thread.
class IsolateView {
 public:
  virtual ~IsolateView() = default;
  // A mark of how far the isolate has got, for a request sent now (a turn under way counts as
  // got through: it may end without having taken the request).
  virtual std::uint64_t progress() const = 0;
  // Whether the isolate's script has kept its thread since `progress` answered `mark`, never
  // getting back to its requests.
  virtual bool stuck_since(std::uint64_t mark) const = 0;
  // The bytes its ArrayBuffers hold now.
  virtual std::size_t buffer_bytes() const = 0;
  // A request's time ran out while the isolate was stuck since the request went: the isolate is
  // to be stopped and the package started again. `kind` and `name` are the request's.
  virtual void stuck(std::string_view kind, std::optional<std::string_view> name) = 0;
};

// One running instance, shared by handle and never copied.
class RunningApp {
 public:
  // How long `send` waits for an answer; fixed.
  static constexpr std::chrono::seconds kReplyWait{30};

  // Takes the next process-wide instance number (the first is 1); an open, empty terminal list; a
  // use clock touched now with no ops; no terminator; the request counter at 0.
  RunningApp(AppManifest manifest, std::optional<orvex_desktop_model::Workspace> workspace, RequestSender requests,
             std::shared_ptr<Pending> pending, std::optional<std::string> hook_token,
             std::shared_ptr<const orvex_clock::Clock> clock);
  RunningApp(const RunningApp&) = delete;
  RunningApp& operator=(const RunningApp&) = delete;

  const AppManifest& manifest() const noexcept { return manifest_; }
  const std::optional<orvex_desktop_model::Workspace>& workspace() const noexcept { return workspace_; }
  const std::optional<std::string>& hook_token() const noexcept { return hook_token_; }
  const std::shared_ptr<Pending>& pending() const noexcept { return pending_; }
  const std::shared_ptr<Ptys>& ptys() const noexcept { return ptys_; }
  const std::shared_ptr<idleness::Idleness>& idleness() const noexcept { return idleness_; }
  std::uint64_t instance() const noexcept { return instance_; }
  // The clock the instance's waits run on.
  const orvex_clock::Clock& clock() const noexcept { return *clock_; }

  // The manifest id, "-", and the request counter's next number.
  std::string next_id();

  // Sends a request and waits at most 30 seconds (on the instance's clock) for its answer: the
  // package's JSON answer; its thrown error as the package error of that package (and command,
  // for "command"); "app_error" "app dropped the request" when the slot is dropped unanswered;
  // "timeout" "app <id> did not answer in time" after 30 seconds; "not_ready" "app <id> is not
  // running" at once when the isolate's end is closed. The arguments are taken by value: the task
  // may outlive the caller's copies.
  // A time-out whose isolate was stuck in its script all along (`IsolateView::stuck_since` the
  // request went) also tells the isolate's view (`stuck`) before it is answered; an isolate that
  // waits for its ops, or gets through its turns, is left running.
  orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> send(std::string kind, std::optional<std::string> name,
                                                                      orvex_json::Value payload,
                                                                      std::optional<orvex_json::Value> ctx);
  // Sends a notification: no reply is awaited or recorded. False when the isolate has gone.
  bool notify(std::string_view kind, orvex_json::Value payload);

  // Replaces the terminator, dropping an earlier one uncalled.
  void set_terminator(std::function<void()> terminator);
  // The view of the isolate; none before it is ready (or without an isolate runtime).
  void set_isolate(std::shared_ptr<IsolateView> view);
  std::shared_ptr<IsolateView> isolate() const;
  // Calls the terminator once, outside the lock; later calls do nothing. The pending map, the
  // terminals and the registry are left as they are.
  void terminate();
  std::size_t pending_requests() const { return pending_->size(); }

 private:
  AppManifest manifest_;
  std::optional<orvex_desktop_model::Workspace> workspace_;
  std::optional<std::string> hook_token_;
  RequestSender requests_;
  std::shared_ptr<Pending> pending_;
  std::shared_ptr<Ptys> ptys_ = std::make_shared<Ptys>();
  std::shared_ptr<const orvex_clock::Clock> clock_;
  std::shared_ptr<idleness::Idleness> idleness_;
  std::uint64_t instance_;
  mutable std::mutex terminator_mu_;
  std::function<void()> terminator_;
  std::shared_ptr<IsolateView> isolate_;  // under terminator_mu_
  std::atomic<std::uint64_t> next_request_{0};
};

// "run-" + the instance number.
std::string run_of(const RunningApp& app);

// The instance key: "<package>@<workspace>", or "<package>@global".
std::string instance_key(std::string_view package_id, std::optional<std::string_view> workspace_id);

}  // namespace orvex_apps::running

namespace orvex_apps {

// What a package is doing, as the workbench shows it; one per package id, shared by its
// instances.
struct Activity {
  std::optional<orvex_desktop_model::MediaNow> media;
  std::optional<std::string> status;
  std::optional<std::vector<std::string>> summary;
  std::uint64_t in_flight = 0;
  friend bool operator==(const Activity&, const Activity&) = default;
};

// The running instances of the process, by instance key, and the packages' activity.
class AppRegistry {
 public:
  using Handle = std::shared_ptr<running::RunningApp>;

  Handle get(std::string_view key) const;
  // Every registered instance, in no particular order.
  std::vector<Handle> running() const;
  // Every (instance key, instance), in ascending byte order of the keys.
  std::vector<std::pair<std::string, Handle>> entries() const;
  // Every instance key, in ascending byte order.
  std::vector<std::string> running_ids() const;
  bool run_is_live(std::string_view run_id) const;
  // Takes every instance out at once, then terminates each after the lock is released. No "stop"
  // request, no grace, terminals and activity untouched.
  void stop_all();

  // Registers `app` under `key`, replacing (not terminating) an older one.
  void insert(std::string key, Handle app);
  // Takes the instance under `key` out; none when there was none.
  Handle remove(std::string_view key);
  // Takes the instance under `key` out only when it is still `app`: false when another one took
  // its place or it is gone already.
  bool remove_if(std::string_view key, const Handle& app);
  // In one hold of the lock: every instance of the package (each key whose part before its first
  // "@", or the whole key without one, is the id) taken out, then `fresh` registered. Answers the
  // instances taken out, for the caller to retire.
  std::vector<Handle> swap_package(std::string_view package_id, const std::vector<std::pair<std::string, Handle>>& fresh);

  // The package's activity record, changed by `change` under the activity lock (created empty on
  // first touch); a copy of the result. `change` must not call into the registry.
  Activity change_activity(std::string_view package_id, const std::function<void(Activity&)>& change);
  // A copy of the package's activity record; none before its first touch.
  std::optional<Activity> activity(std::string_view package_id) const;
  // A copy of every (package id, record), in ascending byte order of the ids.
  std::vector<std::pair<std::string, Activity>> activities() const;

  // The lock that serialises the starts of one instance key (made on first use, kept).
  std::shared_ptr<orvex_engine::AsyncMutex> start_lock(std::string_view key);

 private:
  mutable std::mutex running_mu_;
  std::map<std::string, Handle, std::less<>> running_;
  mutable std::mutex activity_mu_;
  std::map<std::string, Activity, std::less<>> activity_;
  std::mutex starts_mu_;
  std::map<std::string, std::shared_ptr<orvex_engine::AsyncMutex>, std::less<>> starts_;
};

}  // namespace orvex_apps
