// The tools of the person's own MCP servers offered to the agents the person gave them to: named
// "<server id>__<tool name>" in one flat list, split back on a call, and each call checked against
// the server's access rule and approved by the person (once per server and tool, for the scope
// they choose) before it is passed on. Results come back as the server gave them.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/settings/mcp.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/wm-types/caller.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"

namespace orvex_mcp_server::env {
class McpHost;
}

namespace orvex_mcp_server::proxy {

// (server id, tool name) of "<id>__<tool>" with a valid id and a tool; none otherwise.
std::optional<std::pair<std::string, std::string>> split(std::string_view name);

// The server's name when it is not blank, else its id.
std::string label(const orvex_settings::mcp::McpServer& server);

// The tools renamed "<id>__<name>", their descriptions prefixed "[<label>, via Orvex] ", an input
// schema {"type": "object"} where they have none; a tool without a text name is left out.
orvex_json::Array namespace_tools(const orvex_settings::mcp::McpServer& server, const std::vector<orvex_json::Value>& tools);

// The card a call puts before the person.
orvex_desktop_permissions::PermissionRequest request_for(const orvex_wm_types::caller::Caller& caller,
                                                         const orvex_settings::mcp::McpServer& server,
                                                         std::string_view tool);

// One call of `tool` on the server `server_id` for the caller: the server's result unchanged, or
// the text of why not.
orvex_engine::Task<std::expected<orvex_json::Value, std::string>> call(std::shared_ptr<env::McpHost> host,
                                                                       orvex_wm_types::caller::Caller caller,
                                                                       std::string server_id, std::string tool,
                                                                       orvex_json::Value arguments);

// The proxied tools of the caller's servers, in their order: the remembered lists where there are
// any, the others listed now, side by side. A server that fails to list adds nothing.
orvex_engine::Task<orvex_json::Array> proxied_tools(std::shared_ptr<env::McpHost> host,
                                                    orvex_wm_types::caller::Caller caller);

// The agent's part of its MCP configuration: {"servers": [{"id", "name", "tools"}]}, the tools
// those the registry remembers, and for the package "codex" "unmanaged". Contacts no server.
orvex_json::Value for_agent(env::McpHost& host, std::string_view package, std::optional<std::string_view> instance);

}  // namespace orvex_mcp_server::proxy
