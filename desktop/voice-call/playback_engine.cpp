#include "desktop/voice-call/playback_engine.h"

#include <mutex>
#include <set>

#include "desktop/voice-call/playback_wait.h"
#include "libs/platform/engine/notify.h"
#include "libs/platform/log/log.h"

namespace orvex_voice_call::playback::engine {
namespace {

struct Waiting {
  std::mutex mu;
  std::set<std::uint64_t> tickets;
  orvex_engine::Notify freed;
};

Waiting& waiting() {
  static Waiting* state = new Waiting();
  return *state;
}

}  // namespace

std::optional<std::uint64_t> earliest() {
  Waiting& w = waiting();
  std::lock_guard lock(w.mu);
  if (w.tickets.empty()) return std::nullopt;
  return *w.tickets.begin();
}

Place Place::take(std::uint64_t ticket) {
  Waiting& w = waiting();
  std::lock_guard lock(w.mu);
  w.tickets.insert(ticket);
  return Place(ticket);
}

void Place::give_up() noexcept {
  if (!ticket_) return;
  Waiting& w = waiting();
  {
    std::lock_guard lock(w.mu);
    w.tickets.erase(*ticket_);
  }
  ticket_.reset();
  w.freed.notify_all();
}

orvex_engine::Task<void> Place::first_within(const orvex_clock::Clock& clock, std::chrono::milliseconds interval,
                                             std::chrono::milliseconds limit) const {
  const std::uint64_t own = ticket_.value_or(0);
  std::optional<std::uint64_t> last_seen = earliest();
  std::chrono::milliseconds stalled{0};
  for (;;) {
    auto notified = waiting().freed.notified();
    const std::optional<std::uint64_t> first = earliest();
    if (!first || *first >= own) co_return;
    const bool woke = co_await woken_within(std::move(notified), clock, interval);
    const std::optional<std::uint64_t> now_first = earliest();
    if (!woke && now_first == last_seen) {
      stalled += interval;
      if (stalled >= limit) {
        ORVEX_LOG_WARN("orvex_voice_call::playback::engine",
                       "voice: line #{} waited {}s for line #{} to finish with the voice; going ahead out of order", own,
                       stalled.count() / 1000, now_first.value_or(0));
        co_return;
      }
    } else {
      last_seen = now_first;
      stalled = std::chrono::milliseconds(0);
    }
  }
}

}  // namespace orvex_voice_call::playback::engine
