// A one-shot gate: closed when made, open for good once opened. Shared across threads. It is the
// boot housekeeping's one-way gate under the workspace code's name, so that its waits may count
// time on an injected clock.
#pragma once

#include <chrono>

#include "desktop/telemetry/housekeeping.h"
#include "libs/platform/clock/clock.h"

namespace orvex_workspaces::latch {

class Latch {
 public:
  Latch() = default;
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Opens the gate and wakes every waiter.
  void open();
  bool is_open() const;
  // Waits at most `timeout` for the gate to open; answers whether it is open when the wait ends
  // (at once when it was open before).
  bool wait_for(std::chrono::nanoseconds timeout) const;
  // The same, the time counted on `clock`: a clock that keeps alarms (a test's manual clock) ends
  // the wait when it is moved to the limit; any other follows the system's monotonic time.
  bool wait_for(std::chrono::nanoseconds timeout, const orvex_clock::Clock& clock) const;

 private:
  orvex_diagnostics::housekeeping::Latch gate_;
};

}  // namespace orvex_workspaces::latch
