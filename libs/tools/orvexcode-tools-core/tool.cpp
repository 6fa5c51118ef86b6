#include "libs/tools/orvexcode-tools-core/tool.h"

#include <utility>

namespace orvexcode_tools_core::tool {

ToolOutput ToolOutput::with_metadata(orvex_json::Value value) && {
  metadata = std::move(value);
  return std::move(*this);
}

std::optional<std::vector<std::string>> Tool::discovery_skills() const { return std::nullopt; }

std::optional<orvex_json::Value> Tool::mcp_metadata() const { return std::nullopt; }

orvex_engine::Task<std::expected<std::optional<PermissionRequest>, ToolError>> Tool::prepare_permission(
    orvex_json::Value /*arguments*/) const {
  co_return std::nullopt;
}

bool Tool::runs_selected_skill() const { return false; }

// Not coroutines: each answers `execute`'s own task, which runs when awaited.
orvex_engine::Task<ToolResult> Tool::execute_selected_skill(orvex_json::Value arguments,
                                                            const ToolContext& context) const {
  return execute(std::move(arguments), context);
}

orvex_engine::Task<ToolResult> Tool::execute_after_permission(orvex_json::Value arguments,
                                                              const ToolContext& context) const {
  return execute(std::move(arguments), context);
}

bool Tool::has_verified_skill_reader() const { return false; }

}  // namespace orvexcode_tools_core::tool
