// What the MCP server needs of the program: the agents' host (the windows, the agents' state, the
// inbox, the command dispatcher) and, as the server grows, the operations of its own.
#pragma once

#include "desktop/agents/env.h"

namespace orvex_mcp_server::env {

class McpHost : public virtual orvex_agents::env::AgentsHost {
 public:
  ~McpHost() override = default;
};

}  // namespace orvex_mcp_server::env
