// A child program on two pipes for benchmarks that time exchanges with it by hand: bytes written
// to its standard input, bytes read back from its standard output.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/platform/process/spawn.h"

namespace orvex_bench {

// A child on two pipes, killed and reaped at the end.
class PipeChild {
 public:
  PipeChild(std::string program, std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    orvex_process::Spawn spawn;
    spawn.program = std::move(program);
    spawn.args = std::move(args);
    spawn.env = std::move(env);
    spawn.stdin_fd = in[0];
    spawn.stdout_fd = out[1];
    auto pid = orvex_process::spawn(spawn);
    ::close(in[0]);
    ::close(out[1]);
    pid_ = pid.value_or(-1);
    in_ = in[1];
    out_ = out[0];
  }
  ~PipeChild() {
    if (in_ >= 0) ::close(in_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      (void)orvex_process::wait_for(pid_);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool started() const { return pid_ > 0; }
  int output() const { return out_; }

  // Writes all the bytes.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t w = ::write(in_, bytes.data(), bytes.size());
      if (w <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(w));
    }
    return true;
  }
  // Writes the bytes and reads exactly `reply` bytes back.
  bool exchange(std::string_view bytes, char* reply, std::size_t size) {
    if (!send(bytes)) return false;
    std::size_t got = 0;
    while (got < size) {
      const ssize_t r = ::read(out_, reply + got, size - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
};

}  // namespace orvex_bench
