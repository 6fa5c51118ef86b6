#include "libs/tools/orvexcode-tools-core/context.h"

#include <utility>

namespace orvexcode_tools_core::tool {

ToolContextBuilder::ToolContextBuilder(std::string_view session_id, std::filesystem::path directory)
    : context_(std::string(session_id), std::move(directory)) {
  context_.message_id = "msg-001";
  context_.agent = "default";
}

ToolContext ToolContextBuilder::build() && {
  ToolContext context = std::move(context_);
  if (!base_set_) context.base_directory = context.directory;
  return context;
}

}  // namespace orvexcode_tools_core::tool
