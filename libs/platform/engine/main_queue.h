#pragma once
// The main thread's queue of work: jobs posted from any thread run, in the order posted, on the
// thread that calls `run()` (the main thread, which later runs the GUI loop) or `run_pending()`.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace orvex_engine {

class MainQueue {
 public:
  MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Queues `job`; false (the job dropped) once `stop()` was called.
  bool post(std::function<void()> job);

  // Runs the jobs queued now, not those they post. A job that throws ends the call with its
  // exception; the jobs after it stay queued.
  void run_pending();

  // Runs jobs as they come until `stop()`, then the jobs queued before it, and returns. A job that
  // throws ends the call as in `run_pending()`.
  void run();

  // Refuses further posts and lets `run()` return once the queue is empty.
  void stop();

  // Whether jobs are queued now.
  bool pending() const;

  // Called, outside the lock, whenever a post finds the queue empty: a loop other than `run()`
  // (the GUI's) wakes there and drains the queue with `run_pending()`. An empty function removes it.
  void set_wake(std::function<void()> wake);

  // The process's main queue.
  static MainQueue& global();

 private:
  mutable std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> jobs_;
  bool stopped_ = false;
  bool waiting_ = false;
  std::shared_ptr<const std::function<void()>> wake_;
};

}  // namespace orvex_engine
