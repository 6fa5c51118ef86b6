// The MCP server's endpoint: one JSON-RPC 2.0 message that an agent program POSTed to
// "/mcp/<package>[/<instance>]" on the command port, answered with an HTTP status and a JSON body
// (protocol version "2025-06-18", server name "orvex"). The server keeps no session: every POST
// is answered on its own. What it offers: the tool list, the tool calls (each one command of the
// command API under the calling agent's own identity), and the identity of the caller.
#pragma once

#include <chrono>
#include <map>
#include <vector>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/mcp-server/env.h"
#include "desktop/mcp-server/route.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server {

inline constexpr std::string_view kProtocolVersion = "2025-06-18";
inline constexpr std::string_view kServerName = "orvex";

// The server's instructions to every client (673 bytes).
std::string_view instructions();

// The program's version as the server reports it: the first text `set_app_version` recorded, or
// "0.1.0" before one was.
void set_app_version(std::string_view version);
std::string_view app_version();

// The caller a route names: an agent of the package, named by the instance (the package's own
// name when there is none).
orvex_wm_types::caller::Caller caller_of(std::string_view package, std::optional<std::string_view> instance);

// The name the second route segment may act as: the current name of the running coding agent of
// `package` it finds (following the names the person gave it before); none otherwise, so that the request acts as the package's own agent, which
// holds no agent's mail or grants.
std::optional<std::string> acting_instance(env::McpHost& host, std::string_view package,
                                           std::optional<std::string_view> instance);

// The caller a request acts as, for its tool list and its tool calls alike: `caller_of` the
// package and its `acting_instance`.
orvex_wm_types::caller::Caller acting_caller(env::McpHost& host, std::string_view package,
                                             std::optional<std::string_view> instance);

// The builtin tools: fifteen definitions in their fixed order.
orvex_json::Array builtin_tools();
namespace inbox {
// The definitions of "read_inbox" and "read_message".
orvex_json::Array tools();
}  // namespace inbox

// One package command offered as a tool.
struct AppCommandTool {
  std::string name;  // "<package>-<command>"
  std::string package;
  std::string command;
  orvex_json::Value definition;
};
// The app-command tools of the installed packages, in the host's order of manifests and then of
// command names; a name that two (package, command) pairs make is not offered, and kept apart
// with the pairs that make it.
struct AppCommandTools {
  std::vector<AppCommandTool> tools;
  std::map<std::string, std::vector<std::string>> ambiguous;
};
AppCommandTools app_command_tools(env::McpHost& host);
// " Returns: { key: text, … }.", each text whole, or only up to its first " — " when short.
std::string returns_line(const orvex_json::Object& returns, bool full);

// The local tool list, the same for every caller.
orvex_json::Array tools(env::McpHost& host);

// {"address", "windowId", "workspace", "awaitingReply"} of an address.
orvex_json::Value whoami(env::McpHost& host, std::string_view address);

// How long one tool call may take on the host's clock (the longest wait a tool has is the seat
// hand-over's 900 s), and the largest answer it may give.
inline constexpr std::chrono::seconds kToolLimit{960};
inline constexpr std::size_t kAnswerBound = 8 * 1024 * 1024;

// One "tools/call": {"content": [{"type": "text", "text"}], "isError"}. Never fails: a call still
// running at `limit` is cancelled and answered as such, and an answer over `kAnswerBound` is
// answered as too large.
orvex_engine::Task<orvex_json::Value> call_tool(std::shared_ptr<env::McpHost> host, std::string package,
                                                std::optional<std::string> instance, orvex_json::Value params,
                                                std::chrono::nanoseconds limit = kToolLimit);

// Who a message's token says sent it: the holder of the command port's own token, which may name
// any route, or a package's agent through the hook token minted for that package's route.
enum class Sender : std::uint8_t { CommandPort, PackageHook };

// One message of the endpoint: (200, the result or error body) for a request (an object with a
// method and an id), (202, {}) for a notification (an object with a method and no id), (400, a
// -32600 error without an id) for anything else: a JSON array (batches are not part of the
// protocol version served), an object with no text method (a response among them: this server
// sends no requests), an id that is not a text, an integer or null, a "jsonrpc" other than
// "2.0", and a body that is no message at all. The cards a message raises count against its
// sender: the command port's client is one caller whatever route it names; a package's agent is
// the agent the route names.
orvex_engine::Task<std::pair<int, orvex_json::Value>> serve(std::shared_ptr<env::McpHost> host, orvex_json::Value body,
                                                           std::string package, std::optional<std::string> instance,
                                                           Sender sender);

// Whether a request's Host (and Origin, when it carries one) names this machine: 127.0.0.1,
// localhost or [::1], on `port` or with no port. A page elsewhere whose name was made to point
// here never does.
bool from_this_machine(std::optional<std::string_view> host_header, std::optional<std::string_view> origin,
                       std::uint16_t port);

}  // namespace orvex_mcp_server
