#include "desktop/inbox/deferrals.h"

#include <algorithm>

#include "desktop/inbox/env.h"
#include "desktop/inbox/leases.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"

namespace orvex_inbox::inbox {
namespace {

// Waits for `at` on the host's clock, then lets the queue take what is due. Holds the host only
// while it works.
orvex_engine::Task<void> timer(std::weak_ptr<env::InboxHost> weak, const orvex_clock::Clock& clock,
                               orvex_clock::SteadyTime at) {
  co_await orvex_engine::sleep_until(clock, at);
  std::shared_ptr<env::InboxHost> host = weak.lock();
  if (!host) co_return;
  auto work = [&host] { host->deferrals().fire(*host); };
  co_await orvex_engine::blocking(std::move(work));
}

}  // namespace

Deferrals::~Deferrals() {
  if (timer_) orvex_engine::detail::cancel_task(*timer_);
}

void Deferrals::schedule(env::InboxHost& host, std::string event_id, std::string recipient,
                         orvex_clock::SteadyTime at) {
  std::lock_guard lock(mu_);
  if (auto earlier = by_event_.find(event_id); earlier != by_event_.end()) {
    order_.erase({earlier->second.first, event_id});
    by_event_.erase(earlier);
  }
  order_.emplace(at, event_id);
  by_event_.emplace(std::move(event_id), std::make_pair(at, std::move(recipient)));
  arm(host, at);
}

std::size_t Deferrals::size() const {
  std::lock_guard lock(mu_);
  return by_event_.size();
}

bool Deferrals::armed() const {
  std::lock_guard lock(mu_);
  return timer_at_.has_value();
}

void Deferrals::arm(env::InboxHost& host, orvex_clock::SteadyTime at) {
  if (timer_at_ && *timer_at_ <= at) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  // Without an engine no timer can wait; the sweeper's promotion brings the mail back.
  if (engine == nullptr) return;
  if (timer_) orvex_engine::detail::cancel_task(*timer_);
  timer_ = orvex_engine::detail::spawn_cancellable(*engine, timer(host.inbox_weak(), host.clock(), at));
  timer_at_ = at;
}

void Deferrals::fire(env::InboxHost& host) {
  std::vector<std::string> recipients;
  {
    std::lock_guard lock(mu_);
    timer_.reset();
    timer_at_.reset();
    const orvex_clock::SteadyTime now = host.clock().steady_now();
    while (!order_.empty() && order_.begin()->first <= now) {
      const std::string id = order_.begin()->second;
      order_.erase(order_.begin());
      auto entry = by_event_.find(id);
      if (std::find(recipients.begin(), recipients.end(), entry->second.second) == recipients.end()) {
        recipients.push_back(entry->second.second);
      }
      by_event_.erase(entry);
    }
    if (!order_.empty()) arm(host, order_.begin()->first);
  }
  for (const std::string& recipient : recipients) redeliver_due(host, recipient);
}

}  // namespace orvex_inbox::inbox
