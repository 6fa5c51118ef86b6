#include "desktop/telemetry/log_capture.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "libs/platform/engine/channel.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/thread/thread.h"

namespace orvex_telemetry::logging {

namespace {

// What the capture thread and the echo thread of one stream share.
struct Echo {
  orvex_engine::Channel<std::string> channel{kEchoLines};
  // Set by the echo thread before it closes the channel: a refused line is then no reason to warn.
  std::atomic<bool> ended{false};
};

int dup_cloexec(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

// Duplicates of standard output and standard error as they were before capture, set once by start.
struct Originals {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  int out = -1;
  int err = -1;
};
Originals originals;

// A standard stream the process was started without is put on the null device, so that no file
// opened later (the log file first of all) takes its number and receives the program's prints.
void ensure_open(int fd) {
  if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) return;
  const int null_device = ::open("/dev/null", O_WRONLY);
  if (null_device >= 0 && null_device != fd) {
    ::dup2(null_device, fd);
    ::close(null_device);
  }
}

using orvex_fs::write_all;

// Writes the lines of the channel to the original stream until a write fails or the channel closes.
void run_echo(Echo& echo, int saved) {
  // A closed original (a terminal gone, a reader that quit) must end the echo, not the process.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  while (auto line = echo.channel.recv_blocking()) {
    line->push_back('\n');
    if (!write_all(saved, *line)) break;
  }
  echo.ended.store(true, std::memory_order_release);
  echo.channel.close();
  ::close(saved);
}

// Reads the pipe in lines until its end: each is offered to the echo without waiting, then kept.
// Bytes that are not UTF-8 are kept as U+FFFD (by the log) and echoed as they came.
void run_capture(Log& log, Echo& echo, int read_end, const std::string& name, const std::string& level) {
  bool refusing = false;
  const auto take = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    try {
      if (!echo.ended.load(std::memory_order_acquire)) {
        if (echo.channel.try_send(std::string(line))) {
          refusing = false;
        } else if (!refusing && !echo.ended.load(std::memory_order_acquire)) {
          refusing = true;
          std::string warning = "the original ";
          warning.append(name).append(
              " stopped reading; its echo is dropped until it catches up (the log keeps everything)");
          LogAccess::keep(log, "warn", "orvex", warning);
        }
      }
      log.say(level, name, line);
    } catch (...) {
      // Out of memory for one line: drop it and go on draining, or the program's writes would block.
    }
  };

  char buffer[8192];
  std::string pending;  // the start of a line that spans reads
  while (true) {
    const ssize_t n = ::read(read_end, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const std::size_t feed = chunk.find('\n');
      if (feed == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      if (pending.empty()) {
        take(chunk.substr(0, feed));
      } else {
        pending.append(chunk.substr(0, feed));
        take(pending);
        pending.clear();
      }
      chunk.remove_prefix(feed + 1);
    }
  }
  if (!pending.empty()) take(pending);
  ::close(read_end);
  echo.channel.close();
}

}  // namespace

bool start_named_thread(const std::string& name, std::function<void()> body) {
  try {
    orvex_thread::start(name, std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::optional<int> capture_stream(Log& log, int fd, std::string_view name, std::string_view level,
                                  const ThreadStarter& start_thread) {
  const int saved = dup_cloexec(fd);
  if (saved < 0) return std::nullopt;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    ::close(saved);
    return std::nullopt;
  }
  if (::dup2(ends[1], fd) < 0) {
    ::close(saved);
    ::close(ends[0]);
    ::close(ends[1]);
    return std::nullopt;
  }
  ::close(ends[1]);
  const int further = dup_cloexec(saved);

  auto echo = std::make_shared<Echo>();
  std::string echo_name = "wm-echo-";
  echo_name.append(name);
  const bool echoing = start_thread(echo_name, [echo, saved] { run_echo(*echo, saved); });
  if (!echoing) {
    echo->ended.store(true, std::memory_order_release);
    echo->channel.close();
  }

  std::string capture_name = "wm-log-";
  capture_name.append(name);
  const bool capturing = start_thread(
      capture_name, [&log, echo, read_end = ends[0], name = std::string(name), level = std::string(level)] {
        run_capture(log, *echo, read_end, name, level);
      });
  if (!capturing) {
    // Nobody reads the pipe: put the original stream back (the null device if even that fails),
    // so that the program's writes neither block nor fail.
    if (::dup2(saved, fd) < 0) {
      const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (null_device >= 0) {
        ::dup2(null_device, fd);
        ::close(null_device);
      }
    }
    ::close(ends[0]);
    if (further >= 0) ::close(further);
    if (echoing) {
      echo->channel.close();  // the echo thread ends and closes the saved stream
    } else {
      ::close(saved);
    }
    return std::nullopt;
  }
  if (!echoing) ::close(saved);
  return further;
}

void start() { start_with(start_named_thread); }

void start_with(const ThreadStarter& start_thread) {
  ensure_open(STDOUT_FILENO);
  ensure_open(STDERR_FILENO);
  install();
  const auto out = capture_stream(log(), STDOUT_FILENO, "stdout", "info", start_thread);
  const auto err = capture_stream(log(), STDERR_FILENO, "stderr", "warn", start_thread);
  if (out && err && *out >= 0 && *err >= 0 && !originals.claimed.exchange(true)) {
    const int o = dup_cloexec(*out);
    const int e = dup_cloexec(*err);
    if (o >= 0 && e >= 0) {
      originals.out = o;
      originals.err = e;
      originals.ready.store(true, std::memory_order_release);
    } else {
      close_fd(o);
      close_fd(e);
    }
  }
  if (out) close_fd(*out);
  if (err) close_fd(*err);
}

SuccessorStdio successor_stdio() {
  if (originals.ready.load(std::memory_order_acquire)) {
    const int o = dup_cloexec(originals.out);
    const int e = dup_cloexec(originals.err);
    if (o >= 0 && e >= 0) return {o, e};
    close_fd(o);
    close_fd(e);
  }
  return {::open("/dev/null", O_WRONLY | O_CLOEXEC), ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
}

}  // namespace orvex_telemetry::logging
