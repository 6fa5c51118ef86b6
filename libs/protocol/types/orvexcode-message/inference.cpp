#include "libs/protocol/types/orvexcode-message/inference.h"

#include "libs/protocol/types/orvexcode-message/reasoning_options.h"

namespace orvexcode_message::inference {

namespace {

bool is_successful_result(const conversation::ContentPart& part) {
  const auto* result = std::get_if<conversation::content_part::ToolResult>(&part);
  return result != nullptr && result->is_error != true && !result->content.starts_with(kToolErrorPrefix);
}

}  // namespace

std::optional<ToolChoice> GenerateOptions::effective_tool_choice(
    std::span<const conversation::Message> messages) const {
  if (tool_choice) return *tool_choice;
  bool offered = false;
  for (const ToolDefinition& tool : tools) offered = offered || tool.name == kSearchKnowledge;
  if (!offered) return std::nullopt;
  for (const conversation::Message& message : messages) {
    for (const conversation::ContentPart& part : message.content) {
      if (is_successful_result(part)) return std::nullopt;
    }
  }
  return tool_choice::Named{std::string(kSearchKnowledge)};
}

std::expected<std::optional<std::string>, std::string> GenerateOptions::explicit_reasoning_effort() const {
  const orvex_json::Value* entry = provider_options ? provider_options->find("reasoning_effort") : nullptr;
  if (entry == nullptr) return std::nullopt;
  if (!entry->is_string()) return std::unexpected(std::string(kEffortNotText));
  if (auto valid = reasoning_options::validate_effort(entry->as_string()); !valid)
    return std::unexpected(std::move(valid.error()));
  return entry->as_string();
}

}  // namespace orvexcode_message::inference
