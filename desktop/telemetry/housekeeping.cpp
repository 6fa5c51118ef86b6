#include "desktop/telemetry/housekeeping.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "desktop/telemetry/size.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_diagnostics::housekeeping {
namespace {

constexpr std::string_view kTarget = "orvex_diagnostics::housekeeping";

const std::shared_ptr<const orvex_clock::Clock>& system_clock() {
  // Never destroyed: a detached thread may still wait on it while the process exits.
  static const auto* const clock =
      new std::shared_ptr<const orvex_clock::Clock>(std::make_shared<orvex_clock::SystemClock>());
  return *clock;
}

// Runs a work once and lets it go right after, so that what it holds is released before the
// thread moves on.
void run_once(std::function<void()>& work) {
  std::function<void()> taken = std::exchange(work, nullptr);
  if (taken) taken();
}

}  // namespace

Latch::Latch() : state_(std::make_shared<State>()) {}

void Latch::open() {
  {
    std::lock_guard lock(state_->mu);
    state_->open = true;
  }
  state_->woken.notify_all();
}

bool Latch::wait_for(std::chrono::nanoseconds limit) const { return wait_on_system(limit); }

bool Latch::wait_for(std::chrono::nanoseconds limit, const orvex_clock::Clock& clock) const {
  {
    std::lock_guard lock(state_->mu);
    if (state_->open) return true;
  }
  const std::optional<orvex_clock::SteadyTime> until = orvex_clock::deadline_after(clock, limit);
  // Set by this wait's alarm, under the latch's mutex. The alarm is set before the mutex is taken:
  // a clock already past `until` fires it at once on this thread.
  const auto expired = std::make_shared<bool>(false);
  if (until) {
    const bool alarmed = clock.call_at(*until, [weak = std::weak_ptr<State>(state_), expired] {
      const std::shared_ptr<State> state = weak.lock();
      if (!state) return;
      {
        std::lock_guard lock(state->mu);
        *expired = true;
      }
      state->woken.notify_all();
    });
    if (!alarmed) return wait_on_system(limit);
  }
  // Every wake-up (an open, this wait's alarm, another waiter's alarm, a spurious one) re-checks
  // both flags; the alarm alone ends the wait by time, so early wake-ups change nothing.
  std::unique_lock lock(state_->mu);
  state_->woken.wait(lock, [&] { return state_->open || *expired; });
  return state_->open;
}

bool Latch::wait_on_system(std::chrono::nanoseconds limit) const {
  using steady = std::chrono::steady_clock;
  std::unique_lock lock(state_->mu);
  const steady::time_point now = steady::now();
  const auto is_open = [&] { return state_->open; };
  if (limit > steady::time_point::max() - now) {
    state_->woken.wait(lock, is_open);  // a limit past the end of the clock: no deadline
  } else {
    state_->woken.wait_until(lock, now + std::chrono::duration_cast<steady::duration>(limit), is_open);
  }
  return state_->open;
}

Latch& first_frame_latch() {
  // Never destroyed: the housekeeping thread is not joined and may still wait on it at exit.
  static Latch* const latch = new Latch();
  return *latch;
}

void first_frame() { first_frame_latch().open(); }

Settled::Settled(std::shared_ptr<const orvex_clock::Clock> clock)
    : latch_(std::make_shared<Latch>()), clock_(clock ? std::move(clock) : system_clock()) {}

bool Settled::wait() const {
  if (latch_->wait_for(kSettledLimit, *clock_)) return true;
  ORVEX_LOG_WARN(kTarget, "boot housekeeping still running after 30s; restoring anyway");
  return false;
}

Settled spawn(std::function<void()> settle, std::function<void()> sweep, SpawnOptions options) {
  Latch* const first_frame = options.first_frame != nullptr ? options.first_frame : &first_frame_latch();
  std::shared_ptr<const orvex_clock::Clock> clock = options.clock ? std::move(options.clock) : system_clock();
  Settled settled(clock);
  std::function<void()> body = [settle = std::move(settle), sweep = std::move(sweep), settled, first_frame,
                                clock = std::move(clock)]() mutable {
    run_once(settle);
    settled.latch().open();
    if (!first_frame->wait_for(kFirstFrameLimit, *clock)) {
      ORVEX_LOG_INFO(kTarget, "no first frame after {}", orvex_clock::compact_duration(kFirstFrameLimit));
    }
    run_once(sweep);
  };
  try {
    std::thread thread = options.start_thread ? options.start_thread("boot-housekeeping", std::move(body))
                                              : orvex_thread::start("boot-housekeeping", std::move(body));
    if (thread.joinable()) thread.detach();
  } catch (const std::exception& e) {
    ORVEX_LOG_WARN(kTarget, "could not start boot housekeeping: {}", e.what());
    settled.latch().open();
  }
  return settled;
}

void swept(std::uint64_t bytes) {
  if (bytes == 0) return;
  fmt::print(stdout, "[orvex-desktop] storage: swept {} of old scratch\n", size::human(bytes));
  std::fflush(stdout);
}

}  // namespace orvex_diagnostics::housekeeping
