// The loopback responder that catches a browser sign-in's redirect, and the list of loopback
// ports the program serves itself.
//
// A browser sign-in ends with the browser sent to http://127.0.0.1:<port>/<path>?<query>. The
// caller binds a listener with `listen`, hands its port to the sign-in provider and waits with
// `capture`, which answers that one request with a short page and returns what the caller's
// parse function made of the query.
//
// The own-ports list names the ports the local command server and the remote-control server have
// bound, so that navigation checks can keep agent-driven pages away from them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/wm-types/error.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/http/loopback_request.h"

namespace orvex_host::loopback {

using orvex_wm_types::error::ApiError;

// How long one connection may take to send its request line, and how much of it is read: each
// connection has its own limits, counted from when it was accepted.
inline constexpr std::chrono::milliseconds kReadTimeout = orvex_http::loopback::kReadTimeout;
inline constexpr std::size_t kReadLimit = orvex_http::loopback::kReadLimit;
// How many connections `capture` reads at the same time. A new connection beyond that closes the
// one that has waited longest, so that connections left open can never keep a later one unread.
inline constexpr std::size_t kMaxConnections = 64;

// The decoded query parameters of a captured request, ordered by name (byte order). A name given
// more than once keeps its last value.
struct Redirect {
  std::map<std::string, std::string, std::less<>> params;

  // The value of the parameter, or none.
  std::optional<std::string> get(std::string_view name) const;

  friend bool operator==(const Redirect&, const Redirect&) = default;
};

// A socket the caller owns: closed (once) when the value is destroyed. Move-only.
class Socket {
 public:
  Socket() noexcept = default;
  // Takes over an open descriptor.
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  int fd() const noexcept { return fd_; }
  bool is_open() const noexcept { return fd_ >= 0; }
  void close() noexcept;

 private:
  int fd_ = -1;
};

// What ends a waiting `capture` from another thread: an event descriptor that `raise` makes
// readable, watched by the capture beside its listener. Raising it before the capture starts, or
// more than once, is fine. When the system has no descriptor to spare, raising does nothing and
// the capture ends at its limit.
class Stop {
 public:
  Stop();
  void raise() const noexcept;
  int fd() const noexcept { return event_.get(); }

 private:
  orvex_fs::Fd event_;
};

// A bound listener and the port the system chose for it.
struct Listening {
  Socket listener;
  std::uint16_t port = 0;
};

// A TCP listener on 127.0.0.1 with a port chosen by the system (close-on-exec, blocking), or on
// `port` when one is given (then the address is reused, so that connections of an earlier
// listener on that port still waiting out their close do not keep it taken). Failures are
// "internal": "loopback listener: <system error>" when it cannot be bound, "loopback address:
// <system error>" when its address cannot be read (the listener is closed).
std::expected<Listening, ApiError> listen(std::uint16_t port = 0);

// The answer page shown in the browser.
struct Page {
  std::string_view title;
  std::string_view message;
  bool ok = false;

  // "Connected." for success; "Sign-in cancelled." for an error whose code is "denied"; else
  // "Sign-in failed.". `error` is null for success.
  static Page of(const ApiError* error) noexcept;
  // "200 OK" when ok, else "400 Bad Request".
  std::string_view status() const noexcept { return ok ? "200 OK" : "400 Bad Request"; }
  std::string html() const;
};

// The request target (the second word of the request line) of an accepted connection, or none
// when nothing could be read or the first line has no second word. Reading stops at the first
// line feed, after `kReadLimit` bytes, at the end of the stream, or when `read_timeout` has passed
// since the call began; what was read by then is the request line. Invalid UTF-8 is replaced. The
// connection's blocking mode is left as it is.
std::optional<std::string> request_target(const Socket& connection,
                                          std::chrono::milliseconds read_timeout = kReadTimeout);

// Writes one complete HTTP/1.1 response (text/html, Content-Length, Connection: close) with the
// status line text ("200 OK", ...). Write failures are ignored.
void respond(const Socket& connection, std::string_view status, std::string_view body);

// The query text decoded as application/x-www-form-urlencoded pairs after reading it through the
// URL parser (percent escapes decoded, "+" read as a space, the last value of a name kept). A
// text that does not make a valid URL gives an empty map.
Redirect parse_query(std::string_view query);

// Adds the port to the own-ports list unless it is there already. Any thread.
void note_own_port(std::uint16_t port);
// The ports noted so far in the order first noted, or none while there are none. Any thread.
std::optional<std::vector<std::uint16_t>> own_ports();

namespace detail {
// What the caller's parse function made of the query: null for success, else its error (which
// must stay alive until `capture_with` returns).
using Judge = std::function<const ApiError*(const Redirect&)>;
// The loop of `capture`: none once `judge` has run (its outcome was answered), else the failure.
std::optional<ApiError> capture_with(const Socket& listener, std::optional<std::string_view> expected_path,
                                     std::chrono::steady_clock::duration limit, const Judge& judge,
                                     const Stop* stop = nullptr);
}  // namespace detail

// Waits up to `limit` for the browser's redirect on `listener` and returns what `parse` (a
// function of `const Redirect&` answering `std::expected<T, ApiError>`) made of its query. Blocks
// the calling thread; run it where blocking is allowed. The listener is made non-blocking and is
// left to the caller.
//
// Any local process can connect to the listener, so what arrives here is not trusted: `capture`
// only parses it. The sign-in caller must check that the `state` parameter is the one it sent
// before it uses anything else from the request.
//
// Connections are read side by side, each within its own limits (`kReadTimeout`, `kReadLimit`,
// read as `request_target` reads), up to `kMaxConnections` at once: a browser's idle spare
// connections, or a local process that connects and sends nothing, never hold up the request
// that matters. A connection without a request target is closed without an answer, one for
// another path than `expected_path` (when given) gets "404 Not Found" with an empty body, and the
// wait goes on. The first request for the right path to be read whole is answered with the page
// for `parse`'s outcome (`Page::of`), and that outcome is returned; connections still being read
// then are closed unanswered. Failures of its own: "timeout" ("no sign-in came back: the browser
// tab may have been closed") once the limit has passed, never before it; "internal" with
// "loopback listener: " or "loopback accept: " and the system error; "cancelled" ("the sign-in was
// stopped before the browser came back") once `stop` (when given) is raised, connections still
// being read closed unanswered.
template <class F>
auto capture(const Socket& listener, std::optional<std::string_view> expected_path,
             std::chrono::steady_clock::duration limit, F&& parse, const Stop* stop = nullptr)
    -> std::invoke_result_t<F&, const Redirect&> {
  using Outcome = std::invoke_result_t<F&, const Redirect&>;
  static_assert(std::is_same_v<typename Outcome::error_type, ApiError>,
                "the parse function answers std::expected<T, ApiError>");
  std::optional<Outcome> outcome;
  std::optional<ApiError> failed =
      detail::capture_with(listener, expected_path, limit, [&](const Redirect& redirect) -> const ApiError* {
        outcome.emplace(parse(redirect));
        return outcome->has_value() ? nullptr : &outcome->error();
      }, stop);
  if (failed) return std::unexpected(std::move(*failed));
  return std::move(*outcome);
}

}  // namespace orvex_host::loopback
