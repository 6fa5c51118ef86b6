#include "libs/platform/engine/main_queue.h"

#include <utility>

namespace orvex_engine {

bool MainQueue::post(std::function<void()> job) {
  std::shared_ptr<const std::function<void()>> wake;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    if (jobs_.empty()) wake = wake_;
    jobs_.push_back(std::move(job));
    if (waiting_) ready_.notify_one();
  }
  if (wake && *wake) (*wake)();
  return true;
}

bool MainQueue::pending() const {
  std::lock_guard lock(mu_);
  return !jobs_.empty();
}

void MainQueue::set_wake(std::function<void()> wake) {
  auto kept = wake ? std::make_shared<const std::function<void()>>(std::move(wake)) : nullptr;
  std::lock_guard lock(mu_);
  wake_ = std::move(kept);
}

void MainQueue::run_pending() {
  std::size_t queued;
  {
    std::lock_guard lock(mu_);
    queued = jobs_.size();
  }
  for (; queued > 0; --queued) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (job) job();
  }
}

void MainQueue::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mu_);
      waiting_ = true;
      ready_.wait(lock, [&] { return stopped_ || !jobs_.empty(); });
      waiting_ = false;
      if (jobs_.empty()) return;  // stopped, and nothing left from before
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    if (job) job();
  }
}

void MainQueue::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  ready_.notify_all();
}

MainQueue& MainQueue::global() {
  static MainQueue queue;
  return queue;
}

}  // namespace orvex_engine
