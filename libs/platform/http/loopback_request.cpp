#include "libs/platform/http/loopback_request.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/url/url.h"

namespace orvex_http::loopback {
namespace {

using clock = std::chrono::steady_clock;

}  // namespace

void read_arrived(int fd, RequestLine& line) {
  while (!line.whole) {
    const std::size_t had = line.bytes.size();
    line.bytes.resize(kReadLimit);
    const ssize_t n = ::recv(fd, line.bytes.data() + had, kReadLimit - had, MSG_DONTWAIT);
    const int err = errno;
    line.bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK)) return;
    // A request line split over several packets is gathered until its line feed arrives.
    line.whole = n <= 0 || line.bytes.size() >= kReadLimit ||
                 std::memchr(line.bytes.data() + had, '\n', static_cast<std::size_t>(n)) != nullptr;
  }
}

std::optional<std::string> target_of(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const std::string text = orvex_json::lossy_utf8(bytes);
  std::string_view line(text);
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::vector<std::string_view> words = orvex_text::words(line);
  if (words.size() < 2) return std::nullopt;
  return std::string(words[1]);
}

int poll_wait(clock::time_point until, clock::time_point now) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(ms, 1, std::numeric_limits<int>::max()));
}

std::optional<std::string> request_target(int fd, std::chrono::milliseconds read_timeout) {
  const clock::time_point deadline = clock::now() + read_timeout;
  RequestLine line;
  read_arrived(fd, line);
  while (!line.whole) {
    const clock::time_point now = clock::now();
    if (now >= deadline) break;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, poll_wait(deadline, now)) < 0 && errno != EINTR) break;
    read_arrived(fd, line);
  }
  return target_of(line.bytes);
}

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

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that has gone away must not end the process with SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::map<std::string, std::string, std::less<>> parse_query(std::string_view query) {
  std::string input("http://127.0.0.1/?");
  input.append(query);
  const auto url = orvex_url::parse(input);
  std::map<std::string, std::string, std::less<>> params;
  if (!url || !url->query()) return params;
  for (auto& [name, value] : form_pairs(*url->query())) params.insert_or_assign(std::move(name), std::move(value));
  return params;
}

}  // namespace orvex_http::loopback
