// A child program that reports its progress one line at a time on standard output, for crash
// tests that kill it part-way through its work: the moment is picked by what it has reported,
// never by time.
//
//   orvex_testing::ReportingChild writer(HELPER, {db.string()});
//   ASSERT_TRUE(writer.wait_for_lines(3));   // three units of work are done
//   writer.kill_now();                        // SIGKILL, then reaped
//
// The constructor throws std::runtime_error when the program cannot start.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/process/spawn.h"

namespace orvex_testing {

// The child's side: one progress line on standard output, written whole by one write so that
// a kill never leaves half a line that the parent would count.
inline void report_progress(const std::string& line) {
  const std::string text = line + "\n";
  (void)::write(STDOUT_FILENO, text.data(), text.size());
}

class ReportingChild {
 public:
  ReportingChild(std::string program, std::vector<std::string> args) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    out_ = ends[0];
    auto pid = orvex_process::spawn({.program = program, .args = std::move(args), .stdout_fd = ends[1]});
    ::close(ends[1]);
    if (!pid) {
      ::close(out_);
      throw std::runtime_error("cannot start " + program + ": " + pid.error().message());
    }
    pid_ = *pid;
  }
  ~ReportingChild() {
    if (pid_ > 0) kill_now();
    ::close(out_);
  }
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  // Waits for `n` more lines; false when the child ended first.
  bool wait_for_lines(int n) {
    char c;
    while (n > 0) {
      const ssize_t got = ::read(out_, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      if (c == '\n') --n;
    }
    return true;
  }

  // Waits for a line that is exactly `text`, passing over the others (a test framework's own
  // lines); false when the child ended first.
  bool wait_for_line(std::string_view text) {
    std::string line;
    char c;
    for (;;) {
      const ssize_t got = ::read(out_, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      if (c != '\n') {
        line.push_back(c);
        continue;
      }
      if (line == text) return true;
      line.clear();
    }
  }

  // The next whole line, without its line feed; none when the child ended first.
  std::optional<std::string> read_line() {
    std::string line;
    char c;
    for (;;) {
      const ssize_t got = ::read(out_, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      if (c == '\n') return line;
      line.push_back(c);
    }
  }

  // Kills it with SIGKILL and reaps it. Nothing once it is gone.
  void kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    (void)orvex_process::wait_for(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

}  // namespace orvex_testing
