#pragma once
// What an agent tool is. Tools are shared objects held as `std::shared_ptr<const Tool>` and called
// through this interface; a tool supplies its identity, its argument schema and `execute`, and
// everything else has a default.
//
// The asynchronous operations answer a task of the engine (`orvex_engine::Task`): its frame is on
// the heap and it may be resumed on any worker. A task that takes the context reads it until it
// ends: the caller keeps the context alive until then.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/engine/task.h"
#include "libs/platform/json/value.h"
#include "libs/tools/orvexcode-tools-core/context.h"
#include "libs/tools/orvexcode-tools-core/error.h"

namespace orvexcode_tools_core::tool {

// What a call answers: `output` is what the caller hands back as the tool's answer.
struct ToolOutput {
  std::string title;
  std::string output;
  orvex_json::Value metadata;  // null unless set

  // The output with `value` in place of its metadata.
  ToolOutput with_metadata(orvex_json::Value value) &&;
};

using ToolResult = std::expected<ToolOutput, ToolError>;

// What a tool asks the person to allow before it runs.
struct PermissionRequest {
  std::string title;
  orvex_json::Value metadata;
};

class Tool {
 public:
  virtual ~Tool() = default;

  // The tool's name.
  virtual std::string_view id() const = 0;
  virtual std::string_view description() const = 0;
  // The names of the skills the tool makes discoverable; none by default.
  virtual std::optional<std::vector<std::string>> discovery_skills() const;
  // The JSON Schema of the arguments.
  virtual orvex_json::Value parameters_schema() const = 0;
  // The tool's MCP metadata object; none by default.
  virtual std::optional<orvex_json::Value> mcp_metadata() const;

  // What must be allowed before the call runs; by default nothing (the arguments are dropped).
  virtual orvex_engine::Task<std::expected<std::optional<PermissionRequest>, ToolError>> prepare_permission(
      orvex_json::Value arguments) const;
  // Whether callers run the tool through `execute_selected_skill`; false by default.
  virtual bool runs_selected_skill() const;
  // By default `execute` with the same arguments.
  virtual orvex_engine::Task<ToolResult> execute_selected_skill(orvex_json::Value arguments,
                                                                const ToolContext& context) const;
  virtual orvex_engine::Task<ToolResult> execute(orvex_json::Value arguments, const ToolContext& context) const = 0;
  // By default `execute` with the same arguments.
  virtual orvex_engine::Task<ToolResult> execute_after_permission(orvex_json::Value arguments,
                                                                  const ToolContext& context) const;
  // Whether the tool reads skills only through a verified reader; false by default.
  virtual bool has_verified_skill_reader() const;
};

}  // namespace orvexcode_tools_core::tool
