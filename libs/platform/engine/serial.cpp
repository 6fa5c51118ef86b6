#include "libs/platform/engine/serial.h"

#include <utility>

#include "libs/platform/engine/engine.h"

namespace orvex_engine {
namespace {

void run_one(std::function<void()>& call) noexcept {
  try {
    call();
  } catch (...) {
    // One call's failure is its own; the queue goes on.
  }
}

}  // namespace

void Serial::post(std::function<void()> call) {
  {
    const std::lock_guard lock(mu_);
    queue_.push_back(std::move(call));
    if (draining_) return;
    draining_ = true;
  }
  if (Engine* engine = Engine::current()) {
    (void)spawn(*engine, drain(shared_from_this()));  // runs on by itself
  } else {
    drain_here();
  }
}

std::optional<std::function<void()>> Serial::next() {
  const std::lock_guard lock(mu_);
  if (queue_.empty()) {
    draining_ = false;
    return std::nullopt;
  }
  std::function<void()> call = std::move(queue_.front());
  queue_.pop_front();
  return call;
}

void Serial::drain_here() {
  while (std::optional<std::function<void()>> call = next()) run_one(*call);
}

Task<void> Serial::drain(std::shared_ptr<Serial> self) {
  auto run_all = [self] { self->drain_here(); };
  co_await blocking(std::move(run_all));
}

}  // namespace orvex_engine
