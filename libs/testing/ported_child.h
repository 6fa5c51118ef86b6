// A server program a test starts beside it (a node script, say) that prints the port it listens
// on as its first line of output. It leads a process group of its own, killed with the object.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/platform/process/spawn.h"

namespace orvex_testing {

class PortedChild {
 public:
  // Starts `program` (looked up in PATH) with the arguments and waits, up to 20 s, for its port.
  PortedChild(std::string program, std::vector<std::string> args,
              std::vector<std::pair<std::string, std::string>> env = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    orvex_process::Spawn spawn;
    spawn.program = std::move(program);
    spawn.search_path = true;
    spawn.args = std::move(args);
    spawn.stdout_fd = out[1];
    spawn.env = std::move(env);
    spawn.own_process_group = true;
    auto started = orvex_process::spawn(spawn);
    ::close(out[1]);
    if (started) pid_ = *started;
    std::string line;
    while (pid_ > 0 && line.find('\n') == std::string::npos) {
      pollfd ready{.fd = out[0], .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 20'000) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    // The output stays open: a server that writes more must not die of a closed pipe.
    output_ = out[0];
    unsigned value = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), value);
    if (error == std::errc() && end != line.data() && value > 0 && value < 65536) port_ = static_cast<std::uint16_t>(value);
  }
  ~PortedChild() {
    if (output_ >= 0) ::close(output_);
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    (void)orvex_process::wait_for(pid_);
  }
  PortedChild(const PortedChild&) = delete;
  PortedChild& operator=(const PortedChild&) = delete;

  // None when the program did not start or named no port in time.
  std::optional<std::uint16_t> port() const { return port_; }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_.value_or(0)) + std::string(path);
  }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::optional<std::uint16_t> port_;
};

}  // namespace orvex_testing
