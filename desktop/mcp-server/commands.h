// The `mcp` commands: the person's management of their own MCP servers (the list with each
// server's state, saving, removing, secrets, a connection test), and the two any caller may use
// to see and call the servers it was given.
#pragma once

#include <vector>

#include <memory>
#include <string>
#include <string_view>

#include "desktop/settings/mcp.h"
#include "desktop/wm-types/caller.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server::env {
class McpHost;
}

namespace orvex_mcp_server::commands {

using orvex_wm_types::error::Result;

inline constexpr std::string_view kPersonOnly =
    "MCP servers and who may use them are the person's to change, in Settings ▸ MCP";

// "mcp.servers", "mcp.save", "mcp.remove", "mcp.setSecret", "mcp.test", "mcp.list" and "mcp.call",
// for the dispatcher's table.
std::vector<std::string_view> names();

// Runs the command for the caller. The person's own commands refuse every other caller before
// their arguments are read (a command-port client counts as the person under the isolated test
// route); "mcp.list" and "mcp.call" follow the servers' access rules, which give a command-port
// client nothing.
orvex_engine::Task<Result<orvex_json::Value>> command(std::shared_ptr<env::McpHost> host,
                                                      orvex_wm_types::caller::Caller caller, std::string name,
                                                      orvex_json::Value args);

// The server cleaned (id, name, URL and command trimmed; blank targets dropped) and checked.
Result<orvex_settings::mcp::McpServer> validated(orvex_settings::mcp::McpServer server);

// {"name", "description"} of a tool description; texts only, else "".
orvex_json::Value tool_summary(const orvex_json::Value& tool);

}  // namespace orvex_mcp_server::commands
