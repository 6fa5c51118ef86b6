// The two ways the command port serves one accepted connection, and what all connections of a
// listener share. Used by server.cpp and the tests; Asio stays out of it.
#pragma once

#include <cstddef>
#include <expected>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "desktop/host/host.h"
#include "desktop/shell/server/http.h"
#include "desktop/shell/server/server.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/semaphore.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_desktop::ws {

// The bus events going out to the WebSocket connections of a listener: one subscription to the
// event bus, held while any of them is open (websocket.cpp).
class EventFanout;

// One connection being served, with its stream, as the listener's registry holds it (server.cpp).
struct Seat;

// What every connection of one listener shares: the command token, the host and the limits, the
// registry of the connections being served, and the bus events going out to the WebSocket
// clients.
//
// The registry keeps the connections in the order they were accepted. Each is reclaimable from
// its accept until it holds a request (its head complete, with the command token) or an open
// WebSocket channel, and busy from then until it ends. Without a request in flight a connection
// costs its client nothing to hold, so at the cap the oldest reclaimable one is closed to make
// room for the new one (as nginx reuses idle connections), once it has had its grace: a client
// that has connected but not yet written is not closed for a newcomer that may be no more than
// a reconnection of a crowd. Within their grace newcomers are seated beyond the cap, up to its
// room; only a cap of busy ones refuses one. A busy connection is never closed for a
// reclaimable one. The connections' tasks run on any worker and the accept loop on the
// acceptor's strand: the registry is under a mutex of its own, and a connection is closed
// through its stream's strand.
struct Serving {
  Serving(orvex_engine::Engine& e, std::string t, Env v);

  // The connections' fan-out of bus events, made with the first WebSocket.
  std::shared_ptr<EventFanout> fanout() const;

  // Seats a connection just accepted, taking its stream, as reclaimable. At the cap the oldest
  // reclaimable connection past its grace is closed first and gives up its place at once; with
  // none past it the new one is seated beyond the cap, and once that room is full too the oldest
  // reclaimable one is closed all the same. None when every connection is busy (the stream is
  // then left with the caller). Called by the accept loop only.
  std::shared_ptr<Seat> admit(http::TcpStream& stream) const;
  // Marks the connection busy, so that it is no longer closed to make room. False when it already
  // was: it then ends without touching its stream again (its reads end at once).
  bool hold(Seat& seat) const;
  // Marks a reclaimable connection as one whose large body waits for its turn: no longer closed
  // to make room, and counted apart from the busy ones, up to `Limits::large_waiting`; `hold`
  // makes it busy once its turn has come. False when that many wait already (it stays as it was).
  bool wait_turn(Seat& seat) const;
  // Whether the connection was closed to make room for another.
  bool evicted(const Seat& seat) const;
  // Gives up the connection's place, when it ends (a closed one gave it up already).
  void release(Seat& seat) const;

  orvex_engine::Engine& engine;
  const std::string token;
  const Env env;
  const std::shared_ptr<const orvex_clock::Clock> clock;
  // Request bodies too large to read on a worker are read on the blocking pool, this many at once
  // (`http::answer_request`).
  mutable orvex_engine::Semaphore large_bodies;

 private:
  mutable std::mutex fanout_mu_;
  mutable std::shared_ptr<EventFanout> fanout_;

  mutable std::mutex seats_mu_;
  mutable std::list<std::shared_ptr<Seat>> reclaimable_;  // oldest first
  mutable std::size_t busy_ = 0;
  mutable std::size_t waiting_ = 0;  // connections whose large bodies wait for their turn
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

// A WebSocket connection whose first bytes (`first`, already read from the stream) asked for an
// upgrade: the handshake, then the event-and-command channel or the audio channel, until either
// side ends it. The connection is held (`Serving::hold`) once the upgrade request carries the
// command token.
orvex_engine::Task<void> handle_websocket(http::TcpStream& stream, const Serving& serving, Seat& seat,
                                          std::string first);

}  // namespace orvex_desktop::ws

namespace orvex_desktop::http {

// One HTTP request: its head read and authenticated (a refusal is answered at once, lingering,
// before any of the body is read), the connection held, the body read and checked, routed,
// answered, closed. `first`: the request's first bytes, already read from the stream. The error
// text when writing the answer failed; nothing is answered on a connection closed to make room for
// another.
orvex_engine::Task<std::expected<void, std::string>> serve(TcpStream& stream, const ws::Serving& serving,
                                                           ws::Seat& seat, std::string first);

// What a request's token opens: everything (the command token), or only the hook path and the
// MCP routes of the one package whose live hook token it is.
struct Authority {
  // The package of the hook token; none for the command token.
  std::optional<std::string> package;
  friend bool operator==(const Authority&, const Authority&) = default;
};

// The refusal of a head without the command token: 401, logged with the reason. None when the
// head carries the token.
std::optional<Answer> check_token(const Head& head, std::string_view token);

// Who the head's token speaks for. On a hook path or an MCP route, a live hook token of the
// package the path names (the host's hook-token registry, compared in constant time) opens it for
// that package only; any other token must be the command token, else the refusal of
// `check_token`.
std::expected<Authority, Answer> authorise(const Head& head, std::string_view token, orvex_host::host::Host& host);

// Bodies of at most this many bytes are read as JSON on the worker that serves the request; a
// larger one is read on the blocking pool, holding a permit of the listener's `large_bodies`, so
// that a crowd of large bodies waits for its turn instead of holding every worker while the
// requests beside it wait. An HTTP body declared larger takes its permit before it is read off the
// socket, so that no more large bodies than there are permits are held as text at once. One at a
// time: reading one body of millions of values needs some hundreds of MiB at its height, and two
// side by side add up.
// (`kInlineBodyBytes`, the bound of a small body, is the reader's: http.h.)
inline constexpr std::size_t kLargeBodiesAtOnce = 1;

// What `read` (a function of the text) answers for `text`: at once on this thread when the text
// is at most `kInlineBodyBytes`, else on the blocking pool under a permit of `large_bodies`, the
// one `held` when given. The HTTP bodies and the WebSocket commands of the port are read so.
template <class Read>
auto read_body(std::string text, orvex_engine::Semaphore& large_bodies, Read read,
               std::optional<orvex_engine::Semaphore::Permit> held = std::nullopt)
    -> orvex_engine::Task<std::invoke_result_t<Read&, std::string_view>> {
  if (text.size() <= kInlineBodyBytes) co_return read(std::string_view(text));
  if (!held) held.emplace(co_await large_bodies.acquire());
  co_return co_await orvex_engine::blocking(
      [text = std::move(text), read = std::move(read)]() mutable { return read(std::string_view(text)); });
}

// A permit of `large_bodies` for a request whose head declares a body larger than
// `kInlineBodyBytes`, into `held`, once one is free; nothing for a smaller one. The gate the
// server reads HTTP bodies through.
orvex_engine::Task<void> large_body_permit(const Head& head, orvex_engine::Semaphore& large_bodies,
                                           std::optional<orvex_engine::Semaphore::Permit>& held);

// The answer to a complete request whose head was authorised: 405 for a method other than POST,
// 400 for a body that is not JSON, else what `route` answers. A large body is read on the
// blocking pool under a permit of `large_bodies` (`held`, when its read took one already), and
// let go of there once answered.
orvex_engine::Task<Answer> answer_request(Request request, orvex_host::host::Host& host,
                                          orvex_engine::Semaphore& large_bodies, Authority authority = {},
                                          std::optional<orvex_engine::Semaphore::Permit> held = std::nullopt);

// The routing step after the checks. With the command token: "/command" runs the command as an
// external caller, an MCP path goes to the MCP server (404 on a host that keeps none), a hook path
// fires the hook of the package it names, anything else 404. With a package's hook token: only that
// package's hook path (and its MCP routes); any other path is 401 {"error": "invalid token"},
// without a log line.
orvex_engine::Task<Answer> route(const Head& head, orvex_json::Value body, orvex_host::host::Host& host,
                                 Authority authority = {});

}  // namespace orvex_desktop::http
