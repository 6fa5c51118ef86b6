// Blocking calls run one at a time, in the order they were posted, and never on an engine worker.
//
// For work that must not hold up the caller's worker but whose order matters, such as the writes
// of one record as it moves from state to state. A call posted on a worker is handed to a task of
// that worker's engine, which runs the queue on the blocking pool; a call posted on any other
// thread runs on that thread at once, unless earlier calls are still queued, which the running
// drain then takes in turn. A call that throws ends only itself.
//
//   auto records = orvex_engine::Serial::make();
//   records->post([store] { store->write(...); });
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "libs/platform/engine/task.h"

namespace orvex_engine {

class Serial : public std::enable_shared_from_this<Serial> {
  struct Token {};

 public:
  explicit Serial(Token) {}
  static std::shared_ptr<Serial> make() { return std::make_shared<Serial>(Token{}); }

  void post(std::function<void()> call);

 private:
  // The next queued call, or none after marking the queue idle.
  std::optional<std::function<void()>> next();
  void drain_here();
  static Task<void> drain(std::shared_ptr<Serial> self);

  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool draining_ = false;                    // guarded by mu_
};

}  // namespace orvex_engine
