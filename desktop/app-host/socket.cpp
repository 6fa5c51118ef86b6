// The connection of a socket runs as one task on the engine, its stream on a strand of the
// engine's io_context. It only reads: Beast answers the service's pings (and its close) on its
// own, and nothing else is ever written. A timer on the same strand looks at the socket every
// tick, so that a close by the owner, or a socket nobody reads, ends the connection even while
// nothing arrives: it closes the TCP socket under whatever operation is in progress (the connect
// included), and the task, seeing why, ends without an error.
//
// Neither the URL nor anything from its query goes into a log line or an error text: they name
// the host alone, since the query may carry an access token.
#include "desktop/app-host/socket.h"

#include <atomic>
#include <exception>
#include <string>
#include <utility>

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "desktop/app-host/env.h"
#include "desktop/app-host/oauth.h"
#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/value.h"
#include "libs/platform/log/log.h"
#include "libs/platform/url/url.h"

namespace orvex_app_host::socket {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
namespace websocket = beast::websocket;
namespace code = orvex_wm_types::error::code;
using boost::system::error_code;
using orvex_engine::Task;
using orvex_engine::use_task;
using orvex_json::Object;
using orvex_json::Value;
using orvex_v8::OpError;
using tcp = asio::ip::tcp;

constexpr std::string_view kLogTarget = "orvex_app_host::socket";
constexpr std::string_view kServiceClosed = "the service closed the connection";
// The longest message read whole. Anything past the read budget is only counted, but a service
// that sends one keeps its connection; past this the connection fails ("message too big").
constexpr std::size_t kLongestMessage = kQueueBytes;
// The receive buffer is given back once a message has grown it past this.
constexpr std::size_t kKeptBuffer = 1 << 20;

// The process's sockets: the table is made on first use and never freed, since connections may
// still end while the process exits.
struct Sockets {
  std::mutex mu;
  std::optional<Table> table;
};

Sockets& sockets() {
  static Sockets* const all = new Sockets();
  return *all;
}

// The number of the next socket opened in the process, from 1.
std::atomic<std::uint64_t> next_number{1};

std::shared_ptr<const orvex_clock::Clock> system_clock() {
  static const auto* const clock =
      new std::shared_ptr<const orvex_clock::Clock>(std::make_shared<orvex_clock::SystemClock>());
  return *clock;
}

// The TLS client settings of every connection: the system's root certificates (SSL_CERT_FILE and
// SSL_CERT_DIR say where, as for every OpenSSL client), and the server's certificate always
// verified. Made by the first connection.
ssl::context& tls() {
  static ssl::context* const context = [] {
    auto made = std::make_unique<ssl::context>(ssl::context::tls_client);
    made->set_default_verify_paths();
    made->set_verify_mode(ssl::verify_peer);
    return made.release();
  }();
  return *context;
}

// Where a wss URL leads.
struct Target {
  std::string host;         // as the URL writes it ("[::1]" for an IPv6 address): what texts name
  std::string name;         // the host to resolve and to verify the certificate for
  std::string port;         // 443 unless the URL says otherwise
  std::string host_header;  // the host, and the port when the URL gives one
  std::string resource;     // the path and the query
};

std::expected<Target, std::string> target_of(std::string_view url) {
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (parsed->scheme() != "wss" || !parsed->host() || parsed->host()->empty()) {
    return std::unexpected(std::string("the URL names no host"));
  }
  Target target;
  target.host = *parsed->host();
  target.name = target.host;
  if (target.name.size() > 2 && target.name.front() == '[' && target.name.back() == ']') {
    target.name = target.name.substr(1, target.name.size() - 2);
  }
  target.port = std::to_string(parsed->port_or_known_default().value_or(443));
  target.host_header = target.host;
  if (parsed->port()) target.host_header += ":" + std::to_string(*parsed->port());
  target.resource = parsed->path().empty() ? "/" : parsed->path();
  if (parsed->query()) target.resource += "?" + *parsed->query();
  return target;
}

// Whether the connection must end now: the owner closed the socket, or nobody has read it for
// longer than the idle limit, which closes it so that a later read finds it closed. Under the
// socket's lock.
bool must_end(Socket& socket) {
  if (socket.close_requested) return true;
  if (!socket.idle()) return false;
  socket.close_requested = true;
  return true;
}

// A received message as the text to queue: a text message as it is, a binary one when its bytes
// are UTF-8; nothing for other bytes and for the empty text.
std::optional<std::string> text_of(bool is_text, std::string_view bytes) {
  if (bytes.empty() || (!is_text && !orvex_json::valid_utf8(bytes))) return std::nullopt;
  return std::string(bytes);
}

// One connection: its stream, its resolver and its tick, all on one strand.
class Connection : public std::enable_shared_from_this<Connection> {
  // First: the I/O objects below are made on it.
  asio::strand<asio::io_context::executor_type> strand_;

 public:
  using Stream = websocket::stream<ssl::stream<tcp::socket>>;

  Connection(orvex_engine::Engine& engine, std::shared_ptr<Socket> socket)
      : strand_(asio::make_strand(orvex_engine::io_of(engine))),
        resolver(strand_),
        ws(strand_, tls()),
        socket(std::move(socket)),
        tick_(strand_) {}

  // Looks at the socket every tick from now until `stop`.
  void start_ticks() {
    asio::dispatch(strand_, [self = shared_from_this()] { self->arm(); });
  }

  // Ends every operation in progress and the ticks; nothing is sent. Once is enough; on the
  // strand.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    tick_.cancel();
    resolver.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
  }

  // The same from anywhere.
  void stop_soon() {
    asio::post(strand_, [self = shared_from_this()] { self->stop(); });
  }

  // A ping, pong or close frame came in the middle of a read (on the strand): its payload (a
  // close frame's reason) is a message of its own.
  void control(std::string_view payload) {
    std::optional<std::string> text = text_of(false, payload);
    bool end = false;
    {
      const std::lock_guard lock(socket->mu);
      end = must_end(*socket);
      if (!end && text) socket->arrived(std::move(*text));
    }
    if (end) stop_soon();
  }

  tcp::resolver resolver;
  Stream ws;
  const std::shared_ptr<Socket> socket;

 private:
  void arm() {
    if (stopped_) return;
    tick_.expires_after(kTick);
    tick_.async_wait([weak = weak_from_this()](const error_code& ec) {
      if (ec) return;
      if (const std::shared_ptr<Connection> self = weak.lock()) self->ticked();
    });
  }

  void ticked() {
    bool end = false;
    {
      const std::lock_guard lock(socket->mu);
      end = must_end(*socket);
    }
    if (end) {
      stop();
    } else {
      arm();
    }
  }

  asio::steady_timer tick_;
  bool stopped_ = false;  // on the strand
};

// Connects, verifying the server for the URL's host: nothing, or the client's error text.
Task<std::optional<std::string>> connect(std::shared_ptr<Connection> conn, Target target) {
  auto [resolve_error, endpoints] =
      co_await conn->resolver.async_resolve(target.name, target.port, use_task(conn->resolver));
  if (resolve_error) co_return resolve_error.message();
  auto [connect_error, endpoint] =
      co_await asio::async_connect(beast::get_lowest_layer(conn->ws), endpoints, use_task(conn->ws));
  if (connect_error) co_return connect_error.message();

  ssl::stream<tcp::socket>& tls_stream = conn->ws.next_layer();
  error_code not_address;
  (void)asio::ip::make_address(target.name, not_address);
  // Server name indication is for host names only.
  if (not_address && SSL_set_tlsext_host_name(tls_stream.native_handle(), target.name.c_str()) != 1) {
    co_return std::string("the server name cannot be set");
  }
  tls_stream.set_verify_callback(ssl::host_name_verification(target.name));
  auto [tls_error] = co_await tls_stream.async_handshake(ssl::stream_base::client, use_task(conn->ws));
  if (tls_error) co_return tls_error.message();

  auto [ws_error] = co_await conn->ws.async_handshake(target.host_header, target.resource, use_task(conn->ws));
  if (ws_error) co_return ws_error.message();
  co_return std::nullopt;
}

// Sets why the socket ended, unless its end was asked for (then it ended quietly).
void ended(Socket& socket, std::string why) {
  const std::lock_guard lock(socket.mu);
  socket.connected = false;
  if (!must_end(socket)) socket.error = std::move(why);
}

Task<void> connect_and_receive(std::string url, std::shared_ptr<Socket> socket) {
  std::expected<Target, std::string> target = target_of(url);
  if (!target) {
    ended(*socket, "could not connect: " + target.error());
    co_return;
  }
  const std::string host = target->host;
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) throw std::logic_error("a socket's connection runs on the engine");
  auto conn = std::make_shared<Connection>(*engine, socket);
  conn->start_ticks();

  std::optional<std::string> failed = co_await connect(conn, std::move(*target));
  if (failed) {
    ORVEX_LOG_DEBUG(kLogTarget, "package socket to {}: could not connect: {}", host, *failed);
    ended(*socket, "could not connect: " + host + ": " + *failed);
    conn->stop_soon();
    co_return;
  }
  {
    const std::lock_guard lock(socket->mu);
    socket->connected = true;
  }
  ORVEX_LOG_DEBUG(kLogTarget, "package socket to {}: connected", host);

  conn->ws.read_message_max(kLongestMessage);
  Connection* const self = conn.get();  // the callback lives in the stream the connection owns
  conn->ws.control_callback([self](websocket::frame_type, beast::string_view payload) {
    self->control(std::string_view(payload.data(), payload.size()));
  });

  beast::flat_buffer buffer;
  for (;;) {
    auto [read_error, bytes] = co_await conn->ws.async_read(buffer, use_task(conn->ws));
    std::optional<std::string> text;
    if (!read_error) {
      const auto data = buffer.cdata();
      text = text_of(conn->ws.got_text(), std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    buffer.consume(buffer.size());
    if (buffer.capacity() > kKeptBuffer) buffer.shrink_to_fit();

    const std::lock_guard lock(socket->mu);
    if (must_end(*socket)) {
      socket->connected = false;
      break;
    }
    if (text) socket->arrived(std::move(*text));
    if (read_error) {
      socket->connected = false;
      socket->error = read_error == websocket::error::closed
                          ? std::string(kServiceClosed)
                          : "connection lost: " + host + ": " + read_error.message();
      ORVEX_LOG_DEBUG(kLogTarget, "package socket to {}: {}", host, *socket->error);
      break;
    }
  }
  conn->stop_soon();
}

orvex_v8::OpError plain(std::string message) { return OpError::error(std::move(message)); }

}  // namespace

std::size_t json_size(std::string_view text) {
  std::size_t size = 2 + text.size();
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    switch (byte) {
      case '"':
      case '\\':
      case '\b':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
        size += 1;
        break;
      default:
        size += 5;
    }
  }
  return size;
}

Socket::Socket(std::string owner, std::shared_ptr<const orvex_clock::Clock> clock)
    : owner(std::move(owner)), clock(std::move(clock)), last_read(this->clock->steady_now()) {}

void Socket::arrived(std::string text) {
  if (json_size(text) + 2 > kReadBudget) {
    ++oversized;
    return;
  }
  queued_bytes += text.size();
  queue.push_back(std::move(text));
  while (queue.size() > kQueueTexts || queued_bytes > kQueueBytes) {
    queued_bytes -= queue.front().size();
    queue.pop_front();
    ++dropped;
  }
}

Socket::Taken Socket::read(std::size_t budget) {
  Taken taken;
  std::size_t total = 2;
  while (!queue.empty()) {
    const std::size_t after = total + json_size(queue.front()) + (taken.messages.empty() ? 0 : 1);
    if (after > budget) break;
    total = after;
    queued_bytes -= queue.front().size();
    taken.messages.push_back(std::move(queue.front()));
    queue.pop_front();
  }
  taken.more = !queue.empty();
  taken.dropped = std::exchange(dropped, 0);
  taken.oversized = std::exchange(oversized, 0);
  return taken;
}

bool Socket::idle() const { return last_read && clock->steady_now() - *last_read > kIdleLimit; }

void with_sockets(const std::function<void(Table&)>& f) {
  Sockets& all = sockets();
  const std::lock_guard lock(all.mu);
  if (!all.table) all.table.emplace();
  f(*all.table);
}

std::expected<std::shared_ptr<Socket>, std::string> owned(std::string_view owner, std::string_view id) {
  std::shared_ptr<Socket> found;
  with_sockets([&](Table& table) {
    if (const auto it = table.find(std::string(id)); it != table.end()) found = it->second;
  });
  // The owner never changes, so it is compared without the socket's lock.
  if (found != nullptr && found->owner == owner) return found;
  return std::unexpected("socket " + orvex_json::quoted(id) + " is not one this app opened");
}

bool held_by(std::string_view owner) {
  bool held = false;
  with_sockets([&](Table& table) {
    for (const auto& [id, socket] : table) {
      if (socket->owner == owner) {
        held = true;
        return;
      }
    }
  });
  return held;
}

std::expected<std::string, ApiError> with_token(std::string_view url, std::string_view param, std::string_view token) {
  std::expected<orvex_url::Url, std::string> parsed = orvex_url::parse(url);
  if (!parsed) return std::unexpected(ApiError(code::invalid_args, "socket url: " + parsed.error()));
  const std::string& href = parsed->href();
  const std::optional<std::string>& fragment = parsed->fragment();
  std::string out = href.substr(0, href.size() - (fragment ? fragment->size() + 1 : 0));
  if (!parsed->query()) {
    out += '?';
  } else if (!parsed->query()->empty()) {
    out += '&';
  }
  out += orvex_url::form_encode(param);
  out += '=';
  out += orvex_url::form_encode(token);
  if (fragment) out += "#" + *fragment;
  return out;
}

Task<void> run(std::string url, std::shared_ptr<Socket> socket) {
  try {
    co_await connect_and_receive(std::move(url), socket);
  } catch (const std::exception& error) {
    const std::lock_guard lock(socket->mu);
    socket->connected = false;
    socket->error = "socket failed: " + std::string(error.what());
  } catch (...) {
    const std::lock_guard lock(socket->mu);
    socket->connected = false;
    socket->error = "the socket task stopped";
  }
}

Task<std::expected<std::string, OpError>> op_app_socket_open(std::shared_ptr<AppCtx> ctx, std::string url,
                                                             std::string options,
                                                             std::shared_ptr<const orvex_clock::Clock> clock) {
  const orvex_wm_types::manifest::AppManifest& manifest = ctx->manifest;
  if (!url.starts_with("wss://")) co_return std::unexpected(env::denied("socket: only wss:// is allowed"));
  if (!manifest.http_allowed("https://" + url.substr(6))) {
    co_return std::unexpected(env::denied("socket denied: " + url + " is not in the manifest's http allowlist"));
  }

  std::string target = url;
  // Options that are not JSON are no options.
  const Value opts = orvex_json::read(options).value_or(Value());
  if (const std::string* auth = opts.string_at("auth")) {
    const std::string name = *auth;
    if (!manifest.secret_allowed(name)) {
      co_return std::unexpected(env::denied("socket auth denied: " + orvex_json::quoted(name) +
                                            " is not a declared, approved credential"));
    }
    const orvex_wm_types::manifest::OAuthProvider* provider = manifest.oauth_provider(name);
    if (provider == nullptr) co_return std::unexpected(plain("socket auth: no oauth provider " + orvex_json::quoted(name)));
    std::shared_ptr<env::AppHostEnv> host = ctx->env;
    std::string package_id = manifest.id;
    std::string credential = name;
    orvex_wm_types::manifest::OAuthProvider declared = *provider;
    env::Result<std::string> token =
        co_await oauth::access_token(std::move(host), std::move(package_id), std::move(credential), std::move(declared));
    if (!token) co_return std::unexpected(env::coded(token.error()));
    const std::string* param = opts.string_at("tokenParam");
    std::expected<std::string, ApiError> carrying =
        with_token(target, param != nullptr ? std::string_view(*param) : std::string_view("access_token"), *token);
    if (!carrying) co_return std::unexpected(env::coded(carrying.error()));
    target = std::move(*carrying);
  }

  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    co_return std::unexpected(env::coded(ApiError(code::internal, "no engine runs socket connections")));
  }
  std::string id = "s" + std::to_string(next_number.fetch_add(1));
  auto socket = std::make_shared<Socket>(manifest.id, clock != nullptr ? std::move(clock) : system_clock());
  with_sockets([&](Table& table) { table.emplace(id, socket); });
  // Detached: the connection lives on its own, and the open does not wait for it.
  orvex_engine::spawn(*engine, run(std::move(target), std::move(socket)));
  co_return id;
}

std::expected<std::string, OpError> op_app_socket_read(const AppCtx& ctx, std::string_view id) {
  std::expected<std::shared_ptr<Socket>, std::string> found = owned(ctx.manifest.id, id);
  if (!found) return std::unexpected(plain(std::move(found.error())));
  Socket& socket = **found;
  Socket::Taken taken;
  bool alive = false;
  std::optional<std::string> error;
  {
    const std::lock_guard lock(socket.mu);
    socket.last_read = socket.clock->steady_now();
    taken = socket.read(kReadBudget);
    // A socket still connecting is alive; one that ended is not, quietly or not.
    alive = socket.connected || (!socket.error && !socket.close_requested);
    error = socket.error;
  }
  // The read that finds the socket ended and drained is its last.
  if (!alive && !taken.more) with_sockets([&](Table& table) { table.erase(std::string(id)); });

  orvex_json::Array messages;
  messages.reserve(taken.messages.size());
  for (std::string& message : taken.messages) messages.emplace_back(std::move(message));
  Object answer;
  answer.reserve(6);
  answer.push_back("messages", Value(std::move(messages)));
  answer.push_back("open", Value(alive || taken.more));
  answer.push_back("more", Value(taken.more));
  answer.push_back("error", error ? Value(std::move(*error)) : Value());
  answer.push_back("dropped", Value(taken.dropped));
  answer.push_back("oversized", Value(taken.oversized));
  return env::answer("app.socket.read", Value(std::move(answer)));
}

void op_app_socket_close(const AppCtx& ctx, std::string_view id) {
  std::expected<std::shared_ptr<Socket>, std::string> found = owned(ctx.manifest.id, id);
  if (!found) return;
  {
    const std::lock_guard lock((*found)->mu);
    (*found)->close_requested = true;
  }
  with_sockets([&](Table& table) { table.erase(std::string(id)); });
}

void add_to(app_ext::Bodies& bodies, std::shared_ptr<const orvex_clock::Clock> clock) {
  if (clock == nullptr) clock = system_clock();
  bodies.async("op_app_socket_open",
               [clock](app_ext::Call& call) -> std::expected<Task<orvex_v8::OpResult>, OpError> {
                 return [](std::shared_ptr<AppCtx> ctx, std::string url, std::string options,
                           std::shared_ptr<const orvex_clock::Clock> clock) -> Task<orvex_v8::OpResult> {
                   std::expected<std::string, OpError> opened =
                       co_await op_app_socket_open(std::move(ctx), std::move(url), std::move(options), std::move(clock));
                   if (!opened) co_return std::unexpected(std::move(opened.error()));
                   co_return orvex_v8::Value(std::move(*opened));
                 }(call.state.get<AppCtx>(), call.args.take_text(0), call.args.take_text(1), clock);
               });
  bodies.sync("op_app_socket_read", [](app_ext::Call& call) -> orvex_v8::OpResult {
    std::expected<std::string, OpError> answered = op_app_socket_read(*call.state.get<AppCtx>(), call.args.text(0));
    if (!answered) return std::unexpected(std::move(answered.error()));
    return orvex_v8::Value(std::move(*answered));
  });
  bodies.sync("op_app_socket_close", [](app_ext::Call& call) -> orvex_v8::OpResult {
    op_app_socket_close(*call.state.get<AppCtx>(), call.args.text(0));
    return orvex_v8::Value(nullptr);
  });
}

}  // namespace orvex_app_host::socket
