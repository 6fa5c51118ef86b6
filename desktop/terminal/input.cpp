#include "desktop/terminal/input.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_terminal::pty {

FdWriter::~FdWriter() {
  if (fd_ < 0) return;
  termios attrs{};
  char ending[2] = {'\n', 0};
  std::size_t n = 1;
  if (::tcgetattr(fd_, &attrs) == 0 && attrs.c_cc[VEOF] != _POSIX_VDISABLE) {
    ending[n++] = static_cast<char>(attrs.c_cc[VEOF]);
  }
  (void)orvex_fs::write_all(fd_, std::string_view(ending, n));
  ::close(fd_);
}

std::expected<std::size_t, int> FdWriter::write(std::span<const char> bytes) {
  const ssize_t wrote = ::write(fd_, bytes.data(), bytes.size());
  if (wrote < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(wrote);
}

namespace detail {

void wait_once(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waitable>& w, const orvex_clock::Clock& clock,
               orvex_clock::SteadyTime until) {
  const std::uint64_t seen = w->wakes;
  // The alarm is set with the mutex let go: a clock already past `until` fires it at once, on
  // this thread.
  const auto expired = std::make_shared<bool>(false);  // guarded by w->mu
  lock.unlock();
  const bool alarmed = clock.call_at(until, [weak = std::weak_ptr<Waitable>(w), expired] {
    const std::shared_ptr<Waitable> target = weak.lock();
    if (!target) return;
    {
      std::lock_guard guard(target->mu);
      *expired = true;
    }
    target->cv.notify_all();
  });
  lock.lock();
  if (alarmed) {
    w->cv.wait(lock, [&] { return *expired || w->wakes != seen; });
    return;
  }
  // The clock is the system's: its time is the steady clock's.
  w->cv.wait_until(lock, std::chrono::steady_clock::time_point(until.time_since_epoch()),
                   [&] { return w->wakes != seen; });
}

void sleep_until(const orvex_clock::Clock& clock, orvex_clock::SteadyTime until) {
  auto w = std::make_shared<Waitable>();
  std::unique_lock lock(w->mu);
  while (clock.steady_now() < until) wait_once(lock, w, clock, until);
}

}  // namespace detail

namespace input {
namespace {

std::shared_ptr<const orvex_clock::Clock> system_clock() {
  static const auto* const clock =
      new std::shared_ptr<const orvex_clock::Clock>(std::make_shared<orvex_clock::SystemClock>());
  return *clock;
}

std::shared_ptr<orvex_telemetry::perf::Recorder> process_recorder() {
  // Not owned: the process-wide recorder lives as long as the process.
  return std::shared_ptr<orvex_telemetry::perf::Recorder>(std::shared_ptr<void>(), &orvex_telemetry::perf::recorder());
}

// Closes the queue for good after a failed write: what waits is dropped.
void close_queue(Shared& shared) {
  {
    std::lock_guard guard(shared.mu);
    shared.state.closed = true;
    shared.state.queue.clear();
    shared.state.pending = 0;
    shared.state.since.reset();
    ++shared.wakes;
  }
  shared.cv.notify_all();
}

// Writes one chunk in pieces; false when the terminal refused it.
bool write_chunk(Shared& shared, Writer& writer, const orvex_clock::Clock& clock, std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t piece = std::min(chunk.size(), kWritePiece);
    const std::expected<std::size_t, int> wrote = writer.write(std::span<const char>(chunk.data(), piece));
    if (!wrote) {
      if (wrote.error() == EINTR) continue;
      return false;
    }
    if (*wrote == 0) return false;
    const std::size_t n = std::min(*wrote, piece);
    bool emptied = false;
    {
      std::lock_guard guard(shared.mu);
      State& s = shared.state;
      s.pending -= std::min<std::uint64_t>(s.pending, n);
      if (s.pending > 0) {
        s.since = clock.steady_now();
      } else {
        s.since.reset();
        ++shared.wakes;
        emptied = true;
      }
    }
    if (emptied) shared.cv.notify_all();
    chunk.remove_prefix(n);
  }
  return true;
}

std::uint64_t whole_seconds(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

void write_loop(const std::shared_ptr<Shared>& shared, Writer& writer, const orvex_clock::Clock& clock) {
  for (;;) {
    std::string chunk;
    {
      std::unique_lock lock(shared->mu);
      shared->cv.wait(lock, [&] {
        const State& s = shared->state;
        return s.stopped || s.closed || !s.queue.empty();
      });
      if (shared->state.stopped || shared->state.closed) return;
      chunk = std::move(shared->state.queue.front());
      shared->state.queue.pop_front();
    }
    if (!write_chunk(*shared, writer, clock, chunk) || writer.flush() != 0) {
      close_queue(*shared);
      return;
    }
  }
}

void watch_loop(const std::shared_ptr<Shared>& shared, std::string_view name, const orvex_clock::Clock& clock,
                orvex_telemetry::perf::Recorder& recorder) {
  std::optional<orvex_clock::SteadyTime> stall_start;
  std::unique_lock lock(shared->mu);
  const State& s = shared->state;
  while (!s.stopped && !s.closed) {
    if (s.pending == 0 && !stall_start) {
      const std::uint64_t seen = shared->wakes;
      shared->cv.wait(lock, [&] { return shared->wakes != seen; });
    } else {
      // A clock at its end has no later second to wait for: the system's steady clock bounds the wait.
      const orvex_clock::SteadyTime until =
          orvex_clock::deadline_after(clock, kWatchEvery).value_or(orvex_clock::SteadyTime::max());
      detail::wait_once(lock, shared, clock, until);
    }
    if (s.stopped || s.closed) break;
    const orvex_clock::SteadyTime now = clock.steady_now();
    if (s.pending > 0 && s.since) {
      const std::chrono::nanoseconds age = now - *s.since;
      if (!stall_start && whole_seconds(age) >= static_cast<std::uint64_t>(kStallAfter.count())) {
        ORVEX_LOG_WARN(kLogTarget, "{}: the program is not reading its input — {} bytes waiting for {}s", name,
                       s.pending, whole_seconds(age));
        stall_start = now - age;
      }
    } else if (stall_start) {
      const std::chrono::nanoseconds stalled = now - *stall_start;
      ORVEX_LOG_INFO(kLogTarget, "{}: the program is reading its input again after {}s", name, whole_seconds(stalled));
      recorder.record(kStallSample, stalled);
      stall_start.reset();
    }
  }
}

std::expected<InputQueue, std::string> InputQueue::spawn(std::unique_ptr<Writer> writer, std::string name, Env env) {
  std::shared_ptr<const orvex_clock::Clock> clock = env.clock ? std::move(env.clock) : system_clock();
  std::shared_ptr<orvex_telemetry::perf::Recorder> recorder =
      env.recorder ? std::move(env.recorder) : process_recorder();
  auto shared = std::make_shared<Shared>();
  try {
    // The writer is released when the thread ends.
    orvex_thread::start(name, [shared, writer = std::move(writer), clock]() mutable {
      write_loop(shared, *writer, *clock);
      writer.reset();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  InputQueue queue(shared, clock);
  try {
    std::string watch_name = name + "-watch";
    orvex_thread::start(watch_name, [shared, name, clock, recorder] {
      watch_loop(shared, name, *clock, *recorder);
    }).detach();
  } catch (const std::system_error&) {
    // The queue works without stall reports.
  }
  return queue;
}

InputQueue& InputQueue::operator=(InputQueue&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    clock_ = std::move(other.clock_);
  }
  return *this;
}

InputQueue::~InputQueue() { stop(); }

void InputQueue::stop() noexcept {
  if (!shared_) return;
  {
    std::lock_guard guard(shared_->mu);
    shared_->state.stopped = true;
    ++shared_->wakes;
  }
  shared_->cv.notify_all();
  shared_.reset();
}

std::expected<void, std::string> InputQueue::send(std::string_view bytes) {
  if (bytes.empty()) return {};
  {
    std::lock_guard guard(shared_->mu);
    State& s = shared_->state;
    if (s.closed) return std::unexpected(std::string(kClosedText));
    if (bytes.size() > kMaxPending - s.pending) {
      return std::unexpected("the program in this terminal is not reading its input: " +
                             std::to_string(s.pending / 1024) + " KB already waiting");
    }
    if (s.pending == 0) s.since = clock_->steady_now();
    s.pending += bytes.size();
    s.queue.emplace_back(bytes);
    ++shared_->wakes;
  }
  shared_->cv.notify_all();
  return {};
}

Backlog InputQueue::backlog() const {
  std::lock_guard guard(shared_->mu);
  const State& s = shared_->state;
  Backlog out{.age = std::nullopt, .bytes = s.pending, .closed = s.closed};
  if (s.pending > 0 && s.since) out.age = clock_->steady_now() - *s.since;
  return out;
}

}  // namespace input
}  // namespace orvex_terminal::pty
