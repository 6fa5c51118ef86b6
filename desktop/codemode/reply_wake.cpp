#include "desktop/codemode/reply_wake.h"

#include <algorithm>

namespace orvex_codemode_host::codemode::reply_wake {

// ---- the signal ----

void WakeSignal::notify() {
  std::lock_guard lock(mu_);
  // A send only queues the waiting task on its engine, so it is safe under the lock; holding it
  // lets a waiter that timed out tell for sure whether this wake was meant for it.
  while (!waiters_.empty()) {
    auto [number, sender] = std::move(waiters_.front());
    waiters_.pop_front();
    if (sender.send(true)) return;
  }
  pending_ = true;
}

bool WakeSignal::pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

orvex_engine::Task<bool> WakeSignal::wait_until(const orvex_clock::Clock& clock,
                                                std::optional<orvex_clock::SteadyTime> deadline) {
  std::optional<orvex_engine::OneShotReceiver<bool>> receiver;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mu_);
    if (std::exchange(pending_, false)) co_return true;
    auto [sender, waiting] = orvex_engine::one_shot<bool>();
    number = ++next_waiter_;
    waiters_.emplace_back(number, std::move(sender));
    receiver.emplace(std::move(waiting));
  }
  auto first = co_await receiver->wait(clock, deadline);
  if (first) co_return true;
  {
    std::lock_guard lock(mu_);
    const auto mine = std::find_if(waiters_.begin(), waiters_.end(), [&](const auto& w) { return w.first == number; });
    if (mine != waiters_.end()) {
      waiters_.erase(mine);
      co_return false;
    }
  }
  // A wake took this waiter off the line and sent before the deadline's end was seen: take it.
  auto late = co_await receiver->wait(clock, std::nullopt);
  co_return late.has_value();
}

// ---- the registry ----

Registry::Entries::iterator Registry::find_or_make(std::string_view key) {
  auto found = entries_.find(key);
  if (found != entries_.end()) return found;
  Entry entry;
  entry.made = ++made_;
  return entries_.emplace(std::string(key), std::move(entry)).first;
}

std::shared_ptr<WakeSignal> Registry::notify_of(std::string_view key, std::string_view run_id) {
  std::lock_guard lock(mu_);
  Entry& entry = find_or_make(key)->second;
  if (std::find(entry.runs.begin(), entry.runs.end(), run_id) == entry.runs.end()) entry.runs.emplace_back(run_id);
  return entry.signal;
}

void Registry::wake_task(std::string_view key) {
  std::shared_ptr<WakeSignal> signal;
  {
    std::lock_guard lock(mu_);
    const bool known = entries_.find(key) != entries_.end();
    const auto kept = find_or_make(key);
    signal = kept->second.signal;
    if (!known) {
      // A wake for a key no run has taken: keep only the newest few of those.
      std::size_t unclaimed = 0;
      auto oldest = entries_.end();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (!it->second.runs.empty()) continue;
        ++unclaimed;
        if (oldest == entries_.end() || it->second.made < oldest->second.made) oldest = it;
      }
      if (unclaimed > kUnclaimedLimit) entries_.erase(oldest);
    }
  }
  signal->notify();
}

void Registry::release_run(std::string_view run_id) {
  std::lock_guard lock(mu_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto& runs = it->second.runs;
    const auto held = std::find(runs.begin(), runs.end(), run_id);
    const bool released = held != runs.end();
    if (released) runs.erase(held);
    it = released && runs.empty() ? entries_.erase(it) : std::next(it);
  }
}

std::size_t Registry::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

Registry& registry() {
  static Registry* const process = new Registry();
  return *process;
}

std::shared_ptr<WakeSignal> notify_of(std::string_view key, std::string_view run_id) {
  return registry().notify_of(key, run_id);
}

void wake_task(std::string_view key) { registry().wake_task(key); }

void release_run(std::string_view run_id) { registry().release_run(run_id); }

}  // namespace orvex_codemode_host::codemode::reply_wake
