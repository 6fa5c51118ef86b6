// The boot housekeeping: what every start tidies after earlier runs, on a thread of its own
// ("boot-housekeeping"), in a fixed order around two one-way gates.
//
//   Settled settled = housekeeping::spawn([core] { boot::settle_inbox(core); },
//                                         [core] { boot::sweep_scratch(core); });
//   ...                       // later, on a blocking thread: the restore waits for the inbox
//   settled.wait();           // at most 30 s, then goes on either way
//
// The thread settles first and then opens the settled gate; it sweeps only once the UI has drawn
// its first frame (`first_frame`, from the desktop layer's "ui_ready") or 15 seconds after the
// settling, whichever comes first. What the two works do belongs to the start-up; this module
// fixes when they run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "libs/platform/clock/clock.h"

namespace orvex_diagnostics::housekeeping {

// How long the thread waits for the first frame before it sweeps anyway.
inline constexpr std::chrono::seconds kFirstFrameLimit{15};
// How long a waiter on `Settled` waits for the settling to end.
inline constexpr std::chrono::seconds kSettledLimit{30};

// A one-way gate: closed at first, opened once, never closed again. Any thread.
class Latch {
 public:
  Latch();
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  // Opens the gate and wakes every waiter; later calls change nothing.
  void open();
  // True as soon as the gate is open; false once `limit` has passed first on the system's
  // monotonic time. Early wake-ups neither shorten nor lengthen the wait.
  bool wait_for(std::chrono::nanoseconds limit) const;
  // The same on `clock`: a clock that keeps alarms (`call_at` answers true) ends the wait when it
  // is moved to the limit; any other follows the system's monotonic time. The clock may outlive
  // the latch: an alarm that fires after the latch went does nothing.
  bool wait_for(std::chrono::nanoseconds limit, const orvex_clock::Clock& clock) const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable woken;
    bool open = false;  // guarded by mu
  };
  bool wait_on_system(std::chrono::nanoseconds limit) const;

  std::shared_ptr<State> state_;
};

// The process's first-frame gate, made on first use and kept for the life of the process.
Latch& first_frame_latch();
// Opens the first-frame gate: the desktop layer has drawn. A second call changes nothing.
void first_frame();

// The gate that opens when the settling work has ended, shared by the housekeeping thread and the
// one that restores the workspace. Copies share the gate.
class Settled {
 public:
  // A closed gate whose waits run on `clock` (the system's when null).
  explicit Settled(std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

  // Waits at most 30 seconds for the gate and answers whether it opened; when it did not, warns
  // "boot housekeeping still running after 30s; restoring anyway". Blocks: call it off the engine's
  // workers (on a blocking thread).
  bool wait() const;
  // The gate itself.
  Latch& latch() const noexcept { return *latch_; }

 private:
  std::shared_ptr<Latch> latch_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

// Starts a thread named `name` running `body` and answers it; throws (as std::thread does) when no
// thread can be made.
using ThreadStarter = std::function<std::thread(std::string_view name, std::function<void()> body)>;

struct SpawnOptions {
  // The clock of both waits; the system's when null.
  std::shared_ptr<const orvex_clock::Clock> clock;
  // The first-frame gate the thread waits for; the process's (`first_frame_latch`) when null.
  // Another gate must outlive the thread.
  Latch* first_frame = nullptr;
  // How the thread is started; `orvex_thread::start` when empty.
  ThreadStarter start_thread;
};

// Starts the thread "boot-housekeeping" (not joined), which runs `settle`, opens the settled gate,
// waits at most 15 seconds for the first frame (logging "no first frame after 15s" at information
// level when it does not come), then runs `sweep`. Each work is let go as soon as it has run, so
// whatever it holds (the core) is released. When the thread cannot start, a warning "could not
// start boot housekeeping: " + the error is logged, the gate answered is open at once and neither
// work runs in this process.
Settled spawn(std::function<void()> settle, std::function<void()> sweep, SpawnOptions options = {});

// Reports what the scratch sweep freed: nothing for 0 bytes, else the line "[orvex-desktop]
// storage: swept " + the size for people (`size::human`) + " of old scratch" on standard output.
void swept(std::uint64_t bytes);

}  // namespace orvex_diagnostics::housekeeping
