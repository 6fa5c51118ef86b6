// The HTTP proxy through which the data store of an agent-owned private browser window reaches the
// network, so that the address a page connects to is always one the URL policy (urls.h) checked.
// The headless page's browser goes through one too, deciding its targets by a rule of its own.
//
// The navigation policy (owned_nav.h) checks a host name's addresses before a navigation, but the
// browser engine resolves the name again itself: a name that answers a public address to the check
// and a loopback, private or metadata address a moment later would reach it. The proxy closes that
// gap by resolving each name itself and connecting only to the addresses it checked.
//
// It listens on 127.0.0.1 on a port the system picks. Each client connection carries one request:
//   - `CONNECT host:port` (https, wss): the target is decided, connected to, the client is told
//     "HTTP/1.1 200 Connection established", and bytes are relayed both ways;
//   - an absolute-form request (`GET http://host[:port]/path HTTP/1.1`, any method): the target is
//     decided from the URL's authority (port 80 by default), connected to, and sent the request in
//     origin form (`GET /path HTTP/1.1`) without `Proxy-Connection` and `Proxy-Authorization`, with
//     `Connection: close` in place of any `Connection` header, then whatever followed the head;
//     bytes are then relayed both ways. A connection never carries a second request, so a kept-
//     alive connection cannot take a request to another host past the check;
//   - anything else answers "400 Bad Request", a head over 16 KiB "431 Request Header Fields Too
//     Large".
// When one side of a relay ends, the other side's sending is shut; the connection closes once both
// have ended, or on the first error.
//
// Deciding the target runs `urls::seat_url` on "http://<authority>/" ("https://" for CONNECT); a
// public name is resolved with the given resolver on the blocking pool (at most 3 seconds on the
// given clock) and its addresses checked with `urls::check_resolved`; an IP literal the policy
// allows is connected to as it is; a name for this machine the policy allows is resolved and only
// its loopback addresses are connected to. The addresses are tried in order, the first that
// connects wins, all within 10 seconds. A refusal answers "403 Forbidden" with the refusal's
// sentence, is counted and logged at info (the host only); a target that cannot be reached answers
// "502 Bad Gateway". Both answers say why in the header `kFailureHeader`, in the words the DevTools
// protocol has for network errors, so that a browser driven over it can fail the load with the
// error it would have met connecting itself.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/windows/urls.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace orvex_windows::egress_proxy {

inline constexpr std::string_view kLogTarget = "orvex_windows::egress_proxy";
// The longest request head read, its closing blank line included.
inline constexpr std::size_t kHeadLimit = 16 * 1024;
// How long connecting to a target may take, over all of its addresses.
inline constexpr std::chrono::seconds kConnectLimit{10};

// The header of the proxy's own refusals and failures, and its values: refused by the rule, or a
// name none of whose addresses were found (403); the target refused the connection, did not answer
// in time, could not be routed to, or failed otherwise (502).
inline constexpr std::string_view kFailureHeader = "Orvex-Egress-Error";
inline constexpr std::string_view kBlocked = "BlockedByClient";
inline constexpr std::string_view kNameNotResolved = "NameNotResolved";
inline constexpr std::string_view kConnectionRefused = "ConnectionRefused";
inline constexpr std::string_view kTimedOut = "TimedOut";
inline constexpr std::string_view kAddressUnreachable = "AddressUnreachable";
inline constexpr std::string_view kConnectionFailed = "ConnectionFailed";

// What one request head asks of the proxy.
struct Request {
  enum class Kind : unsigned char {
    tunnel,   // CONNECT: bytes relayed as they come once connected
    forward,  // an absolute-form request, sent on in origin form
  };
  Kind kind = Kind::tunnel;
  // "host[:port]" as the request named it.
  std::string authority;
  // For `forward`: the head to send to the target, its blank line included; empty for `tunnel`.
  std::string upstream_head;
};

// Reads a request head (up to and including its "\r\n\r\n"): the request, or why it is refused
// with "400 Bad Request". Lines end with CRLF only; folded header lines, an authority holding a
// user name, a path or white space, and versions other than HTTP/1.0 and HTTP/1.1 are refused.
std::expected<Request, std::string> read_request(std::string_view head);

// What the proxy has done since it started.
struct Counts {
  std::uint64_t relayed = 0;  // connections connected to their target
  std::uint64_t refused = 0;  // requests the URL policy refused (403)
};

// A rule of the proxy's user's own in place of the URL policy: for a target's host (as the request
// named it, without brackets) and port, the addresses to connect to, in order (none: the name does
// not resolve), or the refusal.
using Rule = std::function<orvex_engine::Task<std::expected<std::vector<urls::IpAddress>, urls::ApiError>>(
    std::string host, std::uint16_t port)>;

class EgressProxy {
 public:
  struct Impl;

  // Listens on 127.0.0.1 on a port the system picks and serves every connection as a task on
  // `engine`; the system's error text when it cannot listen. `own_ports` is asked for each
  // request. With a `rule`, each target is decided by it instead of the URL policy (the resolver
  // and the clock are then not used). The proxy must be dropped before `engine` shuts down:
  // `stop` ends its connections, but its listener, on a strand of the engine's, goes only with it.
  static std::expected<std::shared_ptr<EgressProxy>, std::string> start(orvex_engine::Engine& engine,
                                                                       std::shared_ptr<urls::Resolver> resolver,
                                                                       std::shared_ptr<const orvex_clock::Clock> clock,
                                                                       std::function<urls::OwnPorts()> own_ports,
                                                                       Rule rule = {});
  explicit EgressProxy(std::shared_ptr<Impl> impl) noexcept;
  // Stops.
  ~EgressProxy();
  EgressProxy(const EgressProxy&) = delete;
  EgressProxy& operator=(const EgressProxy&) = delete;

  std::uint16_t port() const noexcept;
  // "http://127.0.0.1:<port>".
  std::string url() const;
  // Closes the listener and every connection it serves; later calls do nothing. Connections in
  // the middle of deciding their target end when they come back to their sockets.
  void stop();
  Counts counts() const noexcept;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvex_windows::egress_proxy
