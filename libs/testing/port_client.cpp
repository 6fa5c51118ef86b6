#include "libs/testing/port_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace orvex_testing {

PortConnection::PortConnection(std::uint16_t port, std::optional<int> receive_buffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("port client: socket() failed: ") + std::strerror(errno));
  if (receive_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &*receive_buffer, sizeof *receive_buffer);
  // Small writes (a byte of a dripped head, a ping) leave at once.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    throw std::runtime_error("port client: cannot connect to port " + std::to_string(port) + ": " +
                             std::strerror(error));
  }
}

PortConnection::~PortConnection() { close(); }

PortConnection::PortConnection(PortConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PortConnection& PortConnection::operator=(PortConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool PortConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void PortConnection::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

std::string PortConnection::read_to_end() {
  std::string got;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string PortConnection::read_head() {
  std::string got;
  while (!got.ends_with("\r\n\r\n")) {
    char c;
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += c;
  }
  return got;
}

bool PortConnection::closed_by_peer() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n == 0) return true;
    if (errno == EINTR) continue;
    return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

void PortConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string http_request(std::string_view method, std::string_view target, std::string_view body,
                         std::optional<std::string_view> authorization) {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (authorization) out += "Authorization: " + std::string(*authorization) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

std::string http_exchange(std::uint16_t port, std::string_view request) {
  PortConnection connection(port);
  connection.send(request);
  return connection.read_to_end();
}

std::string websocket_upgrade(std::string_view target) {
  return "GET " + std::string(target) +
         " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

namespace {

// One final frame of a client: its head and the payload (unchanged by the all-zero key).
std::string client_frame(unsigned opcode, std::string_view payload) {
  return websocket_frame_head(opcode, payload.size()) + std::string(payload);
}

}  // namespace

std::string websocket_frame_head(unsigned opcode, std::uint64_t n, bool final) {
  std::string out(1, static_cast<char>((final ? 0x80 : 0x00) | opcode));
  if (n < 126) {
    out += static_cast<char>(0x80 | n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  out.append(4, '\0');
  return out;
}

std::string websocket_text_frame(std::string_view text) { return client_frame(0x1, text); }

std::string read_until(PortConnection& ws, const std::vector<std::string>& wanted, std::chrono::seconds limit) {
  const timeval tick{.tv_sec = 0, .tv_usec = 200'000};
  setsockopt(ws.fd(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto holds_all = [&] {
    return std::all_of(wanted.begin(), wanted.end(), [&](const std::string& w) { return seen.contains(w); });
  };
  while (!holds_all() && std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    const ssize_t n = recv(ws.fd(), buffer, sizeof buffer, 0);
    if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

std::string websocket_close_frame() { return client_frame(0x8, std::string_view("\x03\xE8", 2)); }

Crowd::Crowd(std::uint16_t port, Shape shape) : port_(port), shape_(std::move(shape)) {
  const std::size_t n = shape_.idle + shape_.dripping;
  const auto start = std::chrono::steady_clock::now();
  members_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    Member& member = members_[i];
    member.connection.emplace(port_);
    member.connection->send(shape_.opening);
    member.drips = i >= shape_.idle;
    member.next = start + shape_.interval * i / n;
  }
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error(std::string("crowd: pipe2 failed: ") + std::strerror(errno));
  thread_ = std::thread([this] { run(); });
}

Crowd::~Crowd() {
  ::close(stop_[1]);  // the reading end sees the end
  thread_.join();
  ::close(stop_[0]);
}

std::size_t Crowd::reopened() const {
  std::lock_guard lock(mu_);
  return reopened_;
}

void Crowd::run() {
  // Every member's ticks come `interval` apart and start spread in order, so they come due in
  // turn. Between ticks the thread waits on the stop pipe and, when it reopens at once, on every
  // connection.
  std::vector<pollfd> watched;
  for (std::size_t at = 0; !members_.empty();) {
    watched.assign(1, pollfd{stop_[0], POLLIN, 0});
    if (shape_.reopen_at_once) {
      for (const Member& member : members_) {
        watched.push_back(pollfd{member.connection ? member.connection->fd() : -1, POLLIN | POLLRDHUP, 0});
      }
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(members_[at].next - std::chrono::steady_clock::now());
    const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
    if (ready < 0 && errno != EINTR) return;
    if (watched[0].revents != 0) return;
    for (std::size_t i = 1; ready > 0 && i < watched.size(); ++i) {
      Member& member = members_[i - 1];
      if (watched[i].revents != 0 && member.connection && member.connection->closed_by_peer()) reopen(member);
    }
    while (members_[at].next <= std::chrono::steady_clock::now()) {
      tick(members_[at]);
      members_[at].next += shape_.interval;
      at = (at + 1) % members_.size();
    }
  }
}

void Crowd::reopen(Member& member) {
  member.connection.reset();
  try {
    member.connection.emplace(port_);
  } catch (const std::runtime_error&) {
    return;  // tried again at the next tick
  }
  member.connection->send(shape_.opening);
  member.sent = 0;
  std::lock_guard lock(mu_);
  ++reopened_;
}

void Crowd::tick(Member& member) {
  if (!member.connection || member.connection->closed_by_peer()) reopen(member);
  if (member.connection && member.drips && member.sent < shape_.drip.size() &&
      member.connection->send(std::string_view(shape_.drip).substr(member.sent, 1))) {
    ++member.sent;
  }
}

}  // namespace orvex_testing
