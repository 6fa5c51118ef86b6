#include "desktop/host/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <system_error>

namespace orvex_host::loopback {
namespace {

using orvex_wm_types::error::code::cancelled;
using orvex_wm_types::error::code::internal;
using orvex_wm_types::error::code::timeout;

std::string system_error(int err) { return std::system_category().message(err); }

ApiError failure(std::string_view prefix, int err) {
  std::string message(prefix);
  message.append(system_error(err));
  return ApiError(internal, std::move(message));
}

using clock = std::chrono::steady_clock;
using orvex_http::loopback::poll_wait;
using orvex_http::loopback::read_arrived;
using orvex_http::loopback::RequestLine;
using orvex_http::loopback::target_of;
using orvex_http::loopback::connection_error;

constexpr std::string_view kPageHead =
    "<html><body style=\"font-family:-apple-system,sans-serif;padding:3rem;text-align:center\"><h2>";

std::mutex own_ports_mu;
std::vector<std::uint16_t> own_ports_list;  // guarded by own_ports_mu

}  // namespace

std::optional<std::string> Redirect::get(std::string_view name) const {
  const auto it = params.find(name);
  if (it == params.end()) return std::nullopt;
  return it->second;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket::~Socket() { close(); }

void Socket::close() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Stop::Stop() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void Stop::raise() const noexcept {
  if (!event_) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(event_.get(), &one, sizeof one);
}

std::expected<Listening, ApiError> listen(std::uint16_t port) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return std::unexpected(failure("loopback listener: ", errno));
  if (port != 0) {
    const int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), SOMAXCONN) != 0) {
    return std::unexpected(failure("loopback listener: ", errno));
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
    const int err = errno;
    socket.close();
    return std::unexpected(failure("loopback address: ", err));
  }
  return Listening{std::move(socket), ntohs(bound.sin_port)};
}

Page Page::of(const ApiError* error) noexcept {
  if (error == nullptr) return Page{"Connected.", "You can close this window and return to Orvex.", true};
  if (error->code == orvex_wm_types::error::code::denied) {
    return Page{"Sign-in cancelled.", "You can close this window.", false};
  }
  return Page{"Sign-in failed.", "You can close this window and try again.", false};
}

std::string Page::html() const {
  std::string out;
  out.reserve(kPageHead.size() + title.size() + message.size() + 32);
  out.append(kPageHead).append(title).append("</h2><p>").append(message).append("</p></body></html>");
  return out;
}

std::optional<std::string> request_target(const Socket& connection, std::chrono::milliseconds read_timeout) {
  return orvex_http::loopback::request_target(connection.fd(), read_timeout);
}

void respond(const Socket& connection, std::string_view status, std::string_view body) {
  std::string text;
  text.reserve(status.size() + body.size() + 128);
  text.append("HTTP/1.1 ")
      .append(status)
      .append("\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ")
      .append(std::to_string(body.size()))
      .append("\r\nConnection: close\r\n\r\n")
      .append(body);
  orvex_http::loopback::write_all(connection.fd(), text);
}

Redirect parse_query(std::string_view query) { return Redirect{orvex_http::loopback::parse_query(query)}; }

void note_own_port(std::uint16_t port) {
  std::lock_guard lock(own_ports_mu);
  if (std::find(own_ports_list.begin(), own_ports_list.end(), port) == own_ports_list.end()) {
    own_ports_list.push_back(port);
  }
}

std::optional<std::vector<std::uint16_t>> own_ports() {
  std::lock_guard lock(own_ports_mu);
  if (own_ports_list.empty()) return std::nullopt;
  return own_ports_list;
}

namespace detail {

std::optional<ApiError> capture_with(const Socket& listener, std::optional<std::string_view> expected_path,
                                     std::chrono::steady_clock::duration limit, const Judge& judge,
                                     const Stop* stop) {
  {
    const int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return failure("loopback listener: ", errno);
    }
  }
  const clock::time_point start = clock::now();
  const clock::time_point deadline =
      limit > clock::time_point::max() - start ? clock::time_point::max() : start + limit;

  // A connection being read, with the time its request line is due by.
  struct Reading {
    Socket socket;
    RequestLine line;
    clock::time_point due;
  };
  std::deque<Reading> reading;  // oldest first
  std::vector<pollfd> polled;

  for (;;) {
    const clock::time_point now = clock::now();
    // Checked before anything else, so that a stream of stray connections cannot hold the wait open.
    if (now >= deadline) return ApiError(timeout, "no sign-in came back: the browser tab may have been closed");

    // Each connection whose request line is read, or whose time is up, is answered and closed.
    for (auto it = reading.begin(); it != reading.end();) {
      if (!it->line.whole && now < it->due) {
        ++it;
        continue;
      }
      if (const std::optional<std::string> target = target_of(it->line.bytes)) {
        const std::string_view whole(*target);
        const std::size_t mark = whole.find('?');
        const std::string_view path = whole.substr(0, mark);
        const std::string_view query = mark == std::string_view::npos ? std::string_view() : whole.substr(mark + 1);
        if (!expected_path || path == *expected_path) {
          const Redirect redirect = parse_query(query);
          const Page page = Page::of(judge(redirect));
          respond(it->socket, page.status(), page.html());
          return std::nullopt;
        }
        respond(it->socket, "404 Not Found", "");
      }
      it = reading.erase(it);
    }

    // Wait for a connection, for bytes or for the stop, at most until the first limit comes. The
    // stop's descriptor is polled last (a negative one is ignored by poll).
    clock::time_point wake = deadline;
    polled.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const Reading& r : reading) {
      wake = std::min(wake, r.due);
      polled.push_back(pollfd{r.socket.fd(), POLLIN, 0});
    }
    polled.push_back(pollfd{stop != nullptr ? stop->fd() : -1, POLLIN, 0});
    if (::poll(polled.data(), polled.size(), poll_wait(wake, now)) < 0) {
      if (errno == EINTR) continue;
      return failure("loopback listener: ", errno);
    }
    if (polled.back().revents != 0) return ApiError(cancelled, "the sign-in was stopped before the browser came back");
    for (std::size_t i = 0; i < reading.size(); ++i) {
      if (polled[i + 1].revents != 0) read_arrived(reading[i].socket.fd(), reading[i].line);
    }
    if (polled[0].revents == 0) continue;
    // Take every waiting connection (at most a full set per round, so that the limit is looked
    // at again between rounds).
    for (std::size_t taken = 0; taken < kMaxConnections;) {
      Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.is_open()) {
        const int err = errno;
        if (err == EINTR || connection_error(err)) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) break;
        return failure("loopback accept: ", err);
      }
      ++taken;
      if (reading.size() == kMaxConnections) reading.pop_front();  // the longest waiting one is closed
      reading.push_back(Reading{std::move(connection), RequestLine{}, clock::now() + kReadTimeout});
      read_arrived(reading.back().socket.fd(), reading.back().line);
    }
  }
}

}  // namespace detail
}  // namespace orvex_host::loopback
