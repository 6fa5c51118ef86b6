// The local command port: one TCP listener on 127.0.0.1 for local clients (command-line tools,
// scripts, agent programs), serving plain HTTP/1.1 requests and WebSocket connections.
//
// `run` is the whole server as the program starts it: it binds (walking on from the configured
// port), records and publishes the endpoint, then accepts connections for the life of the process,
// one engine task per connection. Each connection is classified by its first bytes: a WebSocket
// upgrade becomes an event-and-command channel (or the audio channel), anything else is one HTTP
// request read, authenticated, routed, answered and closed.
//
// `bind` and `accept_connections` are the two halves of `run`, for tests and benchmarks that want
// a server on a port of their own and stop it again (`Listener::stop`); the program never stops it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "desktop/host/host.h"
#include "desktop/shell/server/http.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"

namespace orvex_desktop::ws {

struct Limits {
  // Connections served at once. At the cap a new connection is served in place of the oldest one
  // without a request in flight (nothing sent yet, a head still arriving or refused, a WebSocket
  // upgrade still arriving) that has been open for `connection_grace`, which is closed; only when
  // every connection is busy (a request with the command token being read or answered, an open
  // WebSocket channel) is the new one answered 503 at once and closed.
  std::size_t max_connections = 256;
  // How long a new connection is kept from being closed to make room: a client may well connect
  // a little before it writes (a busy event loop, a browser's preconnect), and a crowd that
  // reconnects as soon as it is closed must not take its place. While the oldest connection
  // without a request in flight is still within its grace, new connections are served beyond the
  // cap, up to `grace_room` more; past that the oldest is closed even within its grace.
  std::chrono::milliseconds connection_grace{1'000};
  std::size_t grace_room = 2'048;
  // Requests with the command token whose large bodies wait, unread, for their turn to be read:
  // they take none of the places above (a crowd of them must not leave small requests nowhere
  // to go), and are bounded on their own. One more is answered 503 at once.
  std::size_t large_waiting = 64;
  // Texts waiting to go out on one WebSocket, and their bytes (a larger text still goes out when
  // no other waits). One more means the client stopped reading: the connection is closed rather
  // than buffering without end.
  std::size_t ws_queue = 4096;
  std::size_t ws_queue_bytes = 67'108'864;
  // How long one text may take to go out on a WebSocket: a client that has not taken it by then
  // stopped reading, and is disconnected.
  std::chrono::milliseconds ws_send_timeout{60'000};
  // The time limits of reading a request. The head's also bounds the wait for a connection's
  // first bytes, a WebSocket's upgrade request and the closing handshake of a refused channel.
  http::ReadLimits read{};
};

// What the server serves with.
struct Env {
  // Commands run through `host->dispatch_as` as an external caller; events come from its bus.
  // Required.
  std::shared_ptr<orvex_host::host::Host> host;
  // Called once after binding with the port bound and the token, before the endpoint is published
  // (the program keeps both on its core). May be empty.
  std::function<void(std::uint16_t port, const std::string& token)> record;
  Limits limits{};
  // Stamps when each connection was accepted, for its grace. None: the system's clock.
  std::shared_ptr<const orvex_clock::Clock> clock{};
  // Texts the page sends on the audio channel that are no route message (its playback timing
  // reports), for the voice playback record. May be empty: they are dropped.
  std::function<void(std::string_view text)> page_report{};
  // Told how many bytes of a WebSocket message have been read when it starts waiting for its
  // turn to be read on (tests). May be empty.
  std::function<void(std::size_t read)> waiting_turn{};
};

class Listener;
std::expected<Listener, std::error_code> bind(orvex_engine::Engine& engine, std::uint16_t port);
orvex_engine::Task<void> accept_connections(Listener& listener, std::string token, Env env);

// A bound listener on 127.0.0.1.
class Listener {
 public:
  Listener(Listener&&) noexcept;
  Listener& operator=(Listener&&) noexcept;
  ~Listener();

  // The port bound.
  std::uint16_t port() const noexcept;
  // Stops accepting: `accept_connections` returns; connections being served go on. Any thread.
  void stop();

 private:
  struct Impl;
  explicit Listener(std::shared_ptr<Impl> impl) noexcept;
  friend std::expected<Listener, std::error_code> bind(orvex_engine::Engine& engine, std::uint16_t port);
  friend orvex_engine::Task<void> accept_connections(Listener& listener, std::string token, Env env);

  std::shared_ptr<Impl> impl_;
};

// The port walk on 127.0.0.1: port 0 lets the system choose; otherwise the configured port and
// those after it up to (not including) min(port + 100, 65535), then a port the system chooses.
// The error of that last bind when it fails too.
std::expected<Listener, std::error_code> bind(orvex_engine::Engine& engine, std::uint16_t port);

// Accepts connections until the listener is stopped, each served by a task of its own on the
// listener's engine. An accept error is written to stderr and accepting goes on.
orvex_engine::Task<void> accept_connections(Listener& listener, std::string token, Env env);

// Binds (`bind`, on the engine running the task), records the port and token, notes the port as
// one of the program's own, marks the "commandApi" start-up milestone, publishes command-api.json
// and writes the ready line; then accepts connections for ever. When no port can be bound it writes
// "[orvex-desktop] failed to bind command API: <error>" to stderr and returns.
orvex_engine::Task<void> run(std::uint16_t port, std::string token, Env env);

}  // namespace orvex_desktop::ws
