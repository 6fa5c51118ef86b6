// Reading what a program in a pseudo-terminal writes, for tests: from the master until a pattern
// shows, with a deadline instead of a fixed sleep.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_testing {

struct PtyRead {
  bool found = false;  // the pattern appeared before the deadline and the end of the output
  std::string text;    // everything read, up to the end of the read that brought the pattern
};

// Reads from `master` until `pattern` (when given) appears in what was read since the call began,
// the output ends (the last slave descriptor closed: EIO) or `deadline` passes.
inline PtyRead read_pty(int master, std::optional<std::string_view> pattern, std::chrono::milliseconds deadline) {
  PtyRead read;
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (pattern && read.text.find(*pattern) != std::string::npos) {
      read.found = true;
      return read;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return read;
    pollfd watched{.fd = master, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) return read;
    if (ready <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::read(master, chunk, sizeof chunk);
    if (n > 0) {
      read.text.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return read;
    }
  }
}

inline PtyRead read_until(int master, std::string_view pattern,
                          std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  return read_pty(master, pattern, deadline);
}

// Everything the program writes until its output ends or `deadline` passes.
inline std::string read_to_end(int master, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  return read_pty(master, std::nullopt, deadline).text;
}

}  // namespace orvex_testing
