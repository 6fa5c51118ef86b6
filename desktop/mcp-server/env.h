// What the MCP server needs of the program: the agents' host (the windows, the agents' state, the
// inbox, the command dispatcher) and, as the server grows, the operations of its own.
#pragma once

#include <string>
#include <vector>

#include <expected>
#include <memory>

#include "desktop/agents/env.h"
#include "desktop/consent/decision_log.h"
#include "desktop/shared/permissions/permission.h"
#include "desktop/wm-types/error.h"
#include "libs/platform/engine/task.h"

namespace rurodi::store {
class Store;
}

namespace orvex_mcp_server::client {
class Registry;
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

// What the person answered on a permission card.
struct AskOutcome {
  bool granted = false;
  bool expired = false;  // nobody answered, rather than a refusal
  std::optional<orvex_desktop_permissions::PermissionScope> scope;
  bool too_many = false;  // refused without a card: the caller has as many waiting as it may
};

class McpHost : public virtual orvex_agents::env::AgentsHost {
 public:
  ~McpHost() override = default;

  // The task database, opened on first use; its error when it cannot be opened.
  virtual std::expected<std::shared_ptr<rurodi::store::Store>, orvex_wm_types::error::ApiError> rurodi() = 0;
  // Whether a grant stored earlier allows the requester this command for exactly this literal:
  // a session or persistent one, or with a workspace, one stored for that workspace.
  virtual bool allows_command(std::string_view command, std::string_view literal, std::string_view requester,
                              const std::optional<std::string>& workspace) = 0;
  // Audited always; stored for every scope but "once". True when the scope is persistent.
  virtual bool record_command_grant(orvex_desktop_permissions::PermissionScope scope, std::string command,
                                    std::string literal, std::string requester,
                                    std::optional<std::string> workspace) = 0;
  // Appends an access decision the server made to the decision log.
  virtual void record_decision(orvex_policy::permissions::DecisionRecord record) = 0;
  // The request shown to the person as a card, and their answer.
  virtual orvex_engine::Task<AskOutcome> ask(orvex_desktop_permissions::PermissionRequest request) = 0;
  // The documentation topics, then the kit files, in their fixed order.
  virtual std::vector<DevResource> dev_resources() = 0;
  // The one registry of the person's own MCP servers, for the life of the program.
  virtual client::Registry& mcp() = 0;
};

}  // namespace orvex_mcp_server::env
