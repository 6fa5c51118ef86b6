#include "libs/platform/engine/race.h"

#include <algorithm>
#include <functional>

namespace orvex_engine::detail {

Wake RaceCore::take_waiter() noexcept {
  if (waiter == nullptr) return {};
  Wake wake = Wake::of(*waiter, waiter_handle);
  waiter = nullptr;
  return wake;
}

std::optional<std::size_t> RaceCore::take_oldest_ended() noexcept {
  if (ended.empty()) return std::nullopt;
  auto oldest = std::min_element(ended.begin(), ended.end());
  const std::size_t index = *oldest;
  ended.erase(oldest);
  return index;
}

void RaceCore::forget_ended(std::size_t index) noexcept { std::erase(ended, index); }

void RaceCore::arm(const std::shared_ptr<RaceCore>& core, std::uint64_t number, const orvex_clock::Clock& clock,
                   orvex_clock::SteadyTime deadline, Engine& engine) {
  std::function<void()> fire = [weak = std::weak_ptr<RaceCore>(core), number] {
    std::shared_ptr<RaceCore> c = weak.lock();
    if (!c) return;
    Wake wake;
    {
      std::lock_guard lock(c->mu);
      if (c->wait_no != number || c->waiter == nullptr) return;
      c->timed_out = true;
      wake = c->take_waiter();
    }
    wake.post();
  };
  if (!clock.call_at(deadline, fire)) start_alarm(engine, deadline, std::move(fire));
}

}  // namespace orvex_engine::detail
