#include "libs/agent/provider/orvexcode-provider/chat_request.h"

#include <array>
#include <string_view>
#include <utility>

#include "libs/platform/json/write.h"

namespace orvexcode_provider::chat_completion_wire {

namespace {

// The provider options that are sent, in the order they are copied.
constexpr std::array<std::string_view, 7> kForwardedOptions = {
    "provider", "metadata", "service_tier", "reasoning_effort", "reasoning", "parallel_tool_calls", "response_format"};

}  // namespace

ChatRequest ChatRequest::streaming(std::string model, orvex_json::Array messages, orvex_json::Array tools,
                                   const orvexcode_message::inference::GenerateOptions& options) {
  orvex_json::Object extra;
  if (options.reasoning_effort) extra.set("reasoning_effort", orvex_json::to_value(*options.reasoning_effort));
  if (options.provider_options) {
    if (const orvex_json::Object* given = options.provider_options->if_object()) {
      for (std::string_view key : kForwardedOptions) {
        if (const orvex_json::Value* value = given->find(key)) extra.set(std::string(key), *value);
      }
    }
  }
  return ChatRequest{.model = std::move(model),
                     .messages = std::move(messages),
                     .max_tokens = options.max_tokens,
                     .temperature = options.temperature,
                     .top_p = options.top_p,
                     .presence_penalty = options.presence_penalty,
                     .tools = std::move(tools),
                     .stream = true,
                     .stream_options = StreamOptions{.include_usage = true},
                     .extra = std::move(extra)};
}

orvex_json::Value ChatRequest::to_value() const {
  orvex_json::Object body;
  body.push_back("model", model);
  body.push_back("messages", messages);
  if (max_tokens) body.push_back("max_tokens", *max_tokens);
  if (temperature) body.push_back("temperature", orvex_json::to_value(*temperature));
  if (top_p) body.push_back("top_p", orvex_json::to_value(*top_p));
  if (presence_penalty) body.push_back("presence_penalty", orvex_json::to_value(*presence_penalty));
  if (!tools.empty()) body.push_back("tools", tools);
  body.push_back("stream", stream);
  if (stream_options) body.push_back("stream_options", orvex_json::to_value(*stream_options));
  for (const auto& [key, value] : extra) body.push_back(key, value);
  return orvex_json::Value(std::move(body));
}

std::string ChatRequest::to_json() const { return orvex_json::to_string(to_value()); }

orvex_json::Array convert_tools(std::span<const orvexcode_message::inference::ToolDefinition> tools) {
  orvex_json::Array entries;
  entries.reserve(tools.size());
  for (const auto& tool : tools) {
    entries.emplace_back(orvex_json::Object{{"type", "function"}, {"function", orvex_json::to_value(tool)}});
  }
  return entries;
}

}  // namespace orvexcode_provider::chat_completion_wire
