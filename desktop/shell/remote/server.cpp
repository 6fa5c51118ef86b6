#include "desktop/shell/remote/server.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <fmt/format.h>

#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/hash/random.h"

namespace shell_remote::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using boost::system::error_code;
using orvex_engine::Task;
using orvex_engine::use_task;
using Stream = asio::basic_stream_socket<tcp, asio::any_io_executor>;

std::string RemoteServerError::to_string() const {
  switch (kind) {
    case Kind::io: return "remote server io error: " + text;
    case Kind::websocket: return "remote server websocket error: " + text;
    case Kind::json: return "remote server json error: " + text;
  }
  return text;
}

bool admits(const std::optional<std::string>& token, std::optional<std::string_view> query) {
  if (!token) return true;
  if (!query) return false;
  constexpr std::string_view kToken = "token=";
  for (std::size_t at = 0; at <= query->size();) {
    const std::size_t amp = std::min(query->find('&', at), query->size());
    const std::string_view piece = query->substr(at, amp - at);
    if (piece.starts_with(kToken) && piece.size() - kToken.size() == token->size() &&
        orvex_hash::equal_in_constant_time(piece.substr(kToken.size()), *token)) {
      return true;
    }
    at = amp + 1;
  }
  return false;
}

struct RemoteServer::Impl {
  std::string host;
  std::uint16_t configured_port;
  std::shared_ptr<RemoteCommandHandler> handler;
  Limits limits;
  std::optional<std::string> token;
  orvex_engine::Engine* engine = nullptr;
  std::optional<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> open{0};
};

RemoteServer::RemoteServer(std::string host, std::uint16_t port, std::shared_ptr<RemoteCommandHandler> handler,
                           Limits limits)
    : impl_(std::make_shared<Impl>()) {
  impl_->host = std::move(host);
  impl_->configured_port = port;
  impl_->handler = std::move(handler);
  impl_->limits = limits;
}
RemoteServer::~RemoteServer() = default;
RemoteServer::RemoteServer(RemoteServer&&) noexcept = default;
RemoteServer& RemoteServer::operator=(RemoteServer&&) noexcept = default;

RemoteServer& RemoteServer::with_token(std::string token) {
  impl_->token = std::move(token);
  return *this;
}

std::uint16_t RemoteServer::port() const { return impl_->port; }

namespace {

std::expected<tcp::acceptor, error_code> listen_on(asio::io_context& io, const asio::ip::address& address,
                                                   std::uint16_t port) {
  tcp::acceptor acceptor(asio::make_strand(io));
  const tcp::endpoint endpoint(address, port);
  error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(ec);
  return acceptor;
}

void close_stream(Stream& stream) {
  error_code ignored;
  stream.shutdown(tcp::socket::shutdown_both, ignored);
  stream.close(ignored);
}

void connection_error(std::string_view kind_text, RemoteServerError::Kind kind) {
  const RemoteServerError error{kind, std::string(kind_text)};
  fmt::print(stderr, "shell remote connection error: {}\n", error.to_string());
}

// One more connection than the cap: 503, then closed.
Task<void> refuse_busy(Stream stream) {
  bhttp::response<bhttp::string_body> busy(bhttp::status::service_unavailable, 11);
  busy.set(bhttp::field::content_type, "text/plain");
  busy.keep_alive(false);
  busy.body() = "too many connections";
  busy.prepare_payload();
  co_await bhttp::async_write(stream, busy, use_task(stream));
  close_stream(stream);
}

Task<void> serve(std::shared_ptr<RemoteServer::Impl> impl, Stream stream) {
  struct Seat {
    std::atomic<std::size_t>& open;
    ~Seat() { open.fetch_sub(1); }
  } seat{impl->open};

  beast::flat_buffer buffer;
  bhttp::request_parser<bhttp::empty_body> parser;
  parser.header_limit(16 * 1024);
  parser.body_limit(std::uint64_t{0});
  if (const auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser, use_task(stream)); ec) {
    connection_error(ec.message(), RemoteServerError::Kind::websocket);
    close_stream(stream);
    co_return;
  }
  const bhttp::request<bhttp::empty_body>& request = parser.get();
  const std::string_view target = request.target();
  const std::size_t question = target.find('?');
  const std::optional<std::string_view> query =
      question == std::string_view::npos ? std::nullopt : std::optional(target.substr(question + 1));
  if (!admits(impl->token, query)) {
    bhttp::response<bhttp::string_body> refusal(bhttp::status::unauthorized, request.version());
    refusal.set(bhttp::field::content_type, "text/plain");
    refusal.keep_alive(false);
    refusal.body() = "invalid token";
    refusal.prepare_payload();
    co_await bhttp::async_write(stream, refusal, use_task(stream));
    close_stream(stream);
    co_return;
  }

  websocket::stream<Stream> ws(std::move(stream));
  ws.read_message_max(impl->limits.max_message_bytes);
  if (const auto [ec] = co_await ws.async_accept(request, use_task(ws)); ec) {
    connection_error(ec.message(), RemoteServerError::Kind::websocket);
    close_stream(beast::get_lowest_layer(ws));
    co_return;
  }
  ws.text(true);
  beast::flat_buffer message;
  for (;;) {
    message.consume(message.size());
    const auto [ec, n] = co_await ws.async_read(message, use_task(ws));
    if (ec) {
      if (ec != websocket::error::closed && ec != asio::error::eof) {
        connection_error(ec.message(), RemoteServerError::Kind::websocket);
      }
      break;
    }
    if (!ws.got_text()) continue;  // binary messages get no reply
    const std::string text = beast::buffers_to_string(message.data());
    auto request_read = protocol::read_request(text);
    protocol::RemoteResponse response = request_read ? co_await impl->handler->handle(std::move(*request_read))
                                                     : std::move(request_read.error());
    const std::string out = protocol::to_text(response);
    if (const auto [wrote, bytes] = co_await ws.async_write(asio::buffer(out), use_task(ws)); wrote) {
      connection_error(wrote.message(), RemoteServerError::Kind::websocket);
      break;
    }
  }
  close_stream(beast::get_lowest_layer(ws));
}

}  // namespace

std::expected<std::uint16_t, RemoteServerError> RemoteServer::bind(orvex_engine::Engine& engine) {
  error_code parsed;
  const asio::ip::address address = asio::ip::make_address(impl_->host, parsed);
  if (parsed) return std::unexpected(RemoteServerError{RemoteServerError::Kind::io, parsed.message()});
  asio::io_context& io = orvex_engine::io_of(engine);
  const std::uint32_t first = impl_->configured_port;
  const std::uint32_t last = first == 0 ? 0 : std::min<std::uint32_t>(first + 99, 65535);
  std::optional<error_code> first_error;
  for (std::uint32_t candidate = first; candidate <= last; ++candidate) {
    auto acceptor = listen_on(io, address, static_cast<std::uint16_t>(candidate));
    if (!acceptor) {
      if (!first_error) first_error = acceptor.error();
      continue;
    }
    impl_->port = acceptor->local_endpoint().port();
    impl_->acceptor.emplace(std::move(*acceptor));
    impl_->engine = &engine;
    return impl_->port;
  }
  return std::unexpected(RemoteServerError{RemoteServerError::Kind::io, first_error->message()});
}

Task<std::optional<RemoteServerError>> RemoteServer::run() {
  std::shared_ptr<Impl> impl = impl_;
  if (!impl->acceptor) co_return RemoteServerError{RemoteServerError::Kind::io, "the server is not bound"};
  asio::io_context& io = orvex_engine::io_of(*impl->engine);
  for (;;) {
    auto [ec, accepted] = co_await impl->acceptor->async_accept(asio::make_strand(io), use_task(*impl->acceptor));
    if (impl->stopped.load()) co_return std::nullopt;
    if (ec) co_return RemoteServerError{RemoteServerError::Kind::io, ec.message()};
    error_code ignored;
    accepted.set_option(tcp::no_delay(true), ignored);
    Stream stream(std::move(accepted));
    if (impl->open.fetch_add(1) >= impl->limits.max_connections) {
      impl->open.fetch_sub(1);
      orvex_engine::spawn(*impl->engine, refuse_busy(std::move(stream)));
      continue;
    }
    orvex_engine::spawn(*impl->engine, serve(impl, std::move(stream)));
  }
}

void RemoteServer::stop() {
  impl_->stopped.store(true);
  if (!impl_->acceptor) return;
  asio::dispatch(impl_->acceptor->get_executor(), [impl = impl_] {
    error_code ignored;
    impl->acceptor->close(ignored);
  });
}

}  // namespace shell_remote::server
