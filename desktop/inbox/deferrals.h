// The deferral queue of one host: when deferred mail comes due, its recipient's due deferrals are
// brought back and handed on. Entries are kept earliest first, one per event (a re-deferral
// replaces the event's entry), and one timer task waits for the earliest; it keeps only a weak
// handle of the host, so a waiting deferral never keeps the host alive.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/clock/clock.h"

namespace orvex_engine::detail {
struct TaskLife;
}

namespace orvex_inbox::env {
class InboxHost;
}

namespace orvex_inbox::inbox {

class Deferrals {
 public:
  Deferrals() = default;
  // Stops the timer.
  ~Deferrals();
  Deferrals(const Deferrals&) = delete;
  Deferrals& operator=(const Deferrals&) = delete;

  // Redelivery for `recipient` once the host's clock reaches `at`, in place of any earlier entry of
  // the event.
  void schedule(env::InboxHost& host, std::string event_id, std::string recipient, orvex_clock::SteadyTime at);
  // Entries waiting.
  std::size_t size() const;
  // Whether a timer task waits now.
  bool armed() const;

  // The timer's work once it woke: takes the entries due by now, arms for the next one, and brings
  // back the mail of each recipient taken (once each, earliest first).
  void fire(env::InboxHost& host);

 private:
  // Under mu_: a timer for `at` unless one waits for an earlier time already.
  void arm(env::InboxHost& host, orvex_clock::SteadyTime at);

  mutable std::mutex mu_;
  std::map<std::string, std::pair<orvex_clock::SteadyTime, std::string>, std::less<>> by_event_;
  std::set<std::pair<orvex_clock::SteadyTime, std::string>> order_;  // (due, event id)
  std::shared_ptr<orvex_engine::detail::TaskLife> timer_;
  std::optional<orvex_clock::SteadyTime> timer_at_;
};

}  // namespace orvex_inbox::inbox
