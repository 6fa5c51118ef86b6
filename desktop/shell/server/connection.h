// The two ways the command port serves one accepted connection, and what all connections of a
// listener share. Used by server.cpp and the tests; Asio stays out of it.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/shell/server/http.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::ws {

// The bus events going out to the WebSocket connections of a listener: one subscription to the
// event bus, held while any of them is open (websocket.cpp).
class EventFanout;

// What every connection of one listener shares: the command token, the host and the limits, the
// count of connections being served, and the bus events going out to the WebSocket clients.
struct Serving {
  Serving(orvex_engine::Engine& e, std::string t, Env v) : engine(e), token(std::move(t)), env(std::move(v)) {}

  // The connections' fan-out of bus events, made with the first WebSocket.
  std::shared_ptr<EventFanout> fanout() const;

  orvex_engine::Engine& engine;
  const std::string token;
  const Env env;
  std::atomic<std::size_t> active{0};

 private:
  mutable std::mutex fanout_mu_;
  mutable std::shared_ptr<EventFanout> fanout_;
};

// What the upgrade request's query asks for: the token is accepted when some "&"-separated part
// is "token=" followed by exactly the command token; the audio channel when some part is exactly
// "channel=audio".
struct HandshakeCheck {
  bool token_ok = false;
  bool audio = false;
  friend bool operator==(const HandshakeCheck&, const HandshakeCheck&) = default;
};
HandshakeCheck check_handshake(std::string_view query, std::string_view token);

// A WebSocket connection whose first bytes (peeked, not consumed) asked for an upgrade: the
// handshake, then the event-and-command channel or the audio channel, until either side ends it.
orvex_engine::Task<void> handle_websocket(http::TcpStream& stream, const Serving& serving);

}  // namespace orvex_desktop::ws

namespace orvex_desktop::http {

// One HTTP request: read, authenticate, check, route, answer, close. The error text when writing
// the answer failed.
orvex_engine::Task<std::expected<void, std::string>> serve(TcpStream& stream, const ws::Serving& serving);

// The answer to a complete request: 401 without the command token (logged with the reason), 405
// for a method other than POST, 400 for a body that is not JSON, else what `route` answers.
orvex_engine::Task<Answer> answer_request(Request request, const std::string& token, orvex_host::host::Host& host);

// The routing step after the checks, for a request carrying the command token: "/command" runs
// the command as an external caller; MCP and hook paths are answered 503 (not part of this build
// yet); anything else 404.
orvex_engine::Task<Answer> route(const Head& head, orvex_json::Value body, orvex_host::host::Host& host);

}  // namespace orvex_desktop::http
