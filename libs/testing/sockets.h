// A TCP socket of a test's own on 127.0.0.1, on a port the system chooses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvex_testing {

class LoopbackSocket {
 public:
  // Bound; listening with `backlog` when one is given, else never (connecting is then refused
  // while the port stays taken). Throws std::runtime_error when it cannot.
  explicit LoopbackSocket(std::optional<int> backlog = std::nullopt);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  // The next connection, with TCP_NODELAY set; -1 once the socket is shut down or failing.
  int accept() const;
  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace orvex_testing
