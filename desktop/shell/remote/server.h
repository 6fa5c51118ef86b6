// The remote-control WebSocket server: one listener on an address of this machine, a task per
// connection, each answering its requests strictly one at a time in arrival order.
//
//   RemoteServer server("127.0.0.1", 9223, handler);
//   server.with_token(token);
//   auto port = server.bind(engine);          // the configured port or one of the 99 after it
//   orvex_engine::spawn(engine, server.run()); // until an accept fails (or `stop`)
//
// A connection is admitted in its handshake only with the token in its query (`admits`); a refusal
// is answered 401 "invalid token". Text messages are requests; binary, ping, pong and close frames
// get no reply (Beast answers pings). A text message may be at most 1 MiB, at most 16 connections
// are served at once (one more is answered 503), and each has at most one reply in flight.
// Failures go to standard error only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/shell/remote/protocol.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace shell_remote::server {

// What answers the requests: one instance shared by every connection.
class RemoteCommandHandler {
 public:
  virtual ~RemoteCommandHandler() = default;
  // Always one response: every failure is an error response.
  virtual orvex_engine::Task<protocol::RemoteResponse> handle(protocol::RemoteRequest request) = 0;
};

struct RemoteServerError {
  enum class Kind : std::uint8_t { io, websocket, json };
  Kind kind = Kind::io;
  std::string text;
  // "remote server io error: …", "remote server websocket error: …", "remote server json error: …".
  std::string to_string() const;
};

// Whether a handshake whose request target has the query `query` (the text after "?", none
// without one) is admitted: always without a token; else when one "&"-separated piece is "token="
// followed by exactly the token, compared over its whole length in constant time. No decoding.
bool admits(const std::optional<std::string>& token, std::optional<std::string_view> query);

struct Limits {
  std::size_t max_message_bytes = 1 << 20;
  std::size_t max_connections = 16;
};

class RemoteServer {
 public:
  // `host` is an IP address literal (version 4 or 6).
  RemoteServer(std::string host, std::uint16_t port, std::shared_ptr<RemoteCommandHandler> handler,
               Limits limits = {});
  ~RemoteServer();
  RemoteServer(RemoteServer&&) noexcept;
  RemoteServer& operator=(RemoteServer&&) noexcept;

  // Replaces any earlier token.
  RemoteServer& with_token(std::string token);
  // Binds the address: the configured port, else the next of the 99 after it (never past 65535)
  // that binds; port 0 lets the system choose. The port bound, or the error of the configured
  // port's bind when none bound. Once.
  std::expected<std::uint16_t, RemoteServerError> bind(orvex_engine::Engine& engine);
  // The port bound; 0 before.
  std::uint16_t port() const;
  // Accepts connections until an accept fails (its error) or `stop` (none). After `bind`.
  orvex_engine::Task<std::optional<RemoteServerError>> run();
  // Stops accepting; connections being served go on. Any thread.
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace shell_remote::server
