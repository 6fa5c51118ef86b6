// A terminal session's input: a bounded queue that callers append to without waiting, a writer
// thread that feeds it to the terminal in small pieces, and a watcher thread that reports when the
// program in the terminal stops reading what waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"

namespace orvex_telemetry::perf {
class Recorder;
}

namespace orvex_terminal::pty {

// The terminal's input side as the writer thread sees it. Calls block until the terminal takes
// bytes.
class Writer {
 public:
  virtual ~Writer() = default;
  // Hands the bytes to the terminal: the number it took (0 when the terminal is gone), or the
  // error number (EINTR is repeated by the caller).
  virtual std::expected<std::size_t, int> write(std::span<const char> bytes) = 0;
  // Pushes out what the writer keeps; 0 or an error number.
  virtual int flush() = 0;
};

// A writer on a descriptor of a terminal's master side, which it owns. On release it types a line
// feed and then the terminal's end-of-file character (when the terminal has one) before closing
// the descriptor, so that a program that is still reading sees the end of its input.
class FdWriter final : public Writer {
 public:
  explicit FdWriter(int fd) noexcept : fd_(fd) {}
  ~FdWriter() override;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;
  std::expected<std::size_t, int> write(std::span<const char> bytes) override;
  int flush() override { return 0; }

 private:
  int fd_;
};

namespace detail {

// A mutex and one condition variable for all its waiters, with a count of wake-ups: whoever
// changes what the waiters wait for adds one to `wakes` under the mutex before notifying, so that
// a waiter that let go of the mutex (to set an alarm) misses none of them.
struct Waitable {
  std::mutex mu;
  std::condition_variable cv;
  std::uint64_t wakes = 0;  // guarded by mu
};

// Waits once on `w`, whose mutex `lock` holds: until a wake-up (a change of `wakes`) or until `clock`
// reaches `until`, whichever comes first. The mutex may be let go for a moment while the alarm is
// set; it is held again on return.
void wait_once(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waitable>& w, const orvex_clock::Clock& clock,
               orvex_clock::SteadyTime until);

// Sleeps until `clock` reaches `until`.
void sleep_until(const orvex_clock::Clock& clock, orvex_clock::SteadyTime until);

}  // namespace detail

namespace input {

// Most bytes that may wait in one queue.
inline constexpr std::uint64_t kMaxPending = 1'048'576;
// Largest piece handed to one write on the terminal.
inline constexpr std::size_t kWritePiece = 512;
// Age of waiting input from which a stall is reported.
inline constexpr std::chrono::seconds kStallAfter{5};
// The watcher's polling interval while bytes wait or a stall is reported.
inline constexpr std::chrono::seconds kWatchEvery{1};

inline constexpr std::string_view kLogTarget = "orvex_terminal::pty::input";
inline constexpr std::string_view kStallSample = "pty.inputStall";

inline constexpr std::string_view kClosedText = "the terminal has closed; its program is no longer running";

struct State {
  std::deque<std::string> queue;
  std::optional<orvex_clock::SteadyTime> since;
  std::uint64_t pending = 0;
  bool closed = false;
  bool stopped = false;
};

struct Shared : detail::Waitable {
  State state;  // guarded by mu
};

// How much input waits, for how long, and whether the queue has closed.
struct Backlog {
  std::optional<std::chrono::nanoseconds> age;
  std::uint64_t bytes = 0;
  bool closed = false;
  friend bool operator==(const Backlog&, const Backlog&) = default;
};

// What the queue's threads are given besides the writer: the clock for ages and waits, and the
// recorder of the stall samples. The threads are never joined, so they share both.
struct Env {
  std::shared_ptr<const orvex_clock::Clock> clock;            // the system's when none
  std::shared_ptr<orvex_telemetry::perf::Recorder> recorder;  // the process-wide one when none
};

// The writer thread: takes chunks out of the queue and writes them until the queue stops or a
// write fails.
void write_loop(const std::shared_ptr<Shared>& shared, Writer& writer, const orvex_clock::Clock& clock);

// The watcher thread: warns once when waiting input grows 5 seconds old, and says (and records)
// when it is read again. `name` is the queue's name for its log lines.
void watch_loop(const std::shared_ptr<Shared>& shared, std::string_view name, const orvex_clock::Clock& clock,
                orvex_telemetry::perf::Recorder& recorder);

class InputQueue {
 public:
  // Starts the writer thread under `name` and the watcher under `name` followed by "-watch".
  // Answers the reason when the writer thread cannot be started; without a watcher thread the
  // queue works, only without stall reports.
  static std::expected<InputQueue, std::string> spawn(std::unique_ptr<Writer> writer, std::string name, Env env = {});

  InputQueue(InputQueue&&) noexcept = default;
  InputQueue& operator=(InputQueue&& other) noexcept;
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;
  // Stops both threads; nothing waits for them.
  ~InputQueue();

  // Queues a copy of the bytes; never waits for the terminal.
  std::expected<void, std::string> send(std::string_view bytes);
  Backlog backlog() const;

 private:
  InputQueue(std::shared_ptr<Shared> shared, std::shared_ptr<const orvex_clock::Clock> clock)
      : shared_(std::move(shared)), clock_(std::move(clock)) {}
  void stop() noexcept;

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<const orvex_clock::Clock> clock_;
};

}  // namespace input
}  // namespace orvex_terminal::pty
