// Package WebSockets: a package keeps a push connection to an outside service without holding the
// connection, or any credential for it, in its isolate. The host opens the connection for it
// (secure URLs only, to a host the manifest's http allowlist names), receives on the engine, and
// queues every message that arrives; the package drains the queue by polling. Nothing is ever
// sent to the service. When the package names an OAuth credential, the host puts a current access
// token into the URL's query, so the token never reaches package code.
//
// The sockets live in one table for the whole process, keyed by id ("s1", "s2", …, never reused),
// and belong to the package that opened them (its manifest id), not to one isolate: a later
// instance of the package reads on where the last one stopped. A socket ends when its owner
// closes it, when nobody has read it for two minutes, or when the connection ends; its entry
// goes with the owner's close or with the first read that finds it ended and drained.
//
// Locks: the table's, and one per socket. Only `held_by` holds both (the table's, then each
// socket's in turn); nothing takes the table's lock while it holds a socket's.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/app-host/app_ext.h"
#include "desktop/app-host/ctx.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/v8/ops.h"

namespace orvex_app_host::socket {

using orvex_wm_types::error::ApiError;

// The most JSON array text one read answers: 8 MiB less 64 KiB, which leaves room for the rest of
// the answer under the 8 MiB answer bound.
inline constexpr std::size_t kReadBudget = 8'323'072;
// The most texts, and the most bytes of text, a socket keeps unread; the oldest go first.
inline constexpr std::size_t kQueueTexts = 2000;
inline constexpr std::uint64_t kQueueBytes = 67'108'864;
// How often a connection looks at its socket when nothing arrives.
inline constexpr std::chrono::milliseconds kTick{500};
// A connection not read for longer than this stops.
inline constexpr std::chrono::seconds kIdleLimit{120};

// The length of the text's JSON string form (quotes and escapes included), without making it.
std::size_t json_size(std::string_view text);

// One open socket, shared by the table, its connection and the ops. Everything but `owner` and the
// clock is under `mu`.
struct Socket {
  // Made now, for the package `owner`: empty, not connected, read last at the time of making.
  Socket(std::string owner, std::shared_ptr<const orvex_clock::Clock> clock);

  // The manifest id of the package that opened it; never changes.
  const std::string owner;
  // What `last_read` and the idle limit are measured with.
  const std::shared_ptr<const orvex_clock::Clock> clock;

  std::mutex mu;
  // The texts received and not read yet, oldest first, and the sum of their byte lengths.
  std::deque<std::string> queue;
  std::uint64_t queued_bytes = 0;
  // Why the connection ended; none while it connects or runs, and when it stopped unread.
  std::optional<std::string> error;
  std::optional<orvex_clock::SteadyTime> last_read;
  // Since the last read: texts dropped from the front to keep the queue within its bounds, and
  // texts refused because no read could hold them.
  std::uint64_t dropped = 0;
  std::uint64_t oversized = 0;
  bool connected = false;
  bool close_requested = false;

  // What one read takes from the queue.
  struct Taken {
    std::vector<std::string> messages;
    bool more = false;  // texts remain
    std::uint64_t dropped = 0;
    std::uint64_t oversized = 0;
  };

  // Queues a received text (under `mu`): one whose one-element JSON array would pass the read
  // budget is counted in `oversized` instead; then the oldest texts go while the queue is over
  // either bound, each counted in `dropped`.
  void arrived(std::string text);
  // Takes from the front the texts whose JSON array stays within `budget` bytes (at least one
  // when there is one, since every queued text fits alone), with the counters, which start again
  // from 0 (under `mu`).
  Taken read(std::size_t budget);
  // Whether more than the idle limit has passed since the last read (under `mu`).
  bool idle() const;
};

using Table = std::unordered_map<std::string, std::shared_ptr<Socket>>;

// Runs `f` on the process's table of sockets, under its lock; the table is made on first use.
void with_sockets(const std::function<void(Table&)>& f);
// The socket `id` when the package `owner` opened it; otherwise the text of the plain error a read
// of it fails with.
std::expected<std::shared_ptr<Socket>, std::string> owned(std::string_view owner, std::string_view id);
// Whether the table holds a socket of the package `owner`: such a package is not stopped for being
// idle.
bool held_by(std::string_view owner);

// The URL with the pair `param`=`token` appended to its query (form-encoded, after any pairs there
// already); "invalid_args" "socket url: " and the parser's message when the URL does not parse.
std::expected<std::string, ApiError> with_token(std::string_view url, std::string_view param, std::string_view token);

// The connection of `socket` to `url` (a wss URL), run on the engine until the service ends it,
// the owner closes the socket or nobody reads it for too long; how it ended is left in the socket.
orvex_engine::Task<void> run(std::string url, std::shared_ptr<Socket> socket);

// The ops' bodies. Open answers the new socket's id, read the JSON text of
// {"messages", "open", "more", "error", "dropped", "oversized"}; their errors are coded, but for
// a credential without a provider and a socket that is not the caller's, which are plain.
// Sockets opened here measure idleness with `clock`.
orvex_engine::Task<std::expected<std::string, orvex_v8::OpError>> op_app_socket_open(
    std::shared_ptr<AppCtx> ctx, std::string url, std::string options, std::shared_ptr<const orvex_clock::Clock> clock);
std::expected<std::string, orvex_v8::OpError> op_app_socket_read(const AppCtx& ctx, std::string_view id);
// Closes the caller's socket `id`; an unknown id, or another package's, is left alone.
void op_app_socket_close(const AppCtx& ctx, std::string_view id);

// Gives `op_app_socket_open`, `op_app_socket_read` and `op_app_socket_close` their bodies; the
// sockets they open measure idleness with `clock` (the system's when none is given).
void add_to(app_ext::Bodies& bodies, std::shared_ptr<const orvex_clock::Clock> clock = nullptr);

}  // namespace orvex_app_host::socket
