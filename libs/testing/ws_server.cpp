#include "libs/testing/ws_server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "libs/testing/files.h"
#include "libs/testing/test_pki.h"

namespace orvex_testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

using pki::Cert;
using pki::Key;
using pki::new_cert;
using pki::new_key;
using pki::pem_of;

// The test authority and a server certificate it signed, and a stranger authority (trusted by
// nobody) with a server certificate of its own; made once for the process.
struct Pki {
  Key ca_key = new_key();
  Cert ca = new_cert(ca_key.get(), "Orvex Test Authority", nullptr, nullptr, 1);
  Key server_key = new_key();
  Cert server = new_cert(server_key.get(), "localhost", ca.get(), ca_key.get(), 2);
  Key stranger_key = new_key();
  Cert stranger = new_cert(stranger_key.get(), "Orvex Stranger Authority", nullptr, nullptr, 3);
  Cert stranger_server = new_cert(server_key.get(), "localhost", stranger.get(), stranger_key.get(), 4);
  TempDir dir{"orvex-ws-ca"};
  std::string ca_file = (dir.path() / "ca.pem").string();

  Pki() {
    std::ofstream out(ca_file, std::ios::binary | std::ios::trunc);
    out << pem_of(ca.get());
    if (!out.flush()) throw std::runtime_error("ws server: could not write the test authority's file");
  }
};

const Pki& the_pki() {
  static const Pki made;
  return made;
}

// The messages framed as a server sends them: final text frames, unmasked.
std::string text_frames(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& text : texts) {
    const std::size_t size = text.size();
    out.push_back(static_cast<char>(0x81));
    if (size < 126) {
      out.push_back(static_cast<char>(size));
    } else if (size < 65536) {
      out.push_back(static_cast<char>(126));
      out.push_back(static_cast<char>(size >> 8));
      out.push_back(static_cast<char>(size & 0xFF));
    } else {
      out.push_back(static_cast<char>(127));
      for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    out += text;
  }
  return out;
}

}  // namespace

struct WsServer::Tls {
  ssl::context context{ssl::context::tls_server};
};

// One accepted connection: its thread, and a second descriptor of its socket through which the
// server's end wakes the thread; it is closed (under `mu`) only by the thread's end, so it never
// names another file meanwhile.
struct WsServer::Connection {
  std::size_t index = 0;
  int fd = -1;  // the thread's
  std::mutex mu;
  int wake_fd = -1;  // under mu; -1 once closed
  std::thread thread;

  void close_wake() {
    const std::lock_guard lock(mu);
    if (wake_fd >= 0) ::close(wake_fd);
    wake_fd = -1;
  }
};

WsServer::WsServer(std::vector<WsStep> script, WsOptions options)
    : script_(std::move(script)), options_(options), tls_(std::make_unique<Tls>()) {
  const Pki& made = the_pki();
  SSL_CTX* context = tls_->context.native_handle();
  X509* cert = options_.untrusted ? made.stranger_server.get() : made.server.get();
  if (SSL_CTX_use_certificate(context, cert) != 1 || SSL_CTX_use_PrivateKey(context, made.server_key.get()) != 1) {
    throw std::runtime_error("ws server: the certificate does not load");
  }

  acceptor_ = std::thread([this] { accept_loop(); });
}

WsServer::~WsServer() {
  {
    const std::lock_guard lock(mu_);
    stopping_ = true;
    for (const auto& c : connections_) {
      const std::lock_guard hold(c->mu);
      if (c->wake_fd >= 0) ::shutdown(c->wake_fd, SHUT_RDWR);
    }
  }
  for (const WsStep& step : script_) {
    if (step.door != nullptr) step.door->open();
  }
  if (options_.before_handshake != nullptr) options_.before_handshake->open();
  ::shutdown(listener_.fd(), SHUT_RDWR);
  acceptor_.join();
  // The acceptor has stopped, so the list no longer grows.
  for (const auto& c : connections_) {
    c->thread.join();
    c->close_wake();
  }
}

std::string WsServer::url(std::string_view target) const {
  std::string out = "wss://localhost:" + std::to_string(listener_.port());
  out.append(target);
  return out;
}

const std::string& WsServer::ca_file() { return the_pki().ca_file; }

std::vector<WsSeen> WsServer::connections() const {
  const std::lock_guard lock(mu_);
  return seen_;
}

std::optional<WsSeen> WsServer::wait_for(std::size_t index, const std::function<bool(const WsSeen&)>& done,
                                         std::chrono::seconds deadline) const {
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, deadline, [&] { return seen_.size() > index && done(seen_[index]); })) {
    return std::nullopt;
  }
  return seen_[index];
}

std::optional<WsSeen> WsServer::wait_for_handshake(std::size_t index) const {
  return wait_for(index, [](const WsSeen& seen) { return !seen.target.empty() || seen.ended; });
}

std::optional<WsSeen> WsServer::wait_for_end(std::size_t index) const {
  return wait_for(index, [](const WsSeen& seen) { return seen.ended; });
}

void WsServer::note(std::size_t index, const std::function<void(WsSeen&)>& change) {
  {
    const std::lock_guard lock(mu_);
    change(seen_[index]);
  }
  changed_.notify_all();
}

void WsServer::accept_loop() {
  for (;;) {
    const int fd = listener_.accept();
    if (fd < 0) return;
    {
      const std::lock_guard lock(mu_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      auto connection = std::make_unique<Connection>();
      connection->index = connections_.size();
      connection->fd = fd;
      connection->wake_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      seen_.emplace_back();
      Connection& c = *connection;
      connections_.push_back(std::move(connection));
      c.thread = std::thread([this, &c] { serve(c); });
    }
    changed_.notify_all();
  }
}

void WsServer::serve(Connection& c) {
  asio::io_context io;
  tcp::socket raw(io);
  error_code ec;
  raw.assign(tcp::v4(), c.fd, ec);
  websocket::stream<ssl::stream<tcp::socket>> ws(std::move(raw), tls_->context);
  const std::size_t index = c.index;
  auto finish = [&] {
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    c.close_wake();
    note(index, [](WsSeen& seen) { seen.ended = true; });
  };

  if (options_.before_handshake != nullptr) options_.before_handshake->pass();
  ws.next_layer().handshake(ssl::stream_base::server, ec);
  beast::flat_buffer buffer;
  beast::http::request<beast::http::string_body> request;
  if (!ec) beast::http::read(ws.next_layer(), buffer, request, ec);
  if (!ec) ws.accept(request, ec);
  if (ec) {
    finish();
    return;
  }
  note(index, [&](WsSeen& seen) { seen.target = std::string(request.target()); });
  ws.control_callback([this, index](websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) return;
    note(index, [&](WsSeen& seen) { seen.pongs.emplace_back(payload.data(), payload.size()); });
  });

  bool over = false;
  for (const WsStep& step : script_) {
    switch (step.kind) {
      case WsStep::Kind::text:
      case WsStep::Kind::binary:
        ws.binary(step.kind == WsStep::Kind::binary);
        ws.write(asio::buffer(step.bytes), ec);
        break;
      case WsStep::Kind::ping: {
        websocket::ping_data payload;
        payload.assign(step.bytes.data(), step.bytes.size());
        ws.ping(payload, ec);
        break;
      }
      case WsStep::Kind::close:
        ws.close(websocket::close_reason(websocket::close_code::normal, step.bytes), ec);
        over = true;
        break;
      case WsStep::Kind::drop: {
        // Both descriptors closed with a zero linger time: a reset, nothing more.
        error_code ignored;
        beast::get_lowest_layer(ws).set_option(asio::socket_base::linger(true, 0), ignored);
        beast::get_lowest_layer(ws).close(ignored);
        over = true;
        break;
      }
      case WsStep::Kind::wait:
        step.door->pass();
        break;
      case WsStep::Kind::burst:
        asio::write(ws.next_layer(), asio::buffer(text_frames(step.texts)), ec);
        break;
    }
    if (ec || over) break;
  }
  // What the client sends (its pongs) is read until it leaves.
  while (!ec && !over) {
    ws.read(buffer, ec);
    buffer.consume(buffer.size());
  }
  finish();
}

}  // namespace orvex_testing
