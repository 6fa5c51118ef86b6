#include "desktop/apps/running.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "desktop/wm-types/package_args.h"
#include "libs/platform/engine/spin.h"

namespace orvex_apps::idleness {

Idleness::Idleness(std::shared_ptr<const orvex_clock::Clock> clock)
    : clock_(std::move(clock)), last_used_(clock_->steady_now()) {}

void Idleness::touch() {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  last_used_ = now;
}

std::chrono::nanoseconds Idleness::quiet_for() const {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  return now > last_used_ ? std::chrono::nanoseconds(now - last_used_) : std::chrono::nanoseconds(0);
}

}  // namespace orvex_apps::idleness

namespace orvex_apps::running {

namespace {
// Instance numbers of the whole process; the first is 1.
std::atomic<std::uint64_t> next_instance{1};
}  // namespace

orvex_json::Value AppRequest::to_json() const {
  orvex_json::Object out;
  out.reserve(5);
  out.push_back("id", id);
  out.push_back("kind", kind);
  if (name) out.push_back("name", *name);
  out.push_back("payload", payload);
  if (ctx) out.push_back("ctx", *ctx);
  return out;
}

namespace detail {

// An unbounded queue: senders never wait, the isolate's thread waits for the next request.
struct Queue {
  std::mutex mu;
  std::condition_variable readable;
  std::deque<AppRequest> items;
  bool closed = false;
  // Whether a request is queued or the queue closed, for a receiving thread to spin on before it
  // waits on `readable`; written under `mu`.
  std::atomic<bool> ready{false};
  // The receiving thread's spin before it waits (one receiver at a time).
  orvex_engine::SpinBudget spin;
  // The task waiting in `RequestStream::next`, woken by the next send or the close.
  std::optional<orvex_engine::OneShotSender<bool>> waiter;

  // The waiting task, taken out to be woken once the lock is let go.
  std::optional<orvex_engine::OneShotSender<bool>> take_waiter_locked() { return std::exchange(waiter, std::nullopt); }

  std::optional<AppRequest> pop_locked() {
    if (items.empty()) return std::nullopt;
    AppRequest front = std::move(items.front());
    items.pop_front();
    if (items.empty() && !closed) ready.store(false, std::memory_order_relaxed);
    return front;
  }
};

}  // namespace detail

std::pair<RequestSender, RequestReceiver> request_queue() {
  auto queue = std::make_shared<detail::Queue>();
  return {RequestSender(queue), RequestReceiver(queue)};
}

bool RequestSender::send(AppRequest request) const {
  if (!queue_) return false;
  std::optional<orvex_engine::OneShotSender<bool>> waiter;
  {
    std::lock_guard lock(queue_->mu);
    if (queue_->closed) return false;
    queue_->items.push_back(std::move(request));
    queue_->ready.store(true, std::memory_order_release);
    waiter = queue_->take_waiter_locked();
  }
  queue_->readable.notify_one();
  if (waiter) waiter->send(true);
  return true;
}

namespace {

orvex_engine::Task<std::optional<AppRequest>> next_of(std::shared_ptr<detail::Queue> queue) {
  if (!queue) co_return std::nullopt;
  const orvex_clock::SystemClock clock;
  for (;;) {
    std::optional<orvex_engine::OneShotReceiver<bool>> woken;
    {
      std::lock_guard lock(queue->mu);
      if (std::optional<AppRequest> request = queue->pop_locked()) co_return request;
      if (queue->closed) co_return std::nullopt;
      auto [wake, wait] = orvex_engine::one_shot<bool>();
      queue->waiter = std::move(wake);  // one waiting task at a time: an earlier one is let go
      woken.emplace(std::move(wait));
    }
    (void)co_await woken->wait(clock, std::nullopt);
  }
}

}  // namespace

orvex_engine::Task<std::optional<AppRequest>> RequestStream::next() const { return next_of(queue_); }

RequestReceiver& RequestReceiver::operator=(RequestReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

RequestReceiver::~RequestReceiver() { close(); }

void RequestReceiver::close() {
  if (!queue_) return;
  std::optional<orvex_engine::OneShotSender<bool>> waiter;
  {
    std::lock_guard lock(queue_->mu);
    queue_->closed = true;
    queue_->ready.store(true, std::memory_order_release);
    waiter = queue_->take_waiter_locked();
  }
  queue_->readable.notify_all();
  if (waiter) waiter->send(false);
}

std::optional<AppRequest> RequestReceiver::recv() {
  if (!queue_) return std::nullopt;
  // A request that follows within a hand-off's time finds this thread awake.
  detail::Queue& queue = *queue_;
  if (orvex_engine::spin_until([&queue] { return queue.ready.load(std::memory_order_acquire); }, queue.spin.budget())) {
    queue.spin.found();
  }
  std::unique_lock lock(queue.mu);
  if (queue.items.empty() && !queue.closed) {
    const auto parked_at = std::chrono::steady_clock::now();
    queue.readable.wait(lock, [&] { return !queue.items.empty() || queue.closed; });
    queue.spin.parked(std::chrono::steady_clock::now() - parked_at);
  }
  return queue_->pop_locked();
}

std::optional<AppRequest> RequestReceiver::recv_for(std::chrono::nanoseconds timeout) {
  if (!queue_) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  (void)orvex_engine::spin_until([&queue = *queue_] { return queue.ready.load(std::memory_order_acquire); },
                                 std::min<std::chrono::nanoseconds>(timeout, queue_->spin.budget()));
  std::unique_lock lock(queue_->mu);
  queue_->readable.wait_until(lock, deadline, [&] { return !queue_->items.empty() || queue_->closed; });
  return queue_->pop_locked();
}

std::optional<AppRequest> RequestReceiver::try_recv() {
  if (!queue_) return std::nullopt;
  std::lock_guard lock(queue_->mu);
  return queue_->pop_locked();
}

void Pending::insert(std::string id, orvex_engine::OneShotSender<Reply> slot) {
  std::optional<orvex_engine::OneShotSender<Reply>> older;
  {
    std::lock_guard lock(mu_);
    auto [at, inserted] = slots_.try_emplace(std::move(id), std::move(slot));
    if (!inserted) {
      older.emplace(std::move(at->second));
      at->second = std::move(slot);
    }
  }
  // `older` is dropped here, outside the lock: its waiter sees the slot dropped.
}

std::optional<orvex_engine::OneShotSender<Reply>> Pending::take(std::string_view id) {
  std::lock_guard lock(mu_);
  auto at = slots_.find(std::string(id));
  if (at == slots_.end()) return std::nullopt;
  std::optional<orvex_engine::OneShotSender<Reply>> slot(std::move(at->second));
  slots_.erase(at);
  return slot;
}

bool Pending::complete(std::string_view id, Reply reply) {
  std::optional<orvex_engine::OneShotSender<Reply>> slot = take(id);
  if (!slot) return false;
  slot->send(std::move(reply));
  return true;
}

// The slot is dropped outside the lock: its waiter sees it dropped.
bool Pending::remove(std::string_view id) { return take(id).has_value(); }

void Pending::clear() {
  std::unordered_map<std::string, orvex_engine::OneShotSender<Reply>> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(slots_);
  }
  // The waiters are woken here, outside the lock.
}

std::size_t Pending::size() const {
  std::lock_guard lock(mu_);
  return slots_.size();
}

RunningApp::RunningApp(AppManifest manifest, std::optional<orvex_desktop_model::Workspace> workspace,
                       RequestSender requests, std::shared_ptr<Pending> pending, std::optional<std::string> hook_token,
                       std::shared_ptr<const orvex_clock::Clock> clock)
    : manifest_(std::move(manifest)),
      workspace_(std::move(workspace)),
      hook_token_(std::move(hook_token)),
      requests_(std::move(requests)),
      pending_(pending ? std::move(pending) : std::make_shared<Pending>()),
      clock_(std::move(clock)),
      idleness_(std::make_shared<idleness::Idleness>(clock_)),
      instance_(next_instance.fetch_add(1, std::memory_order_relaxed)) {}

std::string RunningApp::next_id() {
  return manifest_.id + "-" + std::to_string(next_request_.fetch_add(1, std::memory_order_relaxed));
}

orvex_engine::Task<std::expected<orvex_json::Value, ApiError>> RunningApp::send(std::string kind,
                                                                                std::optional<std::string> name,
                                                                                orvex_json::Value payload,
                                                                                std::optional<orvex_json::Value> ctx) {
  namespace code = orvex_wm_types::error::code;
  idleness_->touch();
  std::string id = next_id();
  auto [slot, reply] = orvex_engine::one_shot<Reply>();
  pending_->insert(id, std::move(slot));
  std::optional<std::string> command = kind == "command" ? name : std::nullopt;
  // How far the isolate had got as the request went, to tell at the time limit whether it was
  // stuck all along.
  const std::shared_ptr<IsolateView> view = isolate();
  const std::uint64_t mark = view ? view->progress() : 0;
  const std::string sent_kind = kind;
  const std::optional<std::string> sent_name = name;
  AppRequest request{
      orvex_telemetry::trace::current(), id, std::move(kind), std::move(name), std::move(payload), std::move(ctx)};
  if (!requests_.send(std::move(request))) {
    pending_->remove(id);
    co_return std::unexpected(ApiError(code::not_ready, "app " + manifest_.id + " is not running"));
  }
  const std::optional<orvex_clock::SteadyTime> deadline = orvex_clock::deadline_after(*clock_, kReplyWait);
  std::expected<Reply, orvex_engine::OneShotEnd> got = co_await reply.wait(*clock_, deadline);
  if (!got) {
    if (got.error() == orvex_engine::OneShotEnd::closed) {
      co_return std::unexpected(ApiError(code::app_error, "app dropped the request"));
    }
    // Removed before answering, so that a late reply finds nothing and is dropped.
    pending_->remove(id);
    if (view && view->stuck_since(mark)) {
      view->stuck(sent_kind, sent_name ? std::optional<std::string_view>(*sent_name) : std::nullopt);
    }
    co_return std::unexpected(ApiError(code::timeout, "app " + manifest_.id + " did not answer in time"));
  }
  if (got->has_value()) co_return std::move(**got);
  co_return std::unexpected(orvex_wm_types::manifest::args::package_error(
      manifest_.id, command ? std::optional<std::string_view>(*command) : std::nullopt, got->error()));
}

bool RunningApp::notify(std::string_view kind, orvex_json::Value payload) {
  idleness_->touch();
  return requests_.send(
      AppRequest{std::nullopt, next_id(), std::string(kind), std::nullopt, std::move(payload), std::nullopt});
}

void RunningApp::set_terminator(std::function<void()> terminator) {
  std::function<void()> older;
  {
    std::lock_guard lock(terminator_mu_);
    older = std::exchange(terminator_, std::move(terminator));
  }
}

void RunningApp::set_isolate(std::shared_ptr<IsolateView> view) {
  std::lock_guard lock(terminator_mu_);
  isolate_ = std::move(view);
}

std::shared_ptr<IsolateView> RunningApp::isolate() const {
  std::lock_guard lock(terminator_mu_);
  return isolate_;
}

void RunningApp::terminate() {
  std::function<void()> taken;
  {
    std::lock_guard lock(terminator_mu_);
    taken = std::exchange(terminator_, nullptr);
  }
  if (taken) taken();
}

std::string run_of(const RunningApp& app) { return "run-" + std::to_string(app.instance()); }

std::string instance_key(std::string_view package_id, std::optional<std::string_view> workspace_id) {
  std::string key(package_id);
  key += '@';
  key.append(workspace_id ? *workspace_id : std::string_view("global"));
  return key;
}

}  // namespace orvex_apps::running

namespace orvex_apps {

AppRegistry::Handle AppRegistry::get(std::string_view key) const {
  std::lock_guard lock(running_mu_);
  auto at = running_.find(key);
  return at == running_.end() ? nullptr : at->second;
}

std::vector<AppRegistry::Handle> AppRegistry::running() const {
  std::lock_guard lock(running_mu_);
  std::vector<Handle> out;
  out.reserve(running_.size());
  for (const auto& [key, app] : running_) out.push_back(app);
  return out;
}

std::vector<std::pair<std::string, AppRegistry::Handle>> AppRegistry::entries() const {
  std::lock_guard lock(running_mu_);
  return {running_.begin(), running_.end()};
}

std::vector<std::string> AppRegistry::running_ids() const {
  std::lock_guard lock(running_mu_);
  std::vector<std::string> out;
  out.reserve(running_.size());
  // The map orders its keys by byte.
  for (const auto& [key, app] : running_) out.push_back(key);
  return out;
}

bool AppRegistry::run_is_live(std::string_view run_id) const {
  if (!run_id.starts_with("run-")) return false;
  std::vector<Handle> apps = running();
  return std::ranges::any_of(apps, [&](const Handle& app) { return running::run_of(*app) == run_id; });
}

void AppRegistry::stop_all() {
  std::map<std::string, Handle, std::less<>> taken;
  {
    std::lock_guard lock(running_mu_);
    taken.swap(running_);
  }
  for (const auto& [key, app] : taken) app->terminate();
}

void AppRegistry::insert(std::string key, Handle app) {
  Handle older;
  {
    std::lock_guard lock(running_mu_);
    Handle& slot = running_[std::move(key)];
    older = std::exchange(slot, std::move(app));
  }
  // The older handle is let go outside the lock.
}

AppRegistry::Handle AppRegistry::remove(std::string_view key) {
  std::lock_guard lock(running_mu_);
  auto at = running_.find(key);
  if (at == running_.end()) return nullptr;
  Handle out = std::move(at->second);
  running_.erase(at);
  return out;
}

std::vector<AppRegistry::Handle> AppRegistry::swap_package(std::string_view package_id,
                                                           const std::vector<std::pair<std::string, Handle>>& fresh) {
  std::vector<Handle> out;
  std::lock_guard lock(running_mu_);
  for (auto at = running_.begin(); at != running_.end();) {
    const std::string_view key = at->first;
    if (key.substr(0, key.find('@')) == package_id) {
      out.push_back(std::move(at->second));
      at = running_.erase(at);
    } else {
      ++at;
    }
  }
  for (const auto& [key, app] : fresh) running_.insert_or_assign(key, app);
  return out;
}

bool AppRegistry::remove_if(std::string_view key, const Handle& app) {
  Handle out;
  {
    std::lock_guard lock(running_mu_);
    auto at = running_.find(key);
    if (at == running_.end() || at->second != app) return false;
    out = std::move(at->second);
    running_.erase(at);
  }
  return true;
}

Activity AppRegistry::change_activity(std::string_view package_id, const std::function<void(Activity&)>& change) {
  std::lock_guard lock(activity_mu_);
  auto at = activity_.find(package_id);
  if (at == activity_.end()) at = activity_.emplace(std::string(package_id), Activity{}).first;
  change(at->second);
  return at->second;
}

std::optional<Activity> AppRegistry::activity(std::string_view package_id) const {
  std::lock_guard lock(activity_mu_);
  auto at = activity_.find(package_id);
  if (at == activity_.end()) return std::nullopt;
  return at->second;
}

std::vector<std::pair<std::string, Activity>> AppRegistry::activities() const {
  std::lock_guard lock(activity_mu_);
  return {activity_.begin(), activity_.end()};
}

std::shared_ptr<orvex_engine::AsyncMutex> AppRegistry::start_lock(std::string_view key) {
  std::lock_guard lock(starts_mu_);
  auto at = starts_.find(key);
  if (at == starts_.end()) at = starts_.emplace(std::string(key), std::make_shared<orvex_engine::AsyncMutex>()).first;
  return at->second;
}

}  // namespace orvex_apps
