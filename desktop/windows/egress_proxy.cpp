#include "desktop/windows/egress_proxy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>

#include "desktop/windows/owned_nav.h"
#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/url/url.h"

namespace orvex_windows::egress_proxy {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using orvex_engine::Task;
using orvex_engine::use_task;
using orvex_wm_types::error::ApiError;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::string_view kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
// What a client refused before its request is read further may still send is read and dropped
// for this long (and this much) before its connection closes, so that it reads the answer rather
// than a reset.
constexpr std::chrono::seconds kLinger{1};
constexpr std::size_t kLingerDrain = 64 * 1024;
constexpr std::size_t kRelayBuffer = 16 * 1024;

// ---- reading a head ----

bool is_token_char(char c) noexcept {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) noexcept { return !text.empty() && std::ranges::all_of(text, is_token_char); }

// Why an authority is not one a proxy request may name, or nothing. The URL parser reads the rest;
// what it would read as a user name, a path, a query or a fragment never gets that far.
std::optional<std::string> authority_fault(std::string_view authority) {
  if (authority.empty()) return std::string("the request names no host");
  for (const char c : authority) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f) return std::string("the host holds white space or a control character");
    if (c == '@') return std::string("the host holds a user name");
    if (c == '/' || c == '?' || c == '#' || c == '\\') return std::string("the host holds a path");
  }
  return std::nullopt;
}

// Headers a proxy consumes, and the one it replaces.
bool is_dropped_header(std::string_view name) {
  return orvex_text::ascii_iequal(name, "proxy-connection") || orvex_text::ascii_iequal(name, "proxy-authorization") ||
         orvex_text::ascii_iequal(name, "connection");
}

}  // namespace

std::expected<Request, std::string> read_request(std::string_view head) {
  if (!head.ends_with("\r\n\r\n")) return std::unexpected(std::string("the request head does not end"));
  std::vector<std::string_view> lines;
  for (std::string_view rest = head.substr(0, head.size() - 4);;) {
    const std::size_t end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected(std::string("a line of the request ends otherwise than with CRLF"));
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }

  const std::string_view request_line = lines.front();
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space =
      first_space == std::string_view::npos ? first_space : request_line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos ||
      request_line.find(' ', second_space + 1) != std::string_view::npos) {
    return std::unexpected(std::string("the request line is not a method, a target and a version"));
  }
  const std::string_view method = request_line.substr(0, first_space);
  const std::string_view target = request_line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = request_line.substr(second_space + 1);
  if (!is_token(method)) return std::unexpected(std::string("the request's method is not a token"));
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return std::unexpected(std::string("the proxy speaks HTTP/1.0 and HTTP/1.1 only"));
  }

  std::string kept_headers;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || line.front() == ' ' || line.front() == '\t') {
      return std::unexpected(std::string("the request has a folded or empty header line"));
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return std::unexpected(std::string("a header line of the request is not a name and a value"));
    }
    if (is_dropped_header(line.substr(0, colon))) continue;
    kept_headers += line;
    kept_headers += "\r\n";
  }

  Request request;
  if (method == "CONNECT") {
    if (std::optional<std::string> fault = authority_fault(target)) return std::unexpected(std::move(*fault));
    request.kind = Request::Kind::tunnel;
    request.authority = std::string(target);
    return request;
  }

  constexpr std::string_view kHttp = "http://";
  if (target.size() < kHttp.size() || !orvex_text::ascii_iequal(target.substr(0, kHttp.size()), kHttp)) {
    if (target.starts_with('/') || target == "*") {
      return std::unexpected(std::string("the proxy takes absolute http:// URLs and CONNECT only"));
    }
    return std::unexpected(std::string("the proxy forwards http:// URLs only; other schemes go through CONNECT"));
  }
  const std::string_view rest = target.substr(kHttp.size());
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  if (std::optional<std::string> fault = authority_fault(authority)) return std::unexpected(std::move(*fault));
  std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // A fragment names a place in the page: it is never sent.
  path = path.substr(0, path.find('#'));

  request.kind = Request::Kind::forward;
  request.authority = std::string(authority);
  std::string& out = request.upstream_head;
  out.reserve(head.size() + 32);
  out += method;
  out += ' ';
  if (!path.starts_with('/')) out += '/';
  out += path;
  out += ' ';
  out += version;
  out += "\r\n";
  out += kept_headers;
  out += "Connection: close\r\n\r\n";
  return request;
}

// ---- the proxy ----

namespace {

// One client connection and the connection to its target, both on one strand of the engine's
// io_context, on which every operation on either starts and every completion runs, so the flags
// below, touched only there, need no lock.
struct Connection {
  explicit Connection(tcp::socket accepted) : client(std::move(accepted)), strand(client.get_executor()), upstream(strand) {}

  // Closes both sockets, ending whatever waits on them. On the strand.
  void shut() {
    closed = true;
    error_code ignored;
    client.shutdown(tcp::socket::shutdown_both, ignored);
    client.close(ignored);
    upstream.shutdown(tcp::socket::shutdown_both, ignored);
    upstream.close(ignored);
  }

  tcp::socket client;
  const asio::any_io_executor strand;  // the client's, copied while only the accept loop has it
  tcp::socket upstream;
  bool closed = false;  // on the strand
  int ended = 0;        // relay directions whose sender ended, on the strand
};

// Where a request goes: the addresses the policy checked for the host, and the port.
struct Target {
  std::string host;
  std::vector<urls::IpAddress> addresses;
  std::uint16_t port = 0;
};

enum class Status : unsigned char { bad_request, forbidden, too_large, bad_gateway };

std::string_view status_line(Status status) noexcept {
  switch (status) {
    case Status::bad_request:
      return "HTTP/1.1 400 Bad Request";
    case Status::forbidden:
      return "HTTP/1.1 403 Forbidden";
    case Status::too_large:
      return "HTTP/1.1 431 Request Header Fields Too Large";
    case Status::bad_gateway:
      return "HTTP/1.1 502 Bad Gateway";
  }
  return "HTTP/1.1 400 Bad Request";
}

tcp::endpoint endpoint_of(const urls::IpAddress& address, std::uint16_t port) {
  if (address.v6) return tcp::endpoint(asio::ip::make_address_v6(address.bytes), port);
  const asio::ip::address_v4::bytes_type v4{address.bytes[0], address.bytes[1], address.bytes[2], address.bytes[3]};
  return tcp::endpoint(asio::ip::make_address_v4(v4), port);
}

std::string_view without_brackets(std::string_view host) noexcept {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

struct EgressProxy::Impl {
  Impl(orvex_engine::Engine& e, tcp::acceptor a, std::uint16_t p, std::shared_ptr<urls::Resolver> r,
       std::shared_ptr<const orvex_clock::Clock> c, std::function<urls::OwnPorts()> o, Rule u)
      : engine(e), acceptor(std::move(a)), port(p), resolver(std::move(r)), clock(std::move(c)), own_ports(std::move(o)),
        rule(std::move(u)) {}

  // Notes a connection to close on stop; false once stopped.
  std::optional<std::uint64_t> admit(std::shared_ptr<Connection> connection) {
    std::lock_guard lock(mu);
    if (stopped) return std::nullopt;
    const std::uint64_t id = next_id++;
    live.emplace(id, std::move(connection));
    return id;
  }
  void forget(std::uint64_t id) {
    std::lock_guard lock(mu);
    live.erase(id);
  }
  bool is_stopped() {
    std::lock_guard lock(mu);
    return stopped;
  }

  orvex_engine::Engine& engine;
  tcp::acceptor acceptor;  // on a strand of its own
  const std::uint16_t port;
  const std::shared_ptr<urls::Resolver> resolver;
  const std::shared_ptr<const orvex_clock::Clock> clock;
  const std::function<urls::OwnPorts()> own_ports;
  const Rule rule;
  std::atomic<std::uint64_t> relayed{0};
  std::atomic<std::uint64_t> refused{0};

  std::mutex mu;
  // Under mu.
  bool stopped = false;
  std::uint64_t next_id = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> live;
};

namespace {

using Impl = EgressProxy::Impl;

// Enters the connection's strand: the task then runs there until its next wait, and every later
// wait on the connection's sockets and timers resumes it there.
auto enter(Connection& connection) { return asio::dispatch(connection.strand, use_task(connection.strand)); }

// Writes the answer, shuts the sending side, reads and drops what the client still sends (for a
// short while), and closes the connection. On the strand.
Task<void> answer(std::shared_ptr<Connection> connection, Status status, std::string body,
                  std::string_view failure = {}) {
  std::string bytes(status_line(status));
  bytes += "\r\nContent-Type: text/plain\r\nContent-Length: ";
  bytes += std::to_string(body.size());
  if (!failure.empty()) {
    bytes += "\r\n";
    bytes += kFailureHeader;
    bytes += ": ";
    bytes += failure;
  }
  bytes += "\r\nConnection: close\r\n\r\n";
  bytes += body;
  const auto [wrote, n] = co_await asio::async_write(connection->client, asio::buffer(bytes), use_task(connection->strand));
  if (!wrote && !connection->closed) {
    error_code ignored;
    connection->client.shutdown(tcp::socket::shutdown_send, ignored);
    asio::steady_timer timer(connection->strand);
    const Steady::time_point deadline = Steady::now() + kLinger;
    std::array<char, 4096> sink;
    const auto token = use_task(connection->strand).until(timer, deadline);
    for (std::size_t drained = 0; drained < kLingerDrain && !connection->closed;) {
      const auto step = co_await connection->client.async_read_some(asio::buffer(sink), token);
      const auto& [ec, got] = step.results;
      if (ec) break;
      drained += got;
    }
  }
  connection->shut();
}

// The name's addresses, waited for at most as long as the navigation policy waits, on the proxy's
// clock; none when the lookup fails or takes longer.
Task<std::vector<urls::IpAddress>> resolving(std::shared_ptr<Impl> impl, std::string name, std::uint16_t port) {
  return owned_nav::addresses_within(impl->resolver, impl->clock, std::move(name), port);
}

// A refusal of a target, and its kind as `kFailureHeader` names it.
struct Refusal {
  ApiError error;
  std::string_view kind = kBlocked;
};

// The refusal of a name none of whose addresses were found.
Refusal unresolved(std::string_view host) {
  return Refusal{.error = urls::check_resolved(host, {}).error(), .kind = kNameNotResolved};
}

// The target of a request to the authority, or the URL policy's refusal.
Task<std::expected<Target, Refusal>> decide(std::shared_ptr<Impl> impl, std::string url) {
  if (impl->rule) {
    const std::expected<orvex_url::Url, std::string> named = orvex_url::parse(url);
    if (!named || !named->host() || named->host()->empty()) {
      co_return std::unexpected(Refusal{.error = ApiError(orvex_wm_types::error::code::invalid_args, url + " has no host")});
    }
    Target target{*named->host(), {}, named->port_or_known_default().value_or(0)};
    Task<std::expected<std::vector<urls::IpAddress>, ApiError>> ruling =
        impl->rule(std::string(without_brackets(target.host)), target.port);
    std::expected<std::vector<urls::IpAddress>, ApiError> addresses = co_await std::move(ruling);
    if (!addresses) co_return std::unexpected(Refusal{.error = std::move(addresses.error())});
    if (addresses->empty()) co_return std::unexpected(unresolved(without_brackets(target.host)));
    target.addresses = std::move(*addresses);
    co_return target;
  }
  const urls::OwnPorts ports = impl->own_ports ? impl->own_ports() : urls::OwnPorts();
  std::expected<std::string, ApiError> seat = urls::seat_url(url, ports);
  if (!seat) co_return std::unexpected(Refusal{.error = std::move(seat.error())});
  const std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(*seat);
  if (!parsed || !parsed->host() || parsed->host()->empty()) {
    co_return std::unexpected(Refusal{.error = ApiError(orvex_wm_types::error::code::invalid_args, url + " has no host")});
  }
  Target target{*parsed->host(), {}, parsed->port_or_known_default().value_or(0)};

  if (std::optional<urls::NameToResolve> name = urls::name_to_resolve(*seat)) {
    Task<std::vector<urls::IpAddress>> looking = resolving(impl, name->host, name->port);
    target.addresses = co_await std::move(looking);
    if (target.addresses.empty()) co_return std::unexpected(unresolved(name->host));
    const std::expected<void, ApiError> checked = urls::check_resolved(name->host, target.addresses);
    if (!checked) co_return std::unexpected(Refusal{.error = checked.error()});
    target.host = std::move(name->host);
    co_return target;
  }
  if (std::optional<urls::IpAddress> literal = urls::IpAddress::parse(without_brackets(target.host))) {
    target.addresses.push_back(*literal);
    co_return target;
  }
  // A name for this machine that the policy allows: only what it resolves to on this machine.
  Task<std::vector<urls::IpAddress>> looking = resolving(impl, target.host, target.port);
  const std::vector<urls::IpAddress> found = co_await std::move(looking);
  if (found.empty()) co_return std::unexpected(unresolved(target.host));
  for (const urls::IpAddress& address : found) {
    if (urls::class_ip(address) == urls::HostClass::ThisMachine) target.addresses.push_back(address);
  }
  if (target.addresses.empty()) {
    co_return std::unexpected(Refusal{.error = urls::host_refused(target.host + " (it resolves to " +
                                                                      found.front().text() + ")",
                                                                  "a name for this machine that points elsewhere")});
  }
  co_return target;
}

// Why a target could not be connected to: the error's text, and its kind as `kFailureHeader` names it.
struct ConnectFailure {
  std::string text;
  std::string_view kind = kConnectionFailed;
};

std::string_view failure_kind(const error_code& ec) noexcept {
  if (ec == asio::error::connection_refused) return kConnectionRefused;
  if (ec == asio::error::timed_out) return kTimedOut;
  if (ec == asio::error::host_unreachable || ec == asio::error::network_unreachable) return kAddressUnreachable;
  return kConnectionFailed;
}

// Connects the connection's upstream socket to the first of the addresses that takes it, all within
// the connect limit; the last error otherwise. On the strand.
Task<std::expected<void, ConnectFailure>> connect(std::shared_ptr<Connection> connection, Target target) {
  asio::steady_timer timer(connection->strand);
  const Steady::time_point deadline = Steady::now() + kConnectLimit;
  const auto token = use_task(connection->strand).until(timer, deadline);
  ConnectFailure failure{.text = "no address to connect to", .kind = kAddressUnreachable};
  for (const urls::IpAddress& address : target.addresses) {
    if (connection->closed) co_return std::unexpected(ConnectFailure{.text = "the proxy stopped"});
    const tcp::endpoint endpoint = endpoint_of(address, target.port);
    error_code ec;
    connection->upstream.close(ec);
    connection->upstream.open(endpoint.protocol(), ec);
    if (ec) {
      failure = ConnectFailure{.text = ec.message(), .kind = failure_kind(ec)};
      continue;
    }
    const auto attempt = co_await connection->upstream.async_connect(endpoint, token);
    const auto& [connected] = attempt.results;
    if (!connected && !connection->closed) co_return std::expected<void, ConnectFailure>();
    if (attempt.timed_out) {
      co_return std::unexpected(ConnectFailure{.text = "connecting took longer than 10 seconds", .kind = kTimedOut});
    }
    failure = ConnectFailure{.text = connected.message(), .kind = failure_kind(connected)};
  }
  if (connection->closed) co_return std::unexpected(ConnectFailure{.text = "the proxy stopped"});
  co_return std::unexpected(std::move(failure));
}

// Relays what one side sends to the other until it ends: then the other side's sending is shut,
// and the connection closes once both sides have ended. Any error closes the connection.
Task<void> relay(std::shared_ptr<Connection> connection, bool from_client) {
  co_await enter(*connection);
  tcp::socket& from = from_client ? connection->client : connection->upstream;
  tcp::socket& to = from_client ? connection->upstream : connection->client;
  std::vector<char> buffer(kRelayBuffer);
  for (;;) {
    if (connection->closed) co_return;
    const auto [read, n] = co_await from.async_read_some(asio::buffer(buffer), use_task(connection->strand));
    if (n > 0 && !connection->closed) {
      const auto [wrote, written] =
          co_await asio::async_write(to, asio::buffer(buffer.data(), n), use_task(connection->strand));
      if (wrote) {
        connection->shut();
        co_return;
      }
    }
    if (!read) continue;
    if (read == asio::error::eof && !connection->closed) {
      error_code ignored;
      to.shutdown(tcp::socket::shutdown_send, ignored);
      if (++connection->ended == 2) connection->shut();
      co_return;
    }
    connection->shut();
    co_return;
  }
}

// One client connection: its head read, its target decided and connected to, then relayed.
Task<void> serve(std::shared_ptr<Impl> impl, std::shared_ptr<Connection> connection, std::uint64_t id) {
  struct Forget {
    Impl& impl;
    std::uint64_t id;
    ~Forget() { impl.forget(id); }
  } forget{*impl, id};
  co_await enter(*connection);

  std::string received;
  std::size_t head_end = std::string::npos;
  std::array<char, 4096> chunk;
  std::size_t searched = 0;  // no blank line ends before this offset
  while (head_end == std::string::npos) {
    const std::size_t found = received.find("\r\n\r\n", searched);
    if (found != std::string::npos) {
      head_end = found + 4;
      break;
    }
    if (received.size() >= kHeadLimit) break;
    searched = received.size() < 3 ? 0 : received.size() - 3;
    const auto [ec, n] = co_await connection->client.async_read_some(asio::buffer(chunk), use_task(connection->strand));
    received.append(chunk.data(), n);
    if (ec) {
      // A client that leaves before its head ends gets an answer only when it sent something.
      if (received.empty() || connection->closed || ec != asio::error::eof) {
        connection->shut();
        co_return;
      }
      Task<void> answering = answer(connection, Status::bad_request, "the request head does not end");
      co_await std::move(answering);
      co_return;
    }
  }
  if (head_end == std::string::npos || head_end > kHeadLimit) {
    Task<void> answering = answer(connection, Status::too_large, "the request head is longer than 16 KiB");
    co_await std::move(answering);
    co_return;
  }

  std::expected<Request, std::string> request = read_request(std::string_view(received).substr(0, head_end));
  if (!request) {
    Task<void> answering = answer(connection, Status::bad_request, std::move(request.error()));
    co_await std::move(answering);
    co_return;
  }
  const bool tunnel = request->kind == Request::Kind::tunnel;
  const std::string host(urls::host_of_authority(request->authority));
  std::string url = tunnel ? "https://" : "http://";
  url += request->authority;
  url += '/';
  Task<std::expected<Target, Refusal>> deciding = decide(impl, std::move(url));
  std::expected<Target, Refusal> target = co_await std::move(deciding);
  co_await enter(*connection);
  if (connection->closed) co_return;
  if (!target) {
    impl->refused.fetch_add(1, std::memory_order_relaxed);
    const ApiError& refusal = target.error().error;
    ORVEX_LOG_INFO(kLogTarget, "egress proxy: refused {}: {}: {}", host, refusal.code, refusal.message);
    Task<void> answering = answer(connection, Status::forbidden, refusal.message, target.error().kind);
    co_await std::move(answering);
    co_return;
  }

  Task<std::expected<void, ConnectFailure>> connecting = connect(connection, std::move(*target));
  const std::expected<void, ConnectFailure> connected = co_await std::move(connecting);
  if (connection->closed) co_return;
  if (!connected) {
    ORVEX_LOG_INFO(kLogTarget, "egress proxy: could not reach {}: {}", host, connected.error().text);
    Task<void> answering = answer(connection, Status::bad_gateway, "could not reach " + host + ": " + connected.error().text,
                                  connected.error().kind);
    co_await std::move(answering);
    co_return;
  }
  impl->relayed.fetch_add(1, std::memory_order_relaxed);

  // The client's bytes after its head go on: the request's body, or what a tunnel's client sent
  // before it was told the tunnel stands.
  const std::string_view early = std::string_view(received).substr(head_end);
  if (tunnel) {
    const auto [told, n] = co_await asio::async_write(connection->client, asio::buffer(kEstablished),
                                                      use_task(connection->strand));
    if (told || connection->closed) {
      connection->shut();
      co_return;
    }
  }
  std::string sent = tunnel ? std::string() : std::move(request->upstream_head);
  sent += early;
  if (!sent.empty()) {
    const auto [wrote, n] = co_await asio::async_write(connection->upstream, asio::buffer(sent), use_task(connection->strand));
    if (wrote || connection->closed) {
      connection->shut();
      co_return;
    }
  }

  Task<void> back = relay(connection, false);
  orvex_engine::JoinHandle<void> answering = orvex_engine::spawn(impl->engine, std::move(back));
  Task<void> forth = relay(connection, true);
  co_await std::move(forth);
  co_await std::move(answering);
}

Task<void> accept_loop(std::shared_ptr<Impl> impl) {
  asio::io_context& io = orvex_engine::io_of(impl->engine);
  for (;;) {
    auto [ec, socket] = co_await impl->acceptor.async_accept(asio::make_strand(io), use_task(impl->acceptor));
    if (impl->is_stopped()) co_return;
    if (ec) {
      if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
      ORVEX_LOG_WARN(kLogTarget, "egress proxy: accepting a connection failed: {}", ec.message());
      // An error that repeats (no descriptors left) is not retried in a busy loop.
      co_await orvex_engine::sleep_until(*impl->clock, impl->clock->steady_now() + std::chrono::milliseconds(10));
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<Connection>(std::move(socket));
    const std::optional<std::uint64_t> id = impl->admit(connection);
    if (!id) co_return;
    Task<void> serving = serve(impl, std::move(connection), *id);
    orvex_engine::JoinHandle<void> detached = orvex_engine::spawn(impl->engine, std::move(serving));
  }
}

}  // namespace

std::expected<std::shared_ptr<EgressProxy>, std::string> EgressProxy::start(
    orvex_engine::Engine& engine, std::shared_ptr<urls::Resolver> resolver,
    std::shared_ptr<const orvex_clock::Clock> clock, std::function<urls::OwnPorts()> own_ports, Rule rule) {
  tcp::acceptor acceptor(asio::make_strand(orvex_engine::io_of(engine)));
  error_code ec;
  acceptor.open(tcp::v4(), ec);
  if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected("the egress proxy cannot listen on 127.0.0.1: " + ec.message());
  auto impl = std::make_shared<Impl>(engine, std::move(acceptor), bound.port(), std::move(resolver), std::move(clock),
                                     std::move(own_ports), std::move(rule));
  Task<void> accepting = accept_loop(impl);
  orvex_engine::JoinHandle<void> detached = orvex_engine::spawn(engine, std::move(accepting));
  return std::make_shared<EgressProxy>(std::move(impl));
}

EgressProxy::EgressProxy(std::shared_ptr<Impl> impl) noexcept : impl_(std::move(impl)) {}

EgressProxy::~EgressProxy() { stop(); }

std::uint16_t EgressProxy::port() const noexcept { return impl_->port; }

std::string EgressProxy::url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void EgressProxy::stop() {
  std::map<std::uint64_t, std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->stopped) return;
    impl_->stopped = true;
    live.swap(impl_->live);
  }
  asio::dispatch(impl_->acceptor.get_executor(), [impl = impl_] {
    error_code ignored;
    impl->acceptor.close(ignored);
  });
  for (auto& [id, connection] : live) {
    asio::dispatch(connection->strand, [connection] { connection->shut(); });
  }
}

Counts EgressProxy::counts() const noexcept {
  return Counts{impl_->relayed.load(std::memory_order_relaxed), impl_->refused.load(std::memory_order_relaxed)};
}

}  // namespace orvex_windows::egress_proxy
