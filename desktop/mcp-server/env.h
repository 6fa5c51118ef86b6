// What the MCP server needs of the program: the agents' host (the windows, the agents' state, the
// inbox, the command dispatcher) and, as the server grows, the operations of its own.
#pragma once

#include <string>
#include <vector>

#include <expected>
#include <memory>

#include "desktop/agents/env.h"
#include "desktop/wm-types/error.h"

namespace rurodi::store {
class Store;
}

namespace orvex_mcp_server::env {

// One package-development resource: a documentation topic or a kit file.
struct DevResource {
  std::string name;  // the topic id, or the kit path
  std::string title;
  std::string description;
  std::string path;  // the file the content comes from; decides the MIME type
  std::string text;
  bool kit = false;
};

class McpHost : public virtual orvex_agents::env::AgentsHost {
 public:
  ~McpHost() override = default;

  // The task database, opened on first use; its error when it cannot be opened.
  virtual std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError> rurodi() = 0;
  // The documentation topics, then the kit files, in their fixed order.
  virtual std::vector<DevResource> dev_resources() = 0;
};

}  // namespace orvex_mcp_server::env
