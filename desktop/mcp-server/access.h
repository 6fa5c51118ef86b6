// Who besides the person may use a configured MCP server: the caller as the access rules see it,
// whether a server's rule admits it, the servers a caller may use, and the rule as short labels
// for the settings page.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/settings/mcp.h"
#include "desktop/wm-types/caller.h"

namespace orvex_mcp_server::env {
class McpHost;
}

namespace orvex_mcp_server::access {

struct Who {
  enum class Kind : unsigned char { person, system, agent, nobody };
  Kind kind = Kind::nobody;
  // For an agent: its package, its name and the role of its running instance.
  std::string package;
  std::string name;
  std::optional<std::string> role;

  // The console is the person and the system caller the assistant; an agent carries the role of
  // the running instance its name resolves to; packages, tasks and command-port clients are
  // nobody.
  static Who of(env::McpHost& host, const orvex_wm_types::caller::Caller& caller);
};

// A switched-off server admits nobody; otherwise the person always, the assistant when the rule
// says so, an agent by the rule's scope, and nobody else.
bool allows(const orvex_settings::mcp::McpServer& server, const Who& who);

// Copies of the configured servers the caller may use, in the settings' order.
std::vector<orvex_settings::mcp::McpServer> servers_for(env::McpHost& host, const orvex_wm_types::caller::Caller& caller);

// The rule as labels: `system_label` when the assistant may, then "All agents", or one label per
// target ("All Claude agents", an agent's name, "Role: review").
std::vector<std::string> chips(const orvex_settings::mcp::McpServer& server, std::string_view system_label);

}  // namespace orvex_mcp_server::access

namespace orvex_mcp_server::codex {

// The MCP servers the Codex agent's own configuration (config.toml in CODEX_HOME, else in
// ~/.codex) names that are neither "orvex" nor among `configured`, sorted. A line scan of its
// [mcp_servers] table and [mcp_servers.<name>] tables, not a TOML parse.
std::vector<std::string> unmanaged(const std::vector<std::string>& configured);
// The same over the text of such a file.
std::vector<std::string> unmanaged_in(std::string_view text, const std::vector<std::string>& configured);
// The key a line starts with: a quoted name, or the run of ASCII letters, digits, "-" and "_".
std::optional<std::string> first_key(std::string_view line);

}  // namespace orvex_mcp_server::codex
