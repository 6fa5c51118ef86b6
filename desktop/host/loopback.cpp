#include "desktop/host/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_host::loopback {
namespace {

using orvex_wm_types::error::code::internal;
using orvex_wm_types::error::code::timeout;

std::string system_error(int err) { return std::system_category().message(err); }

ApiError failure(std::string_view prefix, int err) {
  std::string message(prefix);
  message.append(system_error(err));
  return ApiError(internal, std::move(message));
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One name or value of a form: "+" is a space, "%XX" the byte XX, then read as UTF-8.
std::string form_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  if (orvex_json::valid_utf8(bytes)) return bytes;
  return orvex_json::lossy_utf8(bytes);
}

void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return;
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags) (void)::fcntl(fd, F_SETFL, wanted);
}

void set_read_timeout(int fd, std::chrono::steady_clock::duration left) {
  using namespace std::chrono;
  // A zero time-out means "wait forever" to the system: keep at least one microsecond.
  const auto us = std::max<microseconds::rep>(duration_cast<microseconds>(left).count(), 1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// Accept failures that belong to one connection rather than to the listener: the system hands
// them over on accept, and the listener goes on working (accept(2), "Error handling").
bool connection_error(int err) {
  switch (err) {
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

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

std::expected<Listening, ApiError> listen() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open()) return std::unexpected(failure("loopback listener: ", errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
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
  using clock = std::chrono::steady_clock;
  const int fd = connection.fd();
  set_blocking(fd, true);
  const clock::time_point deadline = clock::now() + read_timeout;

  // A request line split over several packets is gathered until its line feed arrives.
  char buffer[kReadLimit];
  std::size_t filled = 0;
  while (filled < kReadLimit) {
    const clock::duration left = deadline - clock::now();
    if (left <= clock::duration::zero()) break;
    set_read_timeout(fd, left);
    const ssize_t n = ::recv(fd, buffer + filled, kReadLimit - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const auto* fresh = buffer + filled;
    filled += static_cast<std::size_t>(n);
    if (std::memchr(fresh, '\n', static_cast<std::size_t>(n)) != nullptr) break;
  }
  if (filled == 0) return std::nullopt;

  const std::string text = orvex_json::lossy_utf8(std::string_view(buffer, filled));
  std::string_view line(text);
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> words = orvex_text::words(line);
  if (words.size() < 2) return std::nullopt;
  return std::string(words[1]);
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
  std::string_view rest(text);
  while (!rest.empty()) {
    // MSG_NOSIGNAL: a browser that has gone away must not end the process with SIGPIPE.
    const ssize_t n = ::send(connection.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

Redirect parse_query(std::string_view query) {
  std::string input("http://127.0.0.1/?");
  input.append(query);
  const auto url = orvex_url::parse(input);
  Redirect redirect;
  if (!url || !url->query()) return redirect;
  std::string_view rest(*url->query());
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    std::string name = form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    redirect.params.insert_or_assign(std::move(name), std::move(value));
  }
  return redirect;
}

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
                                     std::chrono::steady_clock::duration limit, const Judge& judge) {
  using clock = std::chrono::steady_clock;
  {
    const int flags = ::fcntl(listener.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
      return failure("loopback listener: ", errno);
    }
  }
  const clock::time_point now = clock::now();
  const clock::time_point deadline =
      limit > clock::time_point::max() - now ? clock::time_point::max() : now + limit;
  const auto timed_out = [] {
    return ApiError(timeout, "no sign-in came back: the browser tab may have been closed");
  };

  for (;;) {
    Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.is_open()) {
      const int err = errno;
      if (err == EINTR || connection_error(err)) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) return failure("loopback accept: ", err);
      const clock::time_point at = clock::now();
      if (at >= deadline) return timed_out();
      // Wait for the next connection, at most one poll interval.
      const auto wait = std::min<clock::duration>(kPollInterval, deadline - at);
      pollfd pfd{listener.fd(), POLLIN, 0};
      (void)::poll(&pfd, 1,
                   static_cast<int>(std::max<std::chrono::milliseconds::rep>(
                       std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 1)));
      continue;
    }

    const std::optional<std::string> target = request_target(connection);
    if (target) {
      const std::string_view whole(*target);
      const std::size_t mark = whole.find('?');
      const std::string_view path = whole.substr(0, mark);
      const std::string_view query = mark == std::string_view::npos ? std::string_view() : whole.substr(mark + 1);
      if (!expected_path || path == *expected_path) {
        const Redirect redirect = parse_query(query);
        const ApiError* error = judge(redirect);
        const Page page = Page::of(error);
        respond(connection, page.status(), page.html());
        return std::nullopt;
      }
      respond(connection, "404 Not Found", "");
    }
    connection.close();
    // A stream of stray connections must not hold the wait open past its limit.
    if (clock::now() >= deadline) return timed_out();
  }
}

}  // namespace detail
}  // namespace orvex_host::loopback
