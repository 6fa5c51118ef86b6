// Custom tools for the Claude command-line program: the system's tools served over MCP in place
// of the program's built-in ones. Each run gets a private MCP configuration file naming the HTTP
// server with the system's tools and any stdio servers; the built-in tools to forbid are learnt
// once per process by asking the program, with a fixed list when that fails.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/error.h"

namespace orvexcode_provider::claude_cli {

// How long the tool-discovery query may run before it is killed.
inline constexpr std::chrono::milliseconds kDiscoveryLimit = std::chrono::seconds(60);
inline constexpr std::string_view kFallbackTools =
    "Agent,AskUserQuestion,Bash,CronCreate,CronDelete,CronList,Edit,EnterPlanMode,EnterWorktree,ExitPlanMode,Glob,"
    "Grep,KillShell,LSP,MultiEdit,NotebookEdit,Read,Skill,Task,TaskOutput,TaskStop,TodoRead,TodoWrite,ToolSearch,"
    "WebFetch,WebSearch,Write";

// A stdio MCP server the program starts itself.
struct ExternalMcpServer {
  std::string command;
  std::vector<std::string> args;
  std::unordered_map<std::string, std::string> env;
};

struct McpCliConfig {
  std::string url{};                                    // the HTTP MCP server with the system's tools
  std::unordered_map<std::string, std::string> headers{}; // sent by the program to that server; never logged
  std::unordered_map<std::string, ExternalMcpServer> external_servers{};
  bool use_custom_tools = false;
};

// The configuration as one compact JSON object: {"mcpServers":{"orvexcode-tools":{"type":"sse",
// "url":…,"headers":{…} when any},<name>:{"command":…,"args":[…],"env":{…}}…}}.
std::string mcp_config_text(const McpCliConfig& config);

// Writes the configuration to a new file of a random name in `folder` (a private folder of the
// caller's), created exclusively with permission bits 0600 and without following a link.
// Failures are `Internal` "Failed to write MCP config: " and the system's error.
std::expected<std::filesystem::path, error::ProviderError> generate_mcp_config(const McpCliConfig& config,
                                                                               const std::filesystem::path& folder);

// "ToolSearch,mcp__orvexcode-tools__*", then ",mcp__<name>__*" per external server.
std::string get_allowed_tools_pattern(const McpCliConfig* config);

// The tool names of a discovery answer: one per line, list marks and emphasis stripped, kept
// when they start with an ASCII capital and hold only ASCII letters and digits.
std::vector<std::string> parse_tool_names(std::string_view result);

// The fallback list, split at ",".
std::vector<std::string> fallback_tools();

// Asks `program` for its built-in tools (stdin from the null device, in an empty private folder,
// killed after `limit`). Blocks.
std::expected<std::vector<std::string>, error::ProviderError> discover_tools_uncached(
    const std::optional<std::string>& program, std::chrono::milliseconds limit = kDiscoveryLimit);

// The built-in tool list, filled once (by discovery, or the fallback list when that fails) and
// kept; concurrent callers wait for the one filling it. The process has one (`process_wide`);
// tests make their own.
class ToolCache {
 public:
  // Blocks while the discovery runs.
  std::vector<std::string> discover_builtin_tools(const std::optional<std::string>& program,
                                                  std::chrono::milliseconds limit = kDiscoveryLimit);
  static const std::shared_ptr<ToolCache>& process_wide();

 private:
  std::mutex mutex_;
  std::optional<std::vector<std::string>> tools_;
};

}  // namespace orvexcode_provider::claude_cli
