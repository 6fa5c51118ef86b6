// The short spin a thread that has run out of work does before it sleeps.
//
// Waking a sleeping thread costs tens of microseconds here (the futex or epoll wake, then the
// scheduler putting the thread back on a CPU), while handing work to a thread that is still
// running costs a cache-line transfer. Threads that answer each other in quick turns (an engine
// worker and an isolate waiting for an op, a request and its reply) so keep looking for the next
// piece of work for a bounded while, with the CPU's pause hint between looks, and only then park.
// The bound keeps a thread at rest asleep: once nothing has come for `kSpinBeforePark`, it sleeps
// as it always did.
//
// This is the one spin of the program: the engine's workers and the isolate's op wait use it.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace orvex_engine {

// How long a thread keeps looking for work before it parks. About the cost of two wake-ups of a
// sleeping thread: long enough that a reply which takes as long as one hand-off finds its waiter
// awake, short enough that a thread with nothing to do sleeps at once by a person's measure.
inline constexpr std::chrono::nanoseconds kSpinBeforePark = std::chrono::microseconds(50);

// How often a spinning thread offers its core to another runnable thread.
inline constexpr std::chrono::nanoseconds kSpinYieldEvery = std::chrono::microseconds(5);

// The CPU's hint that this is a spin-wait loop (it yields the core's resources to its sibling).
inline void cpu_relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// Calls `ready` until it answers true or `budget` has passed, relaxing between calls; whether it
// answered true. `ready` is called at least once, also with a budget of zero. A `ready` that only
// loads an atomic is called after every pause; one that takes a lock shared with the threads
// handing work over (an io_context's poll) is called once per `look_every`, so that the spinning
// threads leave that lock free for them: looked at every pause, four spinning workers took turns
// at the io_context's lock often enough to halve the rate of a channel between two tasks.
template <class Ready>
bool spin_until(Ready&& ready, std::chrono::nanoseconds budget = kSpinBeforePark,
                std::chrono::nanoseconds look_every = std::chrono::nanoseconds::zero()) {
  if (ready()) return true;
  if (budget <= std::chrono::nanoseconds::zero()) return false;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + budget;
  Clock::time_point next_look = start + look_every;
  Clock::time_point next_yield = start + kSpinYieldEvery;
  for (;;) {
    cpu_relax();
    const Clock::time_point now = Clock::now();
    if (now >= next_look) {
      if (ready()) return true;
      next_look = now + look_every;
    }
    if (now >= until) return false;
    if (now >= next_yield) {
      // On a machine with more runnable threads than cores, the one this thread waits for may be
      // waiting for this core: it gets it. Alone on its core, the call returns at once.
      std::this_thread::yield();
      next_yield = Clock::now() + kSpinYieldEvery;
    }
  }
}

// As above, with a second test: `quick` (a load of an atomic) after every pause, `slow` (one that
// takes a shared lock) at the start and once per `look_every`.
template <class Quick, class Slow>
bool spin_until(Quick&& quick, Slow&& slow, std::chrono::nanoseconds budget, std::chrono::nanoseconds look_every) {
  bool slow_due = true;
  using Clock = std::chrono::steady_clock;
  Clock::time_point next_look = Clock::now();
  return spin_until([&] {
    if (quick()) return true;
    const Clock::time_point now = Clock::now();
    if (!slow_due && now < next_look) return false;
    slow_due = false;
    next_look = now + look_every;
    return slow();
  }, budget);
}

// How much longer than the work's arrival a parked thread takes to be running again: the wake-up
// of a sleeping thread (23-45 µs measured here) and the handler a worker runs before it can say it
// woke. A park no longer than a full spin and this is one that a spin would have spared.
inline constexpr std::chrono::nanoseconds kWakeAllowance = std::chrono::microseconds(50);

// How long one thread spins before it parks, learnt from how its waits end. A spin that found
// work doubles the next one, up to `kSpinBeforePark`; a park that a spin of that length would have
// spared does the same, a longer one halves it, down to nothing. So a thread in quick turns with
// another spins; one at rest, woken milliseconds or seconds apart, or on a machine so loaded that
// the thread it waits for cannot get a core while it spins, soon only looks once and sleeps, as if
// it never spun. Used by one thread.
//
// A park is measured until the thread runs again, so it holds the wake-up's own cost: were it held
// to the spin's length alone, two threads in quick turns that both once parked would each see the
// other's wake-up in their sleeps, take them for long ones and stop spinning for good, paying two
// wake-ups per turn from then on.
class SpinBudget {
 public:
  std::chrono::nanoseconds budget() const noexcept { return budget_; }

  // A spin found work.
  void found() noexcept { budget_ = std::min(kSpinBeforePark, std::max(budget_ * 2, kFloor)); }

  // The thread parked for `slept` before its work came.
  void parked(std::chrono::nanoseconds slept) noexcept {
    if (slept < kSpinBeforePark + kWakeAllowance) {
      found();
    } else {
      budget_ = budget_ / 2 < kFloor ? std::chrono::nanoseconds::zero() : budget_ / 2;
    }
  }

 private:
  static constexpr std::chrono::nanoseconds kFloor = std::chrono::microseconds(2);
  std::chrono::nanoseconds budget_ = kSpinBeforePark;
};

}  // namespace orvex_engine
