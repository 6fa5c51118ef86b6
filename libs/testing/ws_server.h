// A scripted WebSocket server over TLS on 127.0.0.1: the stand-in for the outside services that
// packages keep push connections to. Each connection it accepts runs the same script after the
// opening handshake, then reads what the client sends until the client leaves.
//
//   orvex_testing::Door door;  // made before the server, so that it outlives it
//   orvex_testing::WsServer server({WsStep::text("hello"), WsStep::wait(door), WsStep::close("bye")});
//   ::setenv("SSL_CERT_FILE", orvex_testing::WsServer::ca_file().c_str(), 1);
//   client.open(server.url("/feed?a=1"));
//   auto seen = server.wait_for_handshake(0);   // seen->target == "/feed?a=1"
//   door.open();                                 // the script goes on: the close frame
//   server.wait_for_end(0);
//
// Its certificate names "localhost" only (not 127.0.0.1) and is signed by the test certificate
// authority of the process (`ca_file`), which a test makes its clients trust through SSL_CERT_FILE.
// With `untrusted` it shows a certificate for the same name from an authority no client trusts.
//
// Every connection has a thread of its own; the server's end cuts the connections, opens every
// door of the script and joins the threads. Waits use a condition variable with a generous
// deadline, never a sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "libs/testing/watched_clock.h"

#include "libs/testing/sockets.h"

namespace orvex_testing {

inline constexpr std::chrono::seconds kWsWait{20};

// One thing the server does on a connection after the opening handshake.
struct WsStep {
  enum class Kind : unsigned char { text, binary, ping, close, drop, wait, burst };
  Kind kind = Kind::text;
  std::string bytes{};               // the message, the ping's payload or the close reason
  std::vector<std::string> texts{};  // the messages of a burst
  Door* door = nullptr;

  // One text message (the bytes as they are, valid UTF-8 or not: the client judges).
  static WsStep text(std::string bytes) { return {.kind = Kind::text, .bytes = std::move(bytes)}; }
  static WsStep binary(std::string bytes) { return {.kind = Kind::binary, .bytes = std::move(bytes)}; }
  // A ping frame with this payload (at most 125 bytes).
  static WsStep ping(std::string payload) { return {.kind = Kind::ping, .bytes = std::move(payload)}; }
  // A close frame (normal closure) with this reason, then the closing handshake and the end of the
  // connection; the script ends here.
  static WsStep close(std::string reason) { return {.kind = Kind::close, .bytes = std::move(reason)}; }
  // The connection reset (RST) with no close frame and no TLS close; the script ends here.
  static WsStep drop() { return {.kind = Kind::drop}; }
  // A stall until the test opens the door, which must outlive the server.
  static WsStep wait(Door& door) { return {.kind = Kind::wait, .door = &door}; }
  // Text messages framed all at once and sent in one write, as a busy service's arrive.
  static WsStep burst(std::vector<std::string> texts) { return {.kind = Kind::burst, .texts = std::move(texts)}; }
};

struct WsOptions {
  // Show a certificate signed by an authority no client trusts.
  bool untrusted = false;
  // Stall every connection before its TLS handshake until this door opens (it must outlive the
  // server).
  Door* before_handshake = nullptr;
};

// One connection as the server saw it.
struct WsSeen {
  // The target (path and query) of its upgrade request; empty until the opening handshake is done,
  // and for ever when it failed.
  std::string target;
  // The payloads of the pongs the client sent.
  std::vector<std::string> pongs;
  // The connection is over: the client left, the handshake failed, or the script ended it.
  bool ended = false;
};

class WsServer {
 public:
  // Listens on 127.0.0.1 on a port the system chooses; throws std::runtime_error when it cannot.
  explicit WsServer(std::vector<WsStep> script, WsOptions options = {});
  // Cuts open connections, opens the script's doors and joins all threads.
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "wss://localhost:<port>" followed by `target`.
  std::string url(std::string_view target) const;

  // Every connection so far, in the order accepted.
  std::vector<WsSeen> connections() const;
  // Connection `index` once what `done` asks of it holds; none after `deadline`.
  std::optional<WsSeen> wait_for(std::size_t index, const std::function<bool(const WsSeen&)>& done,
                                 std::chrono::seconds deadline = kWsWait) const;
  // Connection `index` once its opening handshake is done (or it ended without one).
  std::optional<WsSeen> wait_for_handshake(std::size_t index) const;
  // Connection `index` once it is over.
  std::optional<WsSeen> wait_for_end(std::size_t index) const;

  // The PEM file of the test certificate authority, made once for the whole process.
  static const std::string& ca_file();

 private:
  struct Connection;
  struct Tls;

  void accept_loop();
  void serve(Connection& connection);
  // Changes what is recorded of connection `index`, under the lock.
  void note(std::size_t index, const std::function<void(WsSeen&)>& change);

  std::vector<WsStep> script_;
  WsOptions options_;
  std::unique_ptr<Tls> tls_;
  LoopbackSocket listener_{64};
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::vector<WsSeen> seen_;
  std::vector<std::unique_ptr<Connection>> connections_;
  std::thread acceptor_;
};

}  // namespace orvex_testing
