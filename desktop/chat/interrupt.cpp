#include "desktop/chat/interrupt.h"

#include <utility>

namespace orvex_chat::chat::interrupt {

struct Running::State {
  orvex_engine::Notify notify;         // wakes every task waiting for a stop
  std::atomic<std::uint64_t> epoch{0};    // the stop generation
  std::atomic<std::uint64_t> running{0};  // turns running now
};

Running& Running::operator=(Running&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Running::release() noexcept {
  if (std::shared_ptr<State> state = std::move(state_)) state->running.fetch_sub(1);
}

Interrupt::Interrupt() : state_(std::make_shared<Running::State>()) {}

std::uint64_t Interrupt::now() const noexcept { return state_->epoch.load(); }

std::uint64_t Interrupt::stop() const noexcept {
  const std::uint64_t epoch = state_->epoch.fetch_add(1) + 1;
  state_->notify.notify_all();
  return epoch;
}

bool Interrupt::is_stopped(std::uint64_t seen) const noexcept { return state_->epoch.load() != seen; }

bool Interrupt::is_running() const noexcept { return state_->running.load() != 0; }

orvex_engine::Task<void> Interrupt::stopped(std::uint64_t seen) const { return wait_for_stop(state_, seen); }

orvex_engine::Task<void> Interrupt::wait_for_stop(std::shared_ptr<Running::State> state, std::uint64_t seen) {
  for (;;) {
    // Registered before the test: a stop landing between the test and the wait still wakes it.
    auto notified = state->notify.notified();
    if (state->epoch.load() != seen) co_return;
    co_await notified;
  }
}

Running Interrupt::running() const noexcept {
  state_->running.fetch_add(1);
  return Running(state_);
}

std::optional<Running> Interrupt::claim() const noexcept {
  std::uint64_t idle = 0;
  if (!state_->running.compare_exchange_strong(idle, 1)) return std::nullopt;
  return Running(state_);
}

}  // namespace orvex_chat::chat::interrupt
