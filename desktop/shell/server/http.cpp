#include "desktop/shell/server/http.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "desktop/app-host/hook_tokens.h"
#include "desktop/mcp-server/route.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/http/client.h"
#include "libs/platform/engine/asio_bridge.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop::http {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using orvex_json::Object;
using orvex_json::Value;

// Decimal digits with an optional leading "+", as an unsigned 64-bit number.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The text after leading Unicode white space (the text is valid UTF-8).
std::string_view skip_white_space(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    const auto [c, len] = orvex_json::decode_utf8_at(s, at);
    if (!orvex_text::is_white_space(c)) break;
    at += len;
  }
  return s.substr(at);
}

}  // namespace

std::expected<Head, std::string> parse_head(std::string_view bytes) {
  const std::string text = orvex_json::lossy_utf8(bytes);
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    lines.push_back(std::string_view(text).substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.empty()) return std::unexpected(std::string("empty request"));
  const auto words = orvex_text::words(lines.front());
  if (words.size() < 2) return std::unexpected(std::string("malformed request line"));

  Head head;
  head.method = std::string(words[0]);
  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  head.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) head.query = std::string(target.substr(question + 1));

  std::optional<std::string_view> authorization;
  std::optional<std::string_view> content_length;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = orvex_text::ascii_lower(orvex_text::trim(lines[i].substr(0, colon)));
    const std::string_view value = orvex_text::trim(lines[i].substr(colon + 1));
    if (name == "authorization") authorization = value;
    if (name == "host" && !head.host) head.host = std::string(value);
    if (name == "origin" && !head.origin) head.origin = std::string(value);
    if (name == "content-length") {
      if (content_length) return std::unexpected(std::string("more than one content-length header"));
      content_length = value;
    }
  }
  if (authorization) {
    constexpr std::string_view kBearer = "Bearer ";
    const bool bearer = authorization->size() > 6 && authorization->starts_with(kBearer);
    head.token = std::string(bearer ? authorization->substr(kBearer.size()) : *authorization);
  }
  if (content_length) {
    const auto n = parse_length(*content_length);
    if (!n) return std::unexpected("content-length " + orvex_json::quoted(*content_length) + " is not a number");
    head.content_length = *n;
  }
  return head;
}

bool is_mcp_path(std::string_view path) { return orvex_mcp_server::route_of_path(path).has_value(); }

bool is_hook_path(std::string_view path) { return orvex_app_host::hooks::app_of_path(path).has_value(); }

Budget body_budget(std::string_view path) {
  if (is_mcp_path(path)) return {kMcpBodyLimit, kMcpBodyTimeout};
  if (path == "/command") return {kCommandBodyLimit, kBodyTimeout};
  return {kBodyLimit, kBodyTimeout};
}

bool is_websocket_upgrade(std::string_view bytes) {
  const std::string lower = orvex_text::ascii_lower(orvex_json::lossy_utf8(bytes));
  return lower.find("upgrade: websocket") != std::string::npos ||
         lower.find("upgrade:websocket") != std::string::npos;
}

std::optional<std::string_view> param(std::string_view query, std::string_view name) {
  for (std::size_t at = 0; at <= query.size();) {
    const std::size_t amp = std::min(query.find('&', at), query.size());
    const std::string_view part = query.substr(at, amp - at);
    if (part.size() > name.size() + 1 && part.starts_with(name) && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
    at = amp + 1;
  }
  return std::nullopt;
}

std::optional<Value> rpc_id_in(std::string_view bytes) {
  const std::string text = orvex_json::lossy_utf8(bytes);
  const std::size_t key = text.find("\"id\"");
  if (key == std::string::npos) return std::nullopt;
  std::string_view rest = skip_white_space(std::string_view(text).substr(key + 4));
  if (!rest.starts_with(':')) return std::nullopt;
  rest = skip_white_space(rest.substr(1));
  if (rest.starts_with('"')) {
    const std::size_t close = rest.find('"', 1);
    if (close == std::string_view::npos) return std::nullopt;
    return Value(rest.substr(1, close - 1));
  }
  const std::size_t run = std::min(rest.find_first_not_of("-0123456789"), rest.size());
  const std::string_view digits = rest.substr(0, run);
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return Value(n);
}

Value rpc_error(const std::optional<Value>& id, std::string_view message, Value data) {
  return Object{{"jsonrpc", "2.0"},
                {"id", id.value_or(Value())},
                {"error", Object{{"code", -32600}, {"message", message}, {"data", std::move(data)}}}};
}

Answer too_large_answer(std::string_view path, std::uint64_t limit, std::uint64_t declared,
                        const std::optional<Value>& id) {
  if (!is_mcp_path(path)) {
    return {413, Object{{"error", fmt::format("body is too large ({} bytes; the limit is {})", declared, limit)}}};
  }
  const std::string message = fmt::format(
      "This MCP request is {} bytes, over the Orvex MCP proxy's limit of {} bytes ({} MiB). Send large files "
      "without inlining them: use the server's multipart upload tool (for Leafsmith, leafsmith_create_upload), "
      "or publish the file at a public URL and import it (leafsmith_import_file).",
      declared, limit, limit / 1'048'576);
  return {id ? 200 : 413,
          rpc_error(id, message, Object{{"code", "too_large"}, {"limit", limit}, {"received", declared}})};
}

std::string_view reason_of(int status) {
  const std::string_view standard = orvex_http::standard_reason(status);
  return standard.empty() ? std::string_view("Error") : standard;
}

std::string answer_bytes(int status, const Value& body) {
  const std::string text = orvex_json::to_string(body);
  std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", status,
      reason_of(status), text.size());
  out += text;
  return out;
}

void close_stream(TcpStream& stream) {
  boost::system::error_code ignored;
  stream.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream.close(ignored);
}

namespace {

// Whether the task runs on the stream's strand (the server's connections between their waits).
bool on_strand_of(TcpStream& stream) {
  using Strand = asio::strand<asio::io_context::executor_type>;
  const Strand* strand = stream.get_executor().target<Strand>();
  return strand != nullptr && strand->running_in_this_thread();
}

// Writes the whole answer. On a stream that does not block, from a task on its strand, what the
// socket takes at once (an answer of the port's size: all of it) is written there and then,
// without handing an operation to the reactor, whose lock on the socket the worker that saw its
// readiness may be holding; what is left is written by an asynchronous write, as is everything
// on any other stream.
orvex_engine::Task<boost::system::error_code> write_whole(TcpStream& stream, std::string_view bytes) {
  if (stream.non_blocking() && on_strand_of(stream)) {
    boost::system::error_code ec;
    const std::size_t n = stream.write_some(asio::buffer(bytes), ec);
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
    bytes.remove_prefix(n);
    if (bytes.empty()) co_return boost::system::error_code();
  }
  const auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), orvex_engine::use_task(stream));
  co_return ec;
}

}  // namespace

orvex_engine::Task<std::expected<void, std::string>> respond(TcpStream& stream, int status, Value body) {
  const std::string bytes = answer_bytes(status, body);
  const boost::system::error_code ec = co_await write_whole(stream, bytes);
  close_stream(stream);
  if (ec) co_return std::unexpected(ec.message());
  co_return std::expected<void, std::string>();
}

orvex_engine::Task<std::expected<void, std::string>> respond_lingering(TcpStream& stream, int status, Value body) {
  const std::string bytes = answer_bytes(status, body);
  const boost::system::error_code wrote = co_await write_whole(stream, bytes);
  if (wrote) {
    close_stream(stream);
    co_return std::unexpected(wrote.message());
  }
  co_await linger_and_close(stream);
  co_return std::expected<void, std::string>();
}

orvex_engine::Task<void> linger_and_close(TcpStream& stream) {
  boost::system::error_code ignored;
  stream.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  asio::steady_timer timer(stream.get_executor());
  const Clock::time_point deadline = Clock::now() + kLinger;
  std::array<char, 4096> sink;
  for (std::size_t drained = 0; drained < kLingerDrain;) {
    const auto step =
        co_await stream.async_read_some(asio::buffer(sink), orvex_engine::use_task(stream).until(timer, deadline));
    const auto& [ec, got] = step.results;
    if (ec) break;
    drained += got;
  }
  close_stream(stream);
}

BadRequest read_failed(std::string_view error) { return BadRequest{"read failed: " + std::string(error)}; }

bool token_matches(std::string_view offered, std::string_view token) {
  return orvex_hash::equal_in_constant_time(offered, token);
}

namespace {

// One read of at most the buffer's size that gives up at the deadline.
struct ReadStep {
  enum Kind { data, closed, failed, timed_out } kind = data;
  std::size_t n = 0;
  boost::system::error_code error;
};

// Reads from the stream into one buffer, each read raced against a timer on the stream's strand.
class Reader {
 public:
  // The buffer is not zeroed: only what a read wrote is looked at.
  explicit Reader(TcpStream& stream)
      : stream_(stream), timer_(stream.get_executor()), buffer_(std::make_unique_for_overwrite<char[]>(kReadBuffer)) {}

  // Bytes already there are taken whatever the time: a sender whose bytes wait for the reader is
  // not late.
  orvex_engine::Task<ReadStep> read(Clock::time_point deadline) {
    // On a stream that does not block, from a task on its strand (the server's connections),
    // bytes already there are taken at once: no timer is armed, and none cancelled, for a wait
    // that does not happen.
    if (stream_.non_blocking()) {
      boost::system::error_code ec;
      const std::size_t n = stream_.read_some(asio::buffer(buffer_.get(), kReadBuffer), ec);
      if (n > 0) co_return ReadStep{ReadStep::data, n, {}};
      if (ec == asio::error::eof) co_return ReadStep{ReadStep::closed, 0, {}};
      if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
        co_return ReadStep{ReadStep::failed, 0, ec};
      }
    }
    if (Clock::now() >= deadline) co_return ReadStep{ReadStep::timed_out, 0, {}};
    const auto step = co_await stream_.async_read_some(asio::buffer(buffer_.get(), kReadBuffer),
                                                       orvex_engine::use_task(stream_).until(timer_, deadline));
    const auto& [ec, n] = step.results;
    if (n > 0) co_return ReadStep{ReadStep::data, n, {}};
    if (step.timed_out) co_return ReadStep{ReadStep::timed_out, 0, {}};
    if (ec == asio::error::eof) co_return ReadStep{ReadStep::closed, 0, {}};
    if (ec) co_return ReadStep{ReadStep::failed, 0, ec};
    co_return ReadStep{ReadStep::data, 0, {}};
  }

  std::string_view got(const ReadStep& step) const { return {buffer_.get(), step.n}; }

 private:
  TcpStream& stream_;
  asio::steady_timer timer_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

orvex_engine::Task<ReadOutcome> read_request(TcpStream& stream, ReadLimits limits, HeadCheck check,
                                             std::string already, BodyGate gate) {
  const Clock::time_point whole = Clock::now() + limits.whole_timeout;
  const auto within_whole = [&](Clock::duration d) { return std::min(whole, Clock::now() + d); };
  Reader reader(stream);

  // The head: up to the first blank line, capped in size and time.
  std::string received = std::move(already);
  std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string::npos && received.size() > kHeadCap) co_return BadRequest{"headers are too long"};
  const Clock::time_point head_deadline = within_whole(limits.head_timeout);
  while (head_end == std::string::npos) {
    const ReadStep step = co_await reader.read(head_deadline);
    if (step.kind == ReadStep::timed_out) co_return TimedOut{};
    if (step.kind == ReadStep::closed) co_return Malformed{};
    if (step.kind == ReadStep::failed) co_return read_failed(step.error.message());
    const std::size_t from = received.size() < 3 ? 0 : received.size() - 3;
    received += reader.got(step);
    head_end = received.find("\r\n\r\n", from);
    if (head_end != std::string::npos) break;
    if (received.size() > kHeadCap) co_return BadRequest{"headers are too long"};
  }

  auto head = parse_head(std::string_view(received).substr(0, head_end));
  if (!head) co_return BadRequest{std::move(head.error())};
  if (check) {
    if (std::optional<Answer> refusal = check(*head)) co_return Refused{std::move(*refusal)};
  }
  const Budget budget = body_budget(head->path);
  std::string body = received.substr(head_end + 4);
  received.clear();
  received.shrink_to_fit();

  if (head->content_length > budget.limit) {
    // Drain what the client sends so that it reads the answer rather than a reset, keeping only
    // the first bytes, where a JSON-RPC id would be.
    const std::uint64_t drain_to = std::min(head->content_length, kDrainCap);
    std::uint64_t seen = body.size();
    if (body.size() > kDrainKeep) body.resize(kDrainKeep);
    const Clock::time_point drain_deadline = within_whole(limits.drain_timeout);
    while (seen < drain_to) {
      const ReadStep step = co_await reader.read(drain_deadline);
      if (step.kind != ReadStep::data) break;
      const std::string_view got = reader.got(step);
      if (body.size() < kDrainKeep) body += got.substr(0, kDrainKeep - body.size());
      seen += got.size();
    }
    co_return TooLarge{head->path, budget.limit, head->content_length, rpc_id_in(body)};
  }

  const std::chrono::milliseconds body_timeout = limits.body_timeout.value_or(budget.timeout);
  // A large body waits for its turn unread; its time is counted from its turn, not from its head,
  // and grows only with the bytes that arrive from then on.
  std::optional<Clock::time_point> turn;
  if (gate) co_await gate(*head);
  if (gate && head->content_length > kInlineBodyBytes) turn = Clock::now();
  const Clock::time_point body_deadline = within_whole(body_timeout);
  // The body grows as bytes arrive: a declared length alone reserves nothing.
  while (body.size() < head->content_length) {
    std::optional<std::chrono::milliseconds> allowed;
    if (turn) allowed = turn_allowance(limits, body.size(), body_timeout);
    const ReadStep step = co_await reader.read(allowed ? *turn + *allowed : body_deadline);
    if (step.kind == ReadStep::timed_out) co_return TimedOut{head->path, allowed};
    if (step.kind == ReadStep::closed) co_return BadRequest{"the body ended early"};
    if (step.kind == ReadStep::failed) co_return read_failed(step.error.message());
    body += reader.got(step);
  }
  body.resize(head->content_length);
  co_return Request{std::move(*head), std::move(body)};
}

std::chrono::milliseconds turn_allowance(const ReadLimits& limits, std::uint64_t received,
                                         std::chrono::milliseconds budget) {
  using std::chrono::milliseconds;
  const std::uint64_t rate = std::max<std::uint64_t>(limits.least_rate, 1);
  // Whole milliseconds, rounded up: what arrives is at most a body's budget, far from overflow.
  const milliseconds sending{static_cast<milliseconds::rep>((received * 1000 + rate - 1) / rate)};
  return std::min(budget, limits.turn_timeout + sending);
}

std::optional<Answer> early_answer(const ReadOutcome& outcome) {
  if (const auto* bad = std::get_if<BadRequest>(&outcome)) return Answer{400, Object{{"error", bad->message}}};
  if (std::holds_alternative<Malformed>(outcome)) return Answer{400, Object{{"error", "malformed request"}}};
  if (const auto* large = std::get_if<TooLarge>(&outcome)) {
    return too_large_answer(large->path, large->limit, large->declared, large->id);
  }
  if (const auto* refused = std::get_if<Refused>(&outcome)) return refused->answer;
  if (const auto* late = std::get_if<TimedOut>(&outcome)) {
    constexpr std::string_view kLate = "the request did not finish arriving";
    if (late->path && is_mcp_path(*late->path)) {
      // Whole seconds, rounded up.
      const long long within = late->allowed ? (late->allowed->count() + 999) / 1000 : kMcpBodyTimeout.count();
      return Answer{408, rpc_error(std::nullopt, fmt::format("{} within {}s; send a smaller request", kLate, within),
                                   Object{{"code", "timeout"}})};
    }
    return Answer{408, Object{{"error", kLate}}};
  }
  return std::nullopt;
}

}  // namespace orvex_desktop::http
