// The wire format of the local command port's HTTP side: reading one request from a loopback
// client within bounded size and time, parsing its head, and the bytes of every answer.
//
// The port serves one request per connection. Reading is bounded at every step so that a stuck
// or hostile local client can pin neither memory nor a task: the head is capped and timed, a head
// can be refused before any of its body is read (the server refuses one without the command
// token), the body has a budget by path, a too-large body is drained (bounded too) so that the
// client reads the answer instead of a reset, and the whole read has an overall deadline.
//
// Reading and writing run as engine tasks over a stream made on a strand of the engine's
// io_context (see libs/platform/engine/asio_bridge.h). Asio stays out of this header: the stream
// is named by forward declarations only, and only the files that read or write sockets include
// Asio.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/wm-types/answer.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace boost::asio {
class any_io_executor;
template <typename Protocol, typename Executor>
class basic_stream_socket;
namespace ip {
class tcp;
}  // namespace ip
}  // namespace boost::asio

namespace orvex_desktop::http {

// A connected TCP stream (boost::asio::ip::tcp::socket), made on a strand of the engine's io_context.
using TcpStream = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::any_io_executor>;

// Fixed limits of reading.
inline constexpr std::size_t kReadBuffer = 65'536;
inline constexpr std::size_t kHeadCap = 16'384;
inline constexpr std::uint64_t kDrainCap = 67'108'864;
inline constexpr std::size_t kDrainKeep = 4'096;
inline constexpr std::uint64_t kMcpBodyLimit = 50'331'648;
// The largest command a client may send, as the body of a POST to "/command" and as one WebSocket
// message alike: room for the files' bytes a command such as sourcebook.add carries (base64 in
// the JSON), and no more than the largest answer a script is handed, so that what code.run can
// read a client can send back.
inline constexpr std::uint64_t kCommandBodyLimit = orvex_wm_types::answer::kScriptAnswerBound;
// Every other path's (a package hook's, one that is no route).
inline constexpr std::uint64_t kBodyLimit = 262'144;
// Bodies of at most this many bytes are small: read at once, with no turn to wait for (see
// `read_body` in connection.h); a larger one waits for its turn before it is read.
inline constexpr std::size_t kInlineBodyBytes = 64 * 1024;
inline constexpr std::chrono::seconds kMcpBodyTimeout{120};
inline constexpr std::chrono::seconds kBodyTimeout{10};
// A large body, from its turn on: this long before any of it need have come, and from then on
// its bytes at no less than this rate (`ReadLimits`). At the least rate the largest MCP body
// holds its turn some 17 s, a command of the largest size 7 s.
inline constexpr std::chrono::milliseconds kTurnTimeout{5'000};
inline constexpr std::uint64_t kLeastRate = 4 * 1'048'576;  // bytes per second

// The parsed request head.
struct Head {
  std::string method;
  // The request target before its first "?", not percent-decoded.
  std::string path;
  // The target after that "?"; empty when there is none.
  std::string query;
  // From the "authorization" header: the text after "Bearer ", else the whole value.
  std::optional<std::string> token;
  // 0 when the header is absent.
  std::uint64_t content_length = 0;
  // The first "host" and "origin" headers, when given.
  std::optional<std::string> host;
  std::optional<std::string> origin;

  friend bool operator==(const Head&, const Head&) = default;
};

// A complete request: the body holds exactly the declared length; bytes beyond it are dropped.
struct Request {
  Head head;
  std::string body;
};

// The ways reading a request can end other than complete.
struct BadRequest {
  std::string message;
};
struct TooLarge {
  std::string path;
  std::uint64_t limit = 0;
  std::uint64_t declared = 0;
  // The JSON-RPC id found in the first bytes of the body (a string or an integer).
  std::optional<orvex_json::Value> id;
};
struct TimedOut {
  // Set when the head had been parsed.
  std::optional<std::string> path;
  // The time the body had from its turn when it ran out, when it waited for one (`turn_allowance`).
  std::optional<std::chrono::milliseconds> allowed = std::nullopt;
};
// The peer closed the stream before the head was complete.
struct Malformed {};
// The head was refused before any of the body was read (see `HeadCheck`).
struct Refused;

using ReadOutcome = std::variant<Request, BadRequest, TooLarge, TimedOut, Malformed, Refused>;

// The head's fields, or the message of a bad request ("empty request", "malformed request line",
// "content-length \"…\" is not a number", "more than one content-length header": two lengths are
// refused even when they agree, since another reader of the same bytes might take the other one).
// Invalid UTF-8 is replaced, not refused.
std::expected<Head, std::string> parse_head(std::string_view bytes);

// Whether the MCP server claims the path as one of its routes ("/mcp/" and one or two non-empty
// segments).
bool is_mcp_path(std::string_view path);
// Whether the path is a package hook's: "/hooks/" followed by a non-empty name without "/".
bool is_hook_path(std::string_view path);

// How much body a path may carry and how long it has to arrive: MCP paths 48 MiB in 120 s,
// "/command" `kCommandBodyLimit` and every other path 256 KiB, both in 10 s.
struct Budget {
  std::uint64_t limit = 0;
  std::chrono::milliseconds timeout{0};

  friend bool operator==(const Budget&, const Budget&) = default;
};
Budget body_budget(std::string_view path);

// Whether the first bytes of a connection ask for a WebSocket upgrade.
bool is_websocket_upgrade(std::string_view bytes);

// The value of the first "name=value" part of a query (split at "&") whose value is not empty;
// the value is not decoded.
std::optional<std::string_view> param(std::string_view query, std::string_view name);

// The JSON-RPC id at the start of a body: the first "id" key's string (escapes not interpreted)
// or signed 64-bit integer; none when there is no such key or its value is neither.
std::optional<orvex_json::Value> rpc_id_in(std::string_view bytes);

// The JSON-RPC error object answered on MCP paths (code -32600 always).
orvex_json::Value rpc_error(const std::optional<orvex_json::Value>& id, std::string_view message,
                            orvex_json::Value data);

// A status and a JSON body to write back.
struct Answer {
  int status = 200;
  orvex_json::Value body;

  friend bool operator==(const Answer&, const Answer&) = default;
};

struct Refused {
  Answer answer;
};

// The answer to a too-large body: 413 with a plain error off MCP paths; on MCP paths a JSON-RPC
// error that tells the agent how to send large files, answered 200 when an id was found so that
// the client can match it to its request.
Answer too_large_answer(std::string_view path, std::uint64_t limit, std::uint64_t declared,
                        const std::optional<orvex_json::Value>& id);

// The reason phrase written after a status: its standard one, "Error" for a status without one.
std::string_view reason_of(int status);

// The exact bytes of an answer: status line, the three headers, a blank line and the compact body.
std::string answer_bytes(int status, const orvex_json::Value& body);

// Shuts the stream down both ways and closes it; errors are ignored.
void close_stream(TcpStream& stream);

// Writes the answer and closes the stream; the error text when writing fails.
orvex_engine::Task<std::expected<void, std::string>> respond(TcpStream& stream, int status, orvex_json::Value body);

// How long a refused client is read after its answer, and how much of it.
inline constexpr std::chrono::seconds kLinger{1};
inline constexpr std::size_t kLingerDrain = kReadBuffer;

// The answer to a client refused before its request was read: written, then the sending side is
// shut and what the client still sends is read and dropped (for at most kLinger, kLingerDrain
// bytes) before the stream closes, so that a client still sending reads the answer rather than
// a reset. The error text when writing fails.
orvex_engine::Task<std::expected<void, std::string>> respond_lingering(TcpStream& stream, int status,
                                                                       orvex_json::Value body);

// Shuts the sending side of a stream whose last bytes are written, reads and drops what the
// client still sends (for at most kLinger, kLingerDrain bytes), and closes it: a client still
// sending reads what was written rather than a reset.
orvex_engine::Task<void> linger_and_close(TcpStream& stream);

// Whether the offered token is the command token: the lengths first, then every byte compared in
// a time that does not depend on where they differ.
bool token_matches(std::string_view offered, std::string_view token);

// The time limits of reading. The defaults are the port's; tests shorten them.
struct ReadLimits {
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds whole_timeout{135'000};
  std::chrono::milliseconds drain_timeout{5'000};
  // Replaces the body budget's time-out when set.
  std::optional<std::chrono::milliseconds> body_timeout{};
  // A body that waited for its turn (one past the gate, or a WebSocket message past the small
  // bound) holds what every other such body waits for: from its turn it has `turn_timeout`, and a
  // second more for every `least_rate` bytes of it that have arrived, never more than its
  // budget, whatever the time it waited. A sender that stalls, or sends slower than the least
  // rate, runs out of time and loses its turn to the next, however much it declared.
  std::chrono::milliseconds turn_timeout = kTurnTimeout;
  std::uint64_t least_rate = kLeastRate;  // bytes per second
};

// How long a body has from its turn once `received` bytes of it have arrived:
// `turn_timeout` and the time `least_rate` takes for those bytes, at most `budget`.
std::chrono::milliseconds turn_allowance(const ReadLimits& limits, std::uint64_t received,
                                         std::chrono::milliseconds budget);

// Decides on a request once its head is complete, before any of its body is read (or drained):
// none reads on, an answer ends the read as `Refused` with it. Called on the reading task.
using HeadCheck = std::function<std::optional<Answer>(const Head&)>;

// Runs once a head has passed its check and its declared body fits the budget, before the rest of
// the body is read: the body is read, and its time-out starts, when the task it gives has ended.
// Called on the reading task.
using BodyGate = std::function<orvex_engine::Task<void>(const Head&)>;

// Reads one request from the stream. Every read is bounded by the deadline that applies (the
// head's, the body's or the drain's, and always the whole read's) with a timer on the stream's
// strand. On a stream set not to block, read from a task on its strand (as the server does), bytes
// already there are taken at once, and only a read that has to wait arms the timer. `already`:
// bytes of the request the caller has read from the stream before (the server's first read of a
// connection), taken as its start. `gate`, when given, is awaited before the body is read.
orvex_engine::Task<ReadOutcome> read_request(TcpStream& stream, ReadLimits limits = {}, HeadCheck check = {},
                                             std::string already = {}, BodyGate gate = {});

// The bad request of a read that failed with the error.
BadRequest read_failed(std::string_view error);

// The answer to a read that did not give a complete request: 400 for a bad or malformed request,
// 408 for a time-out (in the JSON-RPC form when an MCP body timed out), `too_large_answer` for a
// too-large body, a refused head's own answer. None for a complete request.
std::optional<Answer> early_answer(const ReadOutcome& outcome);

}  // namespace orvex_desktop::http
