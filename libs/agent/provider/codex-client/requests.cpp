#include "libs/agent/provider/codex-client/requests.h"

#include <utility>

#include "libs/agent/provider/codex-client/tool_schema.h"
#include "libs/platform/json/codec.h"

namespace orvex_codex_client::requests {

ContentItem ContentItem::input_text(std::string text) {
  return {.type = "input_text", .text = std::move(text), .image_url = std::nullopt};
}

ContentItem ContentItem::output_text(std::string text) {
  return {.type = "output_text", .text = std::move(text), .image_url = std::nullopt};
}

ContentItem ContentItem::input_image(std::string image_url) {
  return {.type = "input_image", .text = std::nullopt, .image_url = std::move(image_url)};
}

namespace {

ConversationItem message(std::string role, std::vector<ContentItem> content) {
  ConversationItem item;
  item.type = "message";
  item.role = std::move(role);
  item.content = std::move(content);
  return item;
}

}  // namespace

ConversationItem ConversationItem::user_message(std::string text) {
  return message("user", {ContentItem::input_text(std::move(text))});
}

ConversationItem ConversationItem::assistant_message(std::string text) {
  return message("assistant", {ContentItem::output_text(std::move(text))});
}

ConversationItem ConversationItem::user_parts(std::vector<ContentItem> parts) {
  return message("user", std::move(parts));
}

Tool Tool::function_with_params(std::string name, std::string description, orvex_json::Value parameters) {
  const bool strict = tool_schema::normalize(parameters);
  return {.type = "function",
          .name = std::move(name),
          .description = std::move(description),
          .strict = strict,
          .parameters = std::move(parameters)};
}

Tool Tool::function_with_params(const orvexcode_message::inference::ToolDefinition& definition) {
  return function_with_params(definition.name, definition.description, definition.parameters);
}

ResponsesApiRequest ResponsesApiRequest::text(std::string model, std::string text) {
  ResponsesApiRequest request;
  request.model = std::move(model);
  request.input.push_back(ConversationItem::user_message(std::move(text)));
  return request;
}

ResponsesApiRequest ResponsesApiRequest::with_tools(std::vector<Tool> tools) && {
  this->tools = std::move(tools);
  return std::move(*this);
}

ResponsesApiRequest ResponsesApiRequest::with_tools(std::vector<Tool> tools) const& {
  return ResponsesApiRequest(*this).with_tools(std::move(tools));
}

ResponsesApiRequest ResponsesApiRequest::with_reasoning_effort(std::string effort) && {
  reasoning = ReasoningConfig{.effort = std::move(effort)};
  return std::move(*this);
}

ResponsesApiRequest ResponsesApiRequest::with_reasoning_effort(std::string effort) const& {
  return ResponsesApiRequest(*this).with_reasoning_effort(std::move(effort));
}

ResponsesApiRequest ResponsesApiRequest::with_reasoning_effort(
    orvexcode_message::inference::ReasoningEffort effort) && {
  return std::move(*this).with_reasoning_effort(std::string(orvex_json::word_of(effort)));
}

ResponsesApiRequest ResponsesApiRequest::with_reasoning_effort(
    orvexcode_message::inference::ReasoningEffort effort) const& {
  return ResponsesApiRequest(*this).with_reasoning_effort(effort);
}

std::string to_json(const ResponsesApiRequest& request) { return orvex_json::to_json(request); }

}  // namespace orvex_codex_client::requests
