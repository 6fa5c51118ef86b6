// The client side of the person's own MCP servers: one JSON-RPC exchange with one server, over a
// child's standard streams ("stdio") or MCP's streamable HTTP ("http"), and the one registry that
// remembers, for the life of the program, what is known of each server (its HTTP session, its
// last tool list, the outcome of the last call) and which stdio children run.
//
// Nothing of the registry is written to disk. Its state is tied to how a server is reached (its
// transport and auth): a change there drops what was remembered on the next use.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/settings/mcp.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_clock {
class Clock;
}
namespace orvex_http {
class Client;
}
namespace orvex_mcp_server::env {
class McpHost;
}

namespace orvex_mcp_server::client {

using orvex_settings::mcp::McpServer;

inline constexpr std::string_view kClientProtocol = "2025-06-18";
// The most bytes of one reply (an HTTP body, a line of a stdio server) that are read.
inline constexpr std::size_t kReplyLimit = 4 * 1024 * 1024;
inline constexpr std::chrono::seconds kListTimeout{20};
inline constexpr std::chrono::seconds kCallTimeout{120};
inline constexpr int kListPages = 20;
// The most tools, and the most bytes of "tools/list" results (their compact JSON, all pages
// together), taken from one server: a listing past either fails, naming the bound.
inline constexpr std::size_t kListedToolsLimit = 1000;
inline constexpr std::size_t kListedBytesLimit = 8 * 1024 * 1024;
// A tool name is 1 to 128 characters of A-Z, a-z, 0-9, "_", "-" and ".".
inline constexpr std::size_t kToolNameLimit = 128;

// Why an exchange failed: `auth` when credentials are refused or missing, `other` otherwise. The
// message is a whole sentence for the person or the agent.
struct Failure {
  enum class Kind : std::uint8_t { auth, other };
  Kind kind = Kind::other;
  std::string message;

  static Failure auth(std::string message) { return Failure{Kind::auth, std::move(message)}; }
  static Failure other(std::string message) { return Failure{Kind::other, std::move(message)}; }
  friend bool operator==(const Failure&, const Failure&) = default;
};

template <class T>
using Outcome = std::expected<T, Failure>;

// What one call reads from the secret store: the bearer token of a "bearer" server, the values of
// a stdio server's listed variables in their order.
struct Credentials {
  std::optional<std::string> token;
  std::vector<std::pair<std::string, std::string>> env;
};

enum class Status : std::uint8_t { unknown, connected, auth_needed, error, disabled };
std::string_view status_text(Status status);

// What is remembered of one server.
struct Known {
  Status status = Status::unknown;
  std::optional<std::string> error;
  std::optional<std::vector<orvex_json::Value>> tools;  // as the server listed them
  std::optional<std::string> session;                   // "Mcp-Session-Id"
  std::optional<std::uint64_t> checked_at;              // ms since the Unix epoch
  std::string fingerprint;
};

// The part of a configuration that decides how to connect: the compact JSON of [transport, auth].
std::string fingerprint(const McpServer& server);

class StdioProcess;

// How often a stdio child's resident size is looked at, and the size past which it is stopped.
struct MemoryWatch {
  std::chrono::milliseconds every{5000};
  std::uint64_t ceiling_kb = 1024 * 1024;
};

class Registry {
 public:
  explicit Registry(std::shared_ptr<const orvex_clock::Clock> clock);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A copy of what is remembered under the server's current configuration (status "disabled" for
  // a switched-off server, the stored status kept). Asking creates the entry.
  Known known(const McpServer& server);
  // The outcome of a call: its time, and the status and error it leads to.
  void record(const McpServer& server, const Failure* failure);
  // Applies `change` to the server's entry.
  void update(const McpServer& server, const std::function<void(Known&)>& change);
  // Drops the entry and stops the server's child.
  void forget(std::string_view id);
  // Stops every child; the remembered state stays.
  void stop_all();
  // Whether a child of the server is registered and runs.
  bool running(std::string_view id);
  // Unique across servers and calls; the first is 1.
  std::uint64_t next_id() { return ids_.fetch_add(1, std::memory_order_relaxed) + 1; }

  // The registered child of the server, when it still runs.
  std::shared_ptr<StdioProcess> live_process(std::string_view id);
  // Registers the child under the id; one registered before it is stopped.
  void register_process(const std::string& id, std::shared_ptr<StdioProcess> process);

  // The HTTP client every exchange shares, made on first use; its error text when it cannot be.
  std::expected<std::shared_ptr<orvex_http::Client>, std::string> http();

  const std::shared_ptr<const orvex_clock::Clock>& clock_handle() const { return clock_; }
  MemoryWatch memory_watch() const;
  void set_memory_watch(MemoryWatch watch);

 private:
  Known& entry(const McpServer& server);

  std::shared_ptr<const orvex_clock::Clock> clock_;
  mutable std::mutex lock_;
  std::map<std::string, Known, std::less<>> known_;
  std::mutex processes_lock_;
  std::map<std::string, std::shared_ptr<StdioProcess>, std::less<>> processes_;
  std::atomic<std::uint64_t> ids_{0};
  std::mutex http_lock_;
  std::shared_ptr<orvex_http::Client> http_;
  MemoryWatch watch_;
};

// ---- the exchange ----

// {"protocolVersion", "capabilities": {}, "clientInfo": {"name": "orvex", "version"}}.
orvex_json::Value initialize_params();

// The secrets the server's configuration needs, or the `auth` failure naming the missing one.
Outcome<Credentials> credentials(env::McpHost& host, const McpServer& server);

// One request: its "result", or why there is none. Runs the whole exchange (a start or handshake
// included) within `timeout`.
orvex_engine::Task<Outcome<orvex_json::Value>> request(std::shared_ptr<env::McpHost> host, McpServer server,
                                                       std::string method, orvex_json::Value params,
                                                       std::chrono::milliseconds timeout);
// "tools/list" page by page (at most `kListPages`, `kListedToolsLimit` tools and
// `kListedBytesLimit`), recorded; the sound tools (`sound_tools`) are remembered on success.
orvex_engine::Task<Outcome<std::vector<orvex_json::Value>>> list_tools(std::shared_ptr<env::McpHost> host,
                                                                       McpServer server);
// Whether a server's tool name is one: 1 to `kToolNameLimit` of A-Z, a-z, 0-9, "_", "-", ".".
bool valid_tool_name(std::string_view name);
// The listed tools that may reach an agent, in order: a tool without a valid name, one whose name
// came before, or one whose "inputSchema" is there but is no object is left out, each logged as a
// warning naming the server and the tool.
std::vector<orvex_json::Value> sound_tools(std::string_view server_id, std::vector<orvex_json::Value> listed);
// "tools/call" within `kCallTimeout`, recorded.
orvex_engine::Task<Outcome<orvex_json::Value>> call_tool(std::shared_ptr<env::McpHost> host, McpServer server,
                                                         std::string tool, orvex_json::Value arguments);

// ---- reading replies ----

// The "result" of one JSON-RPC message (null when it has none), or "the server said: …".
Outcome<orvex_json::Value> rpc_result(const orvex_json::Value& message);
// "<data.code>: <message>", or the message ("error" when it is not a text).
std::string rpc_error_text(const orvex_json::Value& error);
// With an id, whether a message carries it; without, whether one carries no id.
bool has_reply(const std::vector<orvex_json::Value>& messages, std::optional<std::uint64_t> id);

// An event stream read as it arrives: every event closed by a blank line is parsed once, its
// "data:" lines joined; an event not yet closed waits for more bytes.
class SseReader {
 public:
  void feed(std::string_view bytes);
  // The messages parsed so far, in stream order.
  std::vector<orvex_json::Value>& messages() { return messages_; }

 private:
  std::string pending_;  // "\r\n" made "\n"; what follows the last closed event
  bool carry_cr_ = false;
  std::vector<orvex_json::Value> messages_;
};
// The messages of a whole event-stream body.
std::vector<orvex_json::Value> sse_messages(std::string_view body);

// What one HTTP POST brought.
struct HttpReply {
  std::vector<orvex_json::Value> messages;
  std::uint16_t status = 0;
  std::optional<std::string> session;
  std::string excerpt;  // the body's start, for messages

  Outcome<orvex_json::Value> result_for(std::uint64_t id) const;
};

// One POST of `message` to the URL, with the session and token when given.
orvex_engine::Task<Outcome<HttpReply>> http_post(std::shared_ptr<orvex_http::Client> client, std::string url,
                                                 orvex_json::Value message, std::optional<std::string> session,
                                                 std::optional<std::string> token);

// ---- stdio children ----

// One running stdio server, shared by the registry and the calls using it. Its child leads a
// process group of its own and starts from an empty environment but for the program's PATH,
// HOME, USER, LOGNAME, TMPDIR and locale variables and the server's own listed variables; its
// standard error goes to the null device. Dropping the last reference kills the group.
class StdioProcess : public std::enable_shared_from_this<StdioProcess> {
 public:
  // Starts the child and its reader on the current engine; "could not start <command>: …".
  static Outcome<std::shared_ptr<StdioProcess>> start(const orvex_settings::mcp::StdioTransport& transport,
                                                      const Credentials& credentials);
  ~StdioProcess();

  // Writes one message and a line feed, whole, before `deadline`: a write that cannot finish by
  // then stops the server.
  orvex_engine::Task<Outcome<void>> send(orvex_json::Value message, std::chrono::steady_clock::time_point deadline);
  // Sends a request and waits for the reply with its id; "the server exited" when none can come,
  // or why the server was stopped, or the first line of its output that cannot be an answer.
  orvex_engine::Task<Outcome<orvex_json::Value>> request(std::uint64_t id, std::string method,
                                                         orvex_json::Value params,
                                                         std::chrono::steady_clock::time_point deadline);
  // Kills the child's group; later `alive` answers false. Harmless twice.
  void stop();
  // The same, the waiting calls failing with `why`.
  void stop_because(std::string why);
  // The child runs and its output is still being read.
  bool alive();
  std::optional<pid_t> pid() const { return pid_; }
  // How many requests were written and wait for their reply.
  std::size_t waiting() const;

  struct Shared;  // the state the reader shares

 private:
  StdioProcess() = default;
  std::optional<pid_t> pid_;
  std::shared_ptr<Shared> shared_;
};

// Watches the child's resident size every `MemoryWatch::every` and stops it past the ceiling.
void watch_memory(std::weak_ptr<StdioProcess> process, std::string server_id,
                  std::shared_ptr<const orvex_clock::Clock> clock, MemoryWatch watch);
// The resident size (VmRSS) of a process in KiB, from /proc/<pid>/status; none when unreadable.
std::optional<std::uint64_t> resident_kb(pid_t pid);

// The environment a stdio child starts from: the program's PATH, HOME, USER, LOGNAME, TMPDIR and
// locale variables (those set), then the credentials' pairs.
std::vector<std::pair<std::string, std::string>> child_environment(const Credentials& credentials);

}  // namespace orvex_mcp_server::client
