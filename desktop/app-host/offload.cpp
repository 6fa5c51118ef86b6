#include "desktop/app-host/offload.h"

#include <atomic>
#include <stdexcept>
#include <vector>

namespace orvex_app_host::offload {

namespace {

std::atomic<std::uint64_t> numbers{1};

}  // namespace

std::shared_ptr<Calls> Calls::make(std::shared_ptr<orvex_v8::IsolateHandle> isolate, orvex_engine::Engine* engine) {
  return std::shared_ptr<Calls>(new Calls(std::move(isolate), engine));
}

Calls::Calls(std::shared_ptr<orvex_v8::IsolateHandle> isolate, orvex_engine::Engine* engine)
    : isolate_(std::move(isolate)), engine_(engine) {}

Calls::~Calls() {
  std::unordered_map<std::uint64_t, std::shared_ptr<orvex_engine::detail::TaskLife>> running;
  {
    const std::scoped_lock hold(mu_);
    running.swap(tasks_);
  }
  // A task cannot free itself: should the last hold of the calls go inside one of the tasks kept
  // here, that task runs on to its end (its answer goes nowhere).
  const orvex_engine::detail::TaskContext* self = orvex_engine::detail::running;
  for (auto& [number, life] : running) {
    if (self != nullptr && self->life == life) continue;
    orvex_engine::detail::cancel_task(*life);
  }
}

orvex_engine::Engine& Calls::engine() const {
  orvex_engine::Engine* engine = engine_ != nullptr ? engine_ : orvex_engine::Engine::current_or_global();
  if (engine == nullptr) throw std::logic_error("no engine runs the offloaded op bodies");
  return *engine;
}

void Calls::add(std::uint64_t number, std::shared_ptr<orvex_engine::detail::TaskLife> life) {
  const std::scoped_lock hold(mu_);
  tasks_.emplace(number, std::move(life));
}

std::shared_ptr<orvex_engine::detail::TaskLife> Calls::take(std::uint64_t number) noexcept {
  const std::scoped_lock hold(mu_);
  const auto found = tasks_.find(number);
  if (found == tasks_.end()) return nullptr;
  std::shared_ptr<orvex_engine::detail::TaskLife> life = std::move(found->second);
  tasks_.erase(found);
  return life;
}

void Calls::abort(std::uint64_t number) noexcept {
  // Cancelled outside the lock: the task's frames may end other calls on the way.
  if (const auto life = take(number)) orvex_engine::detail::cancel_task(*life);
}

void Calls::forget(std::uint64_t number) noexcept {
  // Released outside the lock, for the same reason.
  (void)take(number);
}

void Calls::panicked(std::exception_ptr error) noexcept {
  {
    const std::scoped_lock hold(mu_);
    if (panic_) return;
    panic_ = std::move(error);
  }
  if (isolate_) isolate_->terminate();
}

std::exception_ptr Calls::panic() const {
  const std::scoped_lock hold(mu_);
  return panic_;
}

std::size_t Calls::running() const {
  const std::scoped_lock hold(mu_);
  return tasks_.size();
}

std::shared_ptr<Calls> calls(orvex_v8::OpState& state) {
  std::shared_ptr<Calls> held = state.try_get<Calls>();
  if (held == nullptr) {
    held = Calls::make(nullptr);
    state.put(held);
  }
  return held;
}

std::exception_ptr panic_of(const orvex_v8::OpState& state) {
  const std::shared_ptr<Calls> held = state.try_get<Calls>();
  return held != nullptr ? held->panic() : nullptr;
}

namespace detail {

std::shared_ptr<orvex_engine::detail::TaskLife> life_in_place(const orvex_engine::Engine& engine) noexcept {
  const orvex_engine::detail::TaskContext* task = orvex_engine::detail::running;
  if (task == nullptr || task->life == nullptr || task->engine != &engine) return nullptr;
  if (!orvex_engine::detail::on_worker_of(engine)) return nullptr;  // never the isolate's own thread
  return task->life;
}

}  // namespace detail

std::uint64_t next_number() noexcept { return numbers.fetch_add(1, std::memory_order_relaxed); }

std::string cancelled_text(std::uint64_t number) {
  return std::string(kDidNotFinish) + "task " + std::to_string(number) + " was cancelled";
}

}  // namespace orvex_app_host::offload
