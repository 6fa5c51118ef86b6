#include "desktop/browser/browser_parity/images.h"

#include <utility>

namespace orvex_browser::browser_parity::images {

Store::Store() : Store(std::make_shared<orvex_clock::SystemClock>()) {}

Store::Store(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

std::string Store::insert(std::string_view requester, std::string png) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  ++counter_;
  std::string id = "img_" + std::to_string(counter_);
  entries_.push_back(Entry{id, std::string(requester), std::move(png), now});
  prune_locked(now);
  return id;
}

std::optional<Entry> Store::get(std::string_view id, std::string_view requester) {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  prune_locked(now);
  for (const Entry& entry : entries_) {
    if (entry.id == id && entry.requester == requester) return entry;
  }
  return std::nullopt;
}

void Store::prune() {
  const orvex_clock::SteadyTime now = clock_->steady_now();
  std::lock_guard lock(mu_);
  prune_locked(now);
}

std::size_t Store::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void Store::prune_locked(orvex_clock::SteadyTime now) {
  std::erase_if(entries_, [&](const Entry& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.taken) >= kMaxAge;
  });
  while (entries_.size() > kMaxEntries) entries_.pop_front();
}

}  // namespace orvex_browser::browser_parity::images
