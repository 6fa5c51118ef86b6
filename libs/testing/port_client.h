// A client of a local HTTP and WebSocket port that behaves as badly as a hostile local process
// may: connections that never send a byte, heads that stop half way or arrive a byte at a time,
// bodies that never come, WebSocket requests sent without ever reading the answers. Plain
// blocking POSIX sockets on 127.0.0.1, no event loop, so that a test or benchmark can hold many
// of them at once and still see the wire exactly.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvex_testing {

// One TCP connection to 127.0.0.1.
class PortConnection {
 public:
  // Connects to the port; a receive buffer size, when given, is set first (a client that never
  // reads then fills it soon). Throws std::runtime_error when it cannot connect.
  explicit PortConnection(std::uint16_t port, std::optional<int> receive_buffer = std::nullopt);
  ~PortConnection();
  PortConnection(PortConnection&& other) noexcept;
  PortConnection& operator=(PortConnection&& other) noexcept;
  PortConnection(const PortConnection&) = delete;
  PortConnection& operator=(const PortConnection&) = delete;

  // Sends all the bytes; false when the connection failed first (the peer reset it, say).
  bool send(std::string_view bytes);
  // Ends the sending side; the peer reads the end of the stream.
  void shutdown_send();
  // Everything the peer writes until it closes the connection (or resets it).
  std::string read_to_end();
  // The bytes up to and including the first blank line ("\r\n\r\n"), or all until the end when
  // none comes: an answer's head, leaving its body unread.
  std::string read_head();
  // Whether the peer has closed or reset the connection. Never waits: whatever it sent before is
  // read and dropped.
  bool closed_by_peer();
  // Closes the connection at once.
  void close();

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The bytes of an HTTP/1.1 request with a Content-Length for the body and, when given, an
// "Authorization" header with that value.
std::string http_request(std::string_view method, std::string_view target, std::string_view body,
                         std::optional<std::string_view> authorization = std::nullopt);

// Sends the request on a new connection and answers all the peer wrote before closing.
std::string http_exchange(std::uint16_t port, std::string_view request);

// The client side of a WebSocket: an upgrade request for `target` and a client's text and close
// frames (masked, as a client's must be, with the all-zero key).
std::string websocket_upgrade(std::string_view target);
std::string websocket_text_frame(std::string_view text);
// The head of a client's frame of `length` payload bytes with that opcode (0x1 text, 0x0 the
// continuation of a message), final or not, in the shortest form of the length and with the
// all-zero key: the payload follows as it is, in as many pieces as a test likes.
std::string websocket_frame_head(unsigned opcode, std::uint64_t length, bool final = true);
std::string websocket_close_frame();
// The bytes a WebSocket client reads until they hold every one of `wanted`, or `limit` has passed.
std::string read_until(PortConnection& ws, const std::vector<std::string>& wanted,
                       std::chrono::seconds limit = std::chrono::seconds(20));

// A crowd of connections kept open against a port by a thread of its own for as long as the
// crowd lives: `idle` ones that send `opening` when they connect and then nothing, and `dripping`
// ones that send `opening` and then `drip` one byte per tick. Each connection has a tick every
// `interval`, spread evenly over it; at its tick a connection the server has closed is opened
// again (and starts over), so the crowd stays as large however the server treats it. With
// `reopen_at_once` the crowd watches every connection and opens one again as soon as the server
// has closed it, a flood of reconnections as fast as the server closes them. Throws
// std::runtime_error when the first connections cannot be opened.
class Crowd {
 public:
  struct Shape {
    std::size_t idle = 0;
    std::size_t dripping = 0;
    std::string opening{};
    std::string drip{};
    std::chrono::milliseconds interval{1000};
    bool reopen_at_once = false;
  };
  Crowd(std::uint16_t port, Shape shape);
  ~Crowd();
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;

  // How many times a connection the server had closed was opened again.
  std::size_t reopened() const;

 private:
  struct Member {
    std::optional<PortConnection> connection;
    bool drips = false;
    std::size_t sent = 0;  // bytes of the drip sent on this connection
    std::chrono::steady_clock::time_point next;
  };
  void run();
  void tick(Member& member);
  void reopen(Member& member);

  const std::uint16_t port_;
  const Shape shape_;
  std::vector<Member> members_;  // the crowd's thread alone touches them once it runs
  int stop_[2] = {-1, -1};  // a pipe: the crowd's thread ends once its reading end is readable
  mutable std::mutex mu_;
  std::size_t reopened_ = 0;  // under mu_
  std::thread thread_;
};

}  // namespace orvex_testing
