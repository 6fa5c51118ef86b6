#include "desktop/mcp-server/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <variant>

#include "desktop/consent/decision_log.h"
#include "desktop/host/secrets.h"
#include "desktop/mcp-server/env.h"
#include "desktop/settings/store.h"
#include "desktop/mcp-server/lib.h"
#include "libs/agent/provider/orvexcode-provider/child_stream.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/race.h"
#include "libs/platform/http/body.h"
#include "libs/platform/http/client.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/process/spawn.h"
#include "libs/platform/text/redact.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"

namespace orvex_mcp_server::client {

namespace {

using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;
using orvex_settings::mcp::BearerAuth;
using orvex_settings::mcp::HttpTransport;
using orvex_settings::mcp::NoAuth;
using orvex_settings::mcp::OAuth;
using orvex_settings::mcp::StdioTransport;
using orvexcode_provider::child_stream::ChildStream;

constexpr std::string_view kLogTarget = "orvex_mcp_server::client";

const orvex_clock::Clock& system_clock() {
  static const orvex_clock::SystemClock clock;
  return clock;
}

Value request_message(std::uint64_t id, std::string method, Value params) {
  return Value(Object{{"jsonrpc", Value("2.0")},
                      {"id", Value(id)},
                      {"method", Value(std::move(method))},
                      {"params", std::move(params)}});
}

Value initialized_notification() {
  return Value(Object{{"jsonrpc", Value("2.0")}, {"method", Value("notifications/initialized")}});
}

std::optional<std::uint64_t> id_of(const Value& message) {
  const Value* id = message.find("id");
  return id != nullptr ? id->to_u64() : std::nullopt;
}

// A header value kept only when every byte is a tab or printable ASCII.
std::optional<std::string> printable(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  for (unsigned char c : *value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  }
  return std::string(*value);
}

// The token goes only over https or to this machine, never in the clear elsewhere.
bool token_may_go_to(std::string_view url) {
  const auto target = orvex_http::target_of(url);
  if (!target) return false;
  if (target->scheme == "https") return true;
  return target->host == "localhost" || target->host == "::1" || target->host.starts_with("127.");
}

// The first `count` characters of valid UTF-8.
std::string first_chars(std::string text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t chars = 0; at < text.size() && chars < count; ++chars) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  text.resize(at);
  return text;
}

}  // namespace

std::string_view status_text(Status status) {
  switch (status) {
    case Status::unknown: return "unknown";
    case Status::connected: return "connected";
    case Status::auth_needed: return "authNeeded";
    case Status::error: return "error";
    case Status::disabled: return "disabled";
  }
  return "unknown";
}

std::string fingerprint(const McpServer& server) { return orvex_settings::mcp::connection_fingerprint(server); }

// ---- the registry ----

Registry::Registry(std::shared_ptr<const orvex_clock::Clock> clock) : clock_(std::move(clock)) {}

Registry::~Registry() { stop_all(); }

Known& Registry::entry(const McpServer& server) {
  std::string print = fingerprint(server);
  auto it = known_.find(server.id);
  if (it == known_.end()) {
    it = known_.emplace(server.id, Known{}).first;
    it->second.fingerprint = std::move(print);
  } else if (it->second.fingerprint != print) {
    it->second = Known{};
    it->second.fingerprint = std::move(print);
  }
  return it->second;
}

Known Registry::known(const McpServer& server) {
  std::lock_guard lock(lock_);
  Known copy = entry(server);
  if (!server.enabled) copy.status = Status::disabled;
  return copy;
}

void Registry::record(const McpServer& server, const Failure* failure) {
  const std::uint64_t now = orvex_policy::permissions::now_ms(*clock_);
  std::lock_guard lock(lock_);
  Known& known = entry(server);
  known.checked_at = now;
  if (failure == nullptr) {
    known.status = Status::connected;
    known.error.reset();
  } else {
    known.status = failure->kind == Failure::Kind::auth ? Status::auth_needed : Status::error;
    known.error = failure->message;
  }
}

void Registry::update(const McpServer& server, const std::function<void(Known&)>& change) {
  std::lock_guard lock(lock_);
  change(entry(server));
}

void Registry::forget(std::string_view id) {
  {
    std::lock_guard lock(lock_);
    if (auto it = known_.find(id); it != known_.end()) known_.erase(it);
  }
  std::shared_ptr<StdioProcess> process;
  {
    std::lock_guard lock(processes_lock_);
    if (auto it = processes_.find(id); it != processes_.end()) {
      process = std::move(it->second);
      processes_.erase(it);
    }
  }
  if (process) process->stop();
}

void Registry::stop_all() {
  std::map<std::string, std::shared_ptr<StdioProcess>, std::less<>> taken;
  {
    std::lock_guard lock(processes_lock_);
    taken.swap(processes_);
  }
  for (auto& [id, process] : taken) process->stop();
}

bool Registry::running(std::string_view id) { return live_process(id) != nullptr; }

std::shared_ptr<StdioProcess> Registry::live_process(std::string_view id) {
  std::lock_guard lock(processes_lock_);
  auto it = processes_.find(id);
  if (it == processes_.end() || !it->second->alive()) return nullptr;
  return it->second;
}

void Registry::register_process(const std::string& id, std::shared_ptr<StdioProcess> process) {
  const StdioProcess* kept = process.get();
  std::shared_ptr<StdioProcess> replaced;
  {
    std::lock_guard lock(processes_lock_);
    replaced = std::exchange(processes_[id], std::move(process));
  }
  if (replaced && replaced.get() != kept) replaced->stop();
}

std::expected<std::shared_ptr<orvex_http::Client>, std::string> Registry::http() {
  std::lock_guard lock(http_lock_);
  if (!http_) {
    auto made = orvex_http::Client::create();
    if (!made) return std::unexpected(std::move(made.error()));
    http_ = std::make_shared<orvex_http::Client>(std::move(*made));
  }
  return http_;
}

MemoryWatch Registry::memory_watch() const {
  std::lock_guard lock(lock_);
  return watch_;
}

void Registry::set_memory_watch(MemoryWatch watch) {
  std::lock_guard lock(lock_);
  watch_ = watch;
}

// ---- reading replies ----

std::string rpc_error_text(const Value& error) {
  const std::string* text = error.string_at("message");
  std::string message = text != nullptr ? *text : std::string("error");
  const Value* data = error.find("data");
  if (data != nullptr && data->is_object()) {
    if (const std::string* code = data->string_at("code")) return *code + ": " + message;
  }
  return message;
}

Outcome<Value> rpc_result(const Value& message) {
  if (const Value* error = message.find("error")) {
    return std::unexpected(Failure::other("the server said: " + rpc_error_text(*error)));
  }
  const Value* result = message.find("result");
  return result != nullptr ? *result : Value();
}

bool has_reply(const std::vector<Value>& messages, std::optional<std::uint64_t> id) {
  return std::ranges::any_of(messages, [&](const Value& message) {
    const std::optional<std::uint64_t> own = id_of(message);
    return id ? own == id : !own.has_value();
  });
}

namespace {

// One closed event: its "data:" lines, each without the prefix and the white space after it,
// joined by line feeds and read as JSON.
void parse_event(std::string_view event, std::vector<Value>& out) {
  std::string joined;
  std::string_view data;
  int lines = 0;
  while (!event.empty()) {
    const std::size_t feed = event.find('\n');
    std::string_view line = event.substr(0, feed);
    event = feed == std::string_view::npos ? std::string_view() : event.substr(feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.starts_with("data:")) continue;
    const std::string_view piece = orvex_text::trim_start(line.substr(5));
    // One data line, the usual case, is read where it stands.
    if (lines == 1) joined.assign(data);
    if (lines >= 1) {
      joined += '\n';
      joined += piece;
    } else {
      data = piece;
    }
    ++lines;
  }
  if (lines == 0) return;
  const std::string_view text = lines == 1 ? data : std::string_view(joined);
  auto value = orvex_json::valid_utf8(text) ? orvex_json::read(text) : orvex_json::read(orvex_json::lossy_utf8(text));
  if (value) out.push_back(std::move(*value));
}

}  // namespace

void SseReader::feed(std::string_view bytes) {
  const std::size_t scanned = pending_.size() > 0 ? pending_.size() - 1 : 0;
  if (carry_cr_ && !bytes.empty()) {
    carry_cr_ = false;
    if (bytes.front() != '\n') pending_ += '\r';
  }
  // "\r\n" becomes "\n"; a "\r" at the end waits for the next piece to say which it is.
  while (!bytes.empty()) {
    const std::size_t cr = bytes.find('\r');
    if (cr == std::string_view::npos) {
      pending_ += bytes;
      break;
    }
    pending_ += bytes.substr(0, cr);
    if (cr + 1 == bytes.size()) {
      carry_cr_ = true;
      break;
    }
    if (bytes[cr + 1] != '\n') pending_ += '\r';
    bytes.remove_prefix(cr + 1);
  }
  std::size_t start = 0;
  for (std::size_t end = pending_.find("\n\n", scanned); end != std::string::npos;
       end = pending_.find("\n\n", start)) {
    parse_event(std::string_view(pending_).substr(start, end - start), messages_);
    start = end + 2;
  }
  if (start > 0) pending_.erase(0, start);
}

std::vector<Value> sse_messages(std::string_view body) {
  SseReader reader;
  reader.feed(body);
  return std::move(reader.messages());
}

Outcome<Value> HttpReply::result_for(std::uint64_t id) const {
  if (status == 401 || status == 403) {
    return std::unexpected(Failure::auth("the server refused the credentials (" + std::to_string(status) + ")"));
  }
  if (status >= 200 && status <= 299) {
    for (const Value& message : messages) {
      if (id_of(message) == id) return rpc_result(message);
    }
    return std::unexpected(Failure::other("the server sent no reply"));
  }
  std::optional<std::string> text;
  for (const Value& message : messages) {
    const Value* error = message.find("error");
    if (error != nullptr && error->is_object()) {
      text = rpc_error_text(*error);
      break;
    }
    const Value* said = message.find("message");
    if (said == nullptr) said = error;
    if (said != nullptr && said->is_string()) {
      const std::string* code = message.string_at("code");
      text = (code != nullptr ? *code + ": " : std::string()) + said->as_string();
      break;
    }
  }
  const std::string head = "the server answered " + std::to_string(status);
  if (text) return std::unexpected(Failure::other(head + ": " + *text));
  const std::string_view found = orvex_text::trim(excerpt);
  return std::unexpected(Failure::other(found.empty() ? head : head + ": " + std::string(found)));
}

orvex_engine::Task<Outcome<HttpReply>> http_post(std::shared_ptr<orvex_http::Client> client, std::string url,
                                                 Value message, std::optional<std::string> session,
                                                 std::optional<std::string> token) {
  const std::optional<std::uint64_t> id = id_of(message);
  orvex_http::Request request{.method = "POST", .url = std::move(url)};
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json, text/event-stream"},
                     {"MCP-Protocol-Version", std::string(kClientProtocol)}};
  if (session) request.headers.push_back({"Mcp-Session-Id", *session});
  if (token) request.headers.push_back({"Authorization", "Bearer " + *token});
  request.body = orvex_json::to_string(message);
  request.connect_timeout = std::chrono::seconds(10);
  orvex_http::Response response = client->send(std::move(request));
  auto head = co_await response.head();
  if (!head) co_return std::unexpected(Failure::other("could not reach the server: " + head.error().text));
  HttpReply reply;
  reply.status = static_cast<std::uint16_t>(head->status);
  reply.session = printable(head->header("mcp-session-id"));
  const std::optional<std::string> type = printable(head->header("content-type"));
  const bool stream = type && type->contains("text/event-stream");

  std::string body;
  SseReader events;
  orvex_http::BoundedReader reader(response, kReplyLimit);
  for (;;) {
    auto piece = co_await reader.next();
    if (!piece) co_return std::unexpected(Failure::other("reading the reply: " + piece.error().text));
    if (reader.cut()) co_return std::unexpected(Failure::other("the server's reply was too large"));
    if (piece->empty()) break;
    if (stream) {
      if (body.size() < 1200) body.append(piece->substr(0, 1200 - body.size()));
      events.feed(*piece);
      // The server may keep the stream open after the reply.
      if (id && has_reply(events.messages(), id)) break;
    } else {
      body.append(*piece);
    }
  }
  // `body` holds the first 1200 bytes of a stream, and the whole of any other body.
  if (stream) {
    reply.messages = std::move(events.messages());
  } else if (auto parsed = orvex_json::read(body)) {
    if (parsed->is_array()) {
      for (Value& item : parsed->as_array()) reply.messages.push_back(std::move(item));
    } else {
      reply.messages.push_back(std::move(*parsed));
    }
  }
  reply.excerpt = first_chars(orvex_http::body_text(std::string_view(body).substr(0, 1200), std::nullopt), 300);
  co_return reply;
}

// ---- credentials ----

Value initialize_params() {
  return Value(Object{{"protocolVersion", Value(std::string(kClientProtocol))},
                      {"capabilities", Value(Object{})},
                      {"clientInfo", Value(Object{{"name", Value("orvex")}, {"version", Value(std::string(app_version()))}})}});
}

Outcome<Credentials> credentials(env::McpHost& host, const McpServer& server) {
  Credentials out;
  const std::string ns = orvex_settings::mcp::vault_namespace(server.id);
  if (std::holds_alternative<BearerAuth>(server.auth.value)) {
    out.token = host.secrets().get(ns, "token");
    if (!out.token) return std::unexpected(Failure::auth(server.id + " needs a token: add one in Settings ▸ MCP"));
  } else if (std::holds_alternative<OAuth>(server.auth.value)) {
    return std::unexpected(
        Failure::auth(server.id + " uses OAuth, which Orvex cannot connect to MCP servers yet; use a token"));
  }
  if (const auto* stdio = std::get_if<StdioTransport>(&server.transport.value)) {
    for (const std::string& name : stdio->env_keys) {
      std::optional<std::string> value = host.secrets().get(ns, orvex_settings::mcp::env_key(name));
      if (!value) return std::unexpected(Failure::auth(server.id + " needs " + name + ": set it in Settings ▸ MCP"));
      out.env.emplace_back(name, std::move(*value));
    }
  }
  return out;
}

// ---- stdio children ----

struct StdioProcess::Shared {
  // The reply, or why none comes.
  using Reply = std::expected<Value, std::string>;

  std::mutex child_lock;
  std::shared_ptr<ChildStream> child;  // null once stopped
  bool reader_ended = false;
  pid_t pid = -1;
  orvex_engine::CancelToken cancel = orvex_engine::CancelToken::make();

  std::timed_mutex input_lock;  // whole messages, one at a time
  int input = -1;

  std::mutex pending_lock;
  std::map<std::uint64_t, orvex_engine::OneShotSender<Reply>> pending;
  // The last requests given up before their reply came (a time limit, a cancelled caller): a
  // late reply to one of them is dropped, never taken for a fault.
  std::deque<std::uint64_t> given_up;
  std::atomic<std::size_t> sent_waiting{0};  // requests written whose reply has not come
  bool closed = false;  // nothing more will be answered

  static constexpr std::size_t kGivenUpKept = 256;

  bool was_sent(std::uint64_t id) {
    std::lock_guard lock(pending_lock);
    return pending.contains(id) || std::ranges::find(given_up, id) != given_up.end();
  }
  bool anyone_waiting() {
    std::lock_guard lock(pending_lock);
    return !pending.empty();
  }
  // Forgets the request's slot; one that was written is remembered as given up.
  void drop(std::uint64_t id, bool sent) {
    std::lock_guard lock(pending_lock);
    if (pending.erase(id) == 0 || !sent) return;
    given_up.push_back(id);
    if (given_up.size() > kGivenUpKept) given_up.pop_front();
  }

  ~Shared() {
    if (input >= 0) ::close(input);
  }

  // Ends every wait: with `why`, or with "the server exited".
  void close_pending(const std::optional<std::string>& why) {
    std::map<std::uint64_t, orvex_engine::OneShotSender<Reply>> taken;
    {
      std::lock_guard lock(pending_lock);
      closed = true;
      taken.swap(pending);
    }
    if (why) {
      for (auto& [id, slot] : taken) slot.send(Reply(std::unexpect, *why));
    }
  }

  void kill() {
    std::shared_ptr<ChildStream> taken;
    {
      std::lock_guard lock(child_lock);
      taken = std::move(child);
    }
    if (taken) taken->kill();
    cancel.cancel();
  }
};

namespace {

// How a line of the server's output is shown in a message: quoted, its first 120 characters.
std::string shown_line(std::string_view line) {
  return orvex_json::quoted(orvex_text::clip_chars(orvex_json::lossy_utf8(line.substr(0, 1024)), 120));
}

// What one line of a stdio server's output is to the requests waiting on it.
struct Line {
  enum class Kind : std::uint8_t { answer, other, not_an_answer };
  Kind kind = Kind::other;
  std::optional<std::uint64_t> id;  // for an answer
  std::optional<Value> message;     // for an answer
  std::string why;                  // for a line that cannot be an answer

  static Line not_an_answer(std::string why) { return Line{Kind::not_an_answer, std::nullopt, std::nullopt, std::move(why)}; }
  static Line answer(std::uint64_t id, Value message) { return Line{Kind::answer, id, std::move(message), {}}; }
};

// A request or a notification from the server is the server's own business and waits on
// nothing; a response must carry the number of a request that was sent. A line that is not JSON
// (nested deeper than the reader's limit included), a response whose id is no number or one never
// sent, and a message that is neither can answer no request.
Line judge_line(std::string_view text, const std::function<bool(std::uint64_t)>& sent) {
  auto message = orvex_json::read(text);
  if (!message) {
    return Line::not_an_answer("the server sent a line that is not JSON (" + message.error().to_string() + "): " + shown_line(text));
  }
  const std::string no_message = "the server sent a line that is no JSON-RPC message: " + shown_line(text);
  if (!message->is_object()) return Line::not_an_answer(no_message);
  if (message->find("method") != nullptr) return Line{};
  const Value* id = message->find("id");
  const bool response = message->find("result") != nullptr || message->find("error") != nullptr;
  if (!response || id == nullptr) return Line::not_an_answer(no_message);
  const std::optional<std::uint64_t> number = id->to_u64();
  if (!number || !sent(*number)) {
    // A server that could not read a request answers with a null id and says why.
    const Value* error = message->find("error");
    if (id->is_null() && error != nullptr) return Line::not_an_answer("the server said: " + rpc_error_text(*error));
    return Line::not_an_answer("the server answered a request it was never sent (id " + orvex_json::to_string(*id) +
                               "): " + shown_line(text));
  }
  return Line::answer(*number, std::move(*message));
}

// Routes the child's replies to the waiting requests by id. A line that cannot be an answer fails
// every request waiting, naming the line, and stops the server.
orvex_engine::Task<void> read_replies(std::shared_ptr<ChildStream> child, std::shared_ptr<StdioProcess::Shared> shared) {
  std::optional<std::string> why;
  for (;;) {
    auto line = co_await child->next_line(&shared->cancel);
    if (!line) {
      if (line.error().kind == orvexcode_provider::child_stream::ReadFailure::Kind::too_long) {
        why = "the server sent a line over 4 MiB";
      }
      break;
    }
    if (!*line) break;
    Line judged = judge_line(**line, [&shared](std::uint64_t id) { return shared->was_sent(id); });
    if (judged.kind == Line::Kind::other) continue;
    if (judged.kind == Line::Kind::not_an_answer) {
      if (!shared->anyone_waiting()) continue;
      why = std::move(judged.why);
      break;
    }
    std::optional<orvex_engine::OneShotSender<StdioProcess::Shared::Reply>> slot;
    {
      std::lock_guard lock(shared->pending_lock);
      if (auto it = shared->pending.find(*judged.id); it != shared->pending.end()) {
        slot.emplace(std::move(it->second));
        shared->pending.erase(it);
      }
    }
    if (slot) slot->send(StdioProcess::Shared::Reply(std::move(*judged.message)));
  }
  {
    std::lock_guard lock(shared->child_lock);
    shared->reader_ended = true;
  }
  shared->close_pending(why);
  // A server that broke the protocol is stopped; one whose output ended is left to end.
  if (why) shared->kill();
}

// Writes all of `bytes` to the socket by `deadline`: an error text otherwise.
std::optional<std::string> write_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return "the server took no input";
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::strerror(errno);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "it took no input in time";
    pollfd poll_fd{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&poll_fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno != EINTR) return std::strerror(errno);
  }
  return std::nullopt;
}

const char* const kPassedVariables[] = {"PATH", "HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "LANGUAGE"};

}  // namespace

std::vector<std::pair<std::string, std::string>> child_environment(const Credentials& credentials) {
  std::vector<std::pair<std::string, std::string>> out = orvex_process::environment_where([](std::string_view name) {
    return name.starts_with("LC_") ||
           std::ranges::any_of(kPassedVariables, [&](const char* wanted) { return name == wanted; });
  });
  for (const auto& pair : credentials.env) out.push_back(pair);
  return out;
}

Outcome<std::shared_ptr<StdioProcess>> StdioProcess::start(const StdioTransport& transport,
                                                           const Credentials& credentials) {
  orvexcode_provider::child_stream::Options options;
  options.spawn.program = transport.command;
  options.spawn.search_path = true;
  options.spawn.args = transport.args;
  options.spawn.env = child_environment(credentials);
  options.spawn.env_only = true;
  options.keep_input = true;
  options.max_line = kReplyLimit;
  auto started = ChildStream::start(std::move(options));
  if (!started) return std::unexpected(Failure::other("could not start " + transport.command + ": " + started.error().message()));
  std::shared_ptr<ChildStream> child(std::move(*started));
  auto shared = std::make_shared<Shared>();
  shared->input = child->take_input();
  if (shared->input < 0) return std::unexpected(Failure::other("no stdin"));
  shared->pid = child->pid();
  shared->child = child;
  std::shared_ptr<StdioProcess> process(new StdioProcess());
  process->pid_ = child->pid();
  process->shared_ = shared;
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  orvex_engine::spawn(*engine, read_replies(std::move(child), std::move(shared)));
  return process;
}

StdioProcess::~StdioProcess() { stop(); }

std::size_t StdioProcess::waiting() const { return shared_->sent_waiting.load(); }

void StdioProcess::stop() {
  if (!shared_) return;
  shared_->kill();
  shared_->close_pending(std::nullopt);
}

void StdioProcess::stop_because(std::string why) {
  if (!shared_) return;
  // The waiting calls hear the reason before the reader can see the output end.
  shared_->close_pending(why);
  shared_->kill();
}

bool StdioProcess::alive() {
  std::lock_guard lock(shared_->child_lock);
  if (!shared_->child || shared_->reader_ended) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(shared_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
  return info.si_pid == 0;
}

orvex_engine::Task<Outcome<void>> StdioProcess::send(Value message, std::chrono::steady_clock::time_point deadline) {
  std::string bytes = orvex_json::to_string(message);
  bytes += '\n';
  std::shared_ptr<Shared> shared = shared_;
  std::optional<std::string> failed = co_await orvex_engine::blocking([&shared, &bytes, deadline]() -> std::optional<std::string> {
    std::unique_lock lock(shared->input_lock, std::defer_lock);
    if (!lock.try_lock_until(deadline)) return std::string("it took no input in time");
    return write_all(shared->input, bytes, deadline);
  });
  if (!failed) co_return Outcome<void>();
  // A server that does not read its input is stopped rather than left holding the writers up.
  stop();
  co_return std::unexpected(Failure::other("the server stopped reading: " + *failed));
}

orvex_engine::Task<Outcome<Value>> StdioProcess::request(std::uint64_t id, std::string method, Value params,
                                                         std::chrono::steady_clock::time_point deadline) {
  std::shared_ptr<Shared> shared = shared_;
  auto [slot, reply] = orvex_engine::one_shot<Shared::Reply>();
  {
    std::lock_guard lock(shared->pending_lock);
    if (shared->closed) co_return std::unexpected(Failure::other("the server exited"));
    shared->pending.emplace(id, std::move(slot));
  }
  // The slot goes with the call, also when the call is given up.
  struct Drop {
    std::shared_ptr<Shared> shared;
    std::uint64_t id;
    bool sent = false;
    ~Drop() {
      if (sent) --shared->sent_waiting;
      shared->drop(id, sent);
    }
  } drop{shared, id};
  Value message = request_message(id, std::move(method), std::move(params));
  Outcome<void> sent = co_await send(std::move(message), deadline);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  ++shared->sent_waiting;
  drop.sent = true;
  auto got = co_await reply.wait(system_clock(), std::nullopt);
  if (!got) co_return std::unexpected(Failure::other("the server exited"));
  if (!*got) co_return std::unexpected(Failure::other(std::move(got->error())));
  co_return rpc_result(**got);
}

std::optional<std::uint64_t> resident_kb(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(8192, '\0');
  std::size_t size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
    if (size == text.size()) text.resize(text.size() * 2);
  }
  ::close(fd);
  text.resize(size);
  const std::size_t at = text.find("\nVmRSS:");
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = orvex_text::trim_start(std::string_view(text).substr(at + 7));
  std::uint64_t kb = 0;
  std::size_t digits = 0;
  for (; digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9'; ++digits) {
    kb = kb * 10 + static_cast<std::uint64_t>(rest[digits] - '0');
  }
  if (digits == 0) return std::nullopt;
  return kb;
}

namespace {

orvex_engine::Task<void> watching(std::weak_ptr<StdioProcess> process, std::string server_id,
                                  std::shared_ptr<const orvex_clock::Clock> clock, MemoryWatch watch) {
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + watch.every);
    pid_t pid = -1;
    {
      std::shared_ptr<StdioProcess> held = process.lock();
      if (!held || !held->alive() || !held->pid()) co_return;
      pid = *held->pid();
    }
    const std::optional<std::uint64_t> kb = co_await orvex_engine::blocking([pid] { return resident_kb(pid); });
    if (!kb || *kb <= watch.ceiling_kb) continue;
    std::shared_ptr<StdioProcess> held = process.lock();
    if (!held) co_return;
    ORVEX_LOG_WARN(kLogTarget, "mcp: {} grew past its memory ceiling and was stopped", server_id);
    held->stop_because("the server was stopped: it grew past its memory ceiling of " +
                       std::to_string(watch.ceiling_kb / 1024) + " MiB");
    co_return;
  }
}

}  // namespace

void watch_memory(std::weak_ptr<StdioProcess> process, std::string server_id,
                  std::shared_ptr<const orvex_clock::Clock> clock, MemoryWatch watch) {
  orvex_engine::Engine* engine = orvex_engine::Engine::current();
  if (engine == nullptr) return;
  orvex_engine::spawn(*engine, watching(std::move(process), std::move(server_id), std::move(clock), watch));
}

// ---- the exchange ----

namespace {

using Deadline = std::chrono::steady_clock::time_point;

orvex_engine::Task<Outcome<Value>> stdio_exchange(std::shared_ptr<env::McpHost> host, McpServer server,
                                                  StdioTransport transport, Credentials credentials,
                                                  std::string method, Value params, Deadline deadline) {
  Registry& registry = host->mcp();
  std::shared_ptr<StdioProcess> process = registry.live_process(server.id);
  if (!process) {
    auto started = StdioProcess::start(transport, credentials);
    if (!started) co_return std::unexpected(std::move(started.error()));
    process = std::move(*started);
    watch_memory(process, server.id, registry.clock_handle(), registry.memory_watch());
    Value init_params = initialize_params();
    Outcome<Value> init = co_await process->request(registry.next_id(), "initialize", std::move(init_params), deadline);
    if (!init) co_return std::unexpected(std::move(init.error()));
    Outcome<void> told = co_await process->send(initialized_notification(), deadline);
    if (!told) co_return std::unexpected(std::move(told.error()));
    registry.register_process(server.id, process);
  }
  co_return co_await process->request(registry.next_id(), std::move(method), std::move(params), deadline);
}

orvex_engine::Task<Outcome<void>> http_initialize(std::shared_ptr<env::McpHost> host, McpServer server,
                                                  std::shared_ptr<orvex_http::Client> client, std::string url,
                                                  std::optional<std::string> token) {
  Value hello = request_message(0, "initialize", initialize_params());
  Outcome<HttpReply> reply = co_await http_post(client, url, std::move(hello), std::nullopt, token);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  if (Outcome<Value> result = reply->result_for(0); !result) co_return std::unexpected(std::move(result.error()));
  const std::optional<std::string> session = reply->session;
  // Whatever becomes of the notification, the session stands.
  (void)co_await http_post(client, url, initialized_notification(), session, token);
  host->mcp().update(server, [&](Known& known) { known.session = session; });
  co_return Outcome<void>();
}

orvex_engine::Task<Outcome<Value>> http_exchange(std::shared_ptr<env::McpHost> host, McpServer server,
                                                 HttpTransport transport, Credentials credentials, std::string method,
                                                 Value params) {
  Registry& registry = host->mcp();
  auto client = registry.http();
  if (!client) co_return std::unexpected(Failure::other("http client: " + client.error()));
  if (credentials.token && !token_may_go_to(transport.url)) {
    co_return std::unexpected(Failure::auth(server.id + " sends its token only over https (or to this machine)"));
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<std::string> session = registry.known(server).session;
    if (!session) {
      Outcome<void> ready = co_await http_initialize(host, server, *client, transport.url, credentials.token);
      if (!ready) co_return std::unexpected(std::move(ready.error()));
      session = registry.known(server).session;
    }
    const std::uint64_t id = registry.next_id();
    Value message = request_message(id, method, params);
    Outcome<HttpReply> reply = co_await http_post(*client, transport.url, std::move(message), session, credentials.token);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    if (reply->status == 404 && session && attempt == 0) {
      registry.update(server, [](Known& known) { known.session.reset(); });
      continue;
    }
    co_return reply->result_for(id);
  }
  co_return std::unexpected(Failure::other("the server sent no reply"));
}

orvex_engine::Task<Outcome<Value>> exchange(std::shared_ptr<env::McpHost> host, McpServer server, Credentials credentials,
                                            std::string method, Value params, Deadline deadline) {
  if (const auto* stdio = std::get_if<StdioTransport>(&server.transport.value)) {
    StdioTransport transport = *stdio;
    co_return co_await stdio_exchange(std::move(host), std::move(server), std::move(transport), std::move(credentials),
                                      std::move(method), std::move(params), deadline);
  }
  HttpTransport transport = std::get<HttpTransport>(server.transport.value);
  co_return co_await http_exchange(std::move(host), std::move(server), std::move(transport), std::move(credentials),
                                   std::move(method), std::move(params));
}

}  // namespace

orvex_engine::Task<Outcome<Value>> request(std::shared_ptr<env::McpHost> host, McpServer server, std::string method,
                                           Value params, std::chrono::milliseconds timeout) {
  if (!server.enabled) co_return std::unexpected(Failure::other(server.id + " is switched off"));
  Outcome<Credentials> creds = credentials(*host, server);
  if (!creds) co_return std::unexpected(std::move(creds.error()));
  const std::string said_id = server.id;
  const std::string said_method = method;
  const orvex_clock::Clock& clock = host->clock();
  const Deadline deadline = std::chrono::steady_clock::now() + timeout;
  // A server may echo what it was given (its token, its variables) in an error: the failure is
  // masked before anyone sees or keeps it.
  std::vector<std::string> secrets;
  if (creds->token) secrets.push_back(*creds->token);
  for (const auto& [name, value] : creds->env) secrets.push_back(value);
  orvex_engine::Race<Outcome<Value>> race(clock);
  race.add(exchange(host, std::move(server), std::move(*creds), std::move(method), std::move(params), deadline));
  auto ended = co_await race.next(orvex_clock::deadline_after(clock, timeout));
  if (!ended) {
    co_return std::unexpected(Failure::other(said_id + " did not answer " + said_method + " within " +
                                             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) + "s"));
  }
  Outcome<Value> outcome = std::move(ended->value);
  if (!outcome) outcome.error().message = orvex_crash_reports::redact::redact_with(outcome.error().message, secrets);
  co_return outcome;
}

namespace {

bool tool_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
}

}  // namespace

bool valid_tool_name(std::string_view name) {
  return !name.empty() && name.size() <= kToolNameLimit && std::ranges::all_of(name, tool_name_char);
}

std::vector<Value> sound_tools(std::string_view server_id, std::vector<Value> listed) {
  std::vector<Value> kept;
  std::vector<std::string_view> names;
  const auto leave_out = [&](std::string_view what) {
    ORVEX_LOG_WARN(kLogTarget, "mcp: {} listed {}; it is left out", server_id, what);
  };
  for (Value& tool : listed) {
    const std::string* name = tool.is_object() ? tool.string_at("name") : nullptr;
    if (name == nullptr) {
      leave_out("a tool without a name");
      continue;
    }
    if (!valid_tool_name(*name)) {
      leave_out("a tool named " + orvex_json::quoted(orvex_text::clip_chars(*name, 64)) +
                ", which is no tool name (1 to 128 of A-Z, a-z, 0-9, '_', '-', '.')");
      continue;
    }
    if (std::ranges::find(names, std::string_view(*name)) != names.end()) {
      leave_out("the tool " + orvex_json::quoted(*name) + " a second time");
      continue;
    }
    if (const Value* schema = tool.find("inputSchema"); schema != nullptr && !schema->is_object()) {
      leave_out("the tool " + orvex_json::quoted(*name) + " with an inputSchema that is not an object");
      continue;
    }
    kept.push_back(std::move(tool));
    names.push_back(*kept.back().string_at("name"));
  }
  return kept;
}

orvex_engine::Task<Outcome<std::vector<Value>>> list_tools(std::shared_ptr<env::McpHost> host, McpServer server) {
  std::vector<Value> tools;
  std::optional<std::string> cursor;
  std::optional<Failure> failure;
  std::size_t listed_bytes = 0;
  for (int page = 0; page < kListPages; ++page) {
    Value params = cursor ? Value(Object{{"cursor", Value(*cursor)}}) : Value(Object{});
    Outcome<Value> result = co_await request(host, server, "tools/list", std::move(params), kListTimeout);
    if (!result) {
      failure = std::move(result.error());
      break;
    }
    listed_bytes += orvex_json::to_string(*result).size();
    if (const Value* listed = result->find("tools"); listed != nullptr && listed->is_array()) {
      for (const Value& tool : listed->as_array()) tools.push_back(tool);
    }
    if (tools.size() > kListedToolsLimit) {
      failure = Failure::other(server.id + " listed more than " + std::to_string(kListedToolsLimit) +
                               " tools, the most Orvex takes from one server");
      break;
    }
    if (listed_bytes > kListedBytesLimit) {
      failure = Failure::other(server.id + " listed more than " + std::to_string(kListedBytesLimit / (1024 * 1024)) +
                               " MiB of tools, the most Orvex takes from one server");
      break;
    }
    const std::string* next = result->string_at("nextCursor");
    if (next == nullptr) break;
    cursor = *next;
  }
  Registry& registry = host->mcp();
  registry.record(server, failure ? &*failure : nullptr);
  if (failure) co_return std::unexpected(std::move(*failure));
  tools = sound_tools(server.id, std::move(tools));
  registry.update(server, [&](Known& known) { known.tools = tools; });
  co_return tools;
}

orvex_engine::Task<Outcome<Value>> call_tool(std::shared_ptr<env::McpHost> host, McpServer server, std::string tool,
                                             Value arguments) {
  Value params(Object{{"name", Value(std::move(tool))}, {"arguments", std::move(arguments)}});
  Outcome<Value> result = co_await request(host, server, "tools/call", std::move(params), kCallTimeout);
  host->mcp().record(server, result ? nullptr : &result.error());
  co_return result;
}

}  // namespace orvex_mcp_server::client
