// The body of a streamed chat-completions request, and the tool entries it offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/inference.h"

namespace orvexcode_provider::chat_completion_wire {

// JSON: {"include_usage": <bool>}.
struct StreamOptions {
  bool include_usage = false;

  static auto json_record() {
    return orvex_json::record<StreamOptions>("StreamOptions",
                                             orvex_json::field("include_usage", &StreamOptions::include_usage));
  }
  friend bool operator==(const StreamOptions&, const StreamOptions&) = default;
};

// One request body. Written as one object: "model", "messages", "max_tokens", "temperature",
// "top_p", "presence_penalty" (each left out when unset), "tools" (left out when empty), "stream",
// "stream_options" (left out when unset), then every member of `extra` in its order.
struct ChatRequest {
  std::string model;
  orvex_json::Array messages;  // already in wire form
  std::optional<std::uint32_t> max_tokens;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<float> presence_penalty;
  orvex_json::Array tools;  // tool entries
  bool stream = false;
  std::optional<StreamOptions> stream_options;
  orvex_json::Object extra;  // written flat into the top level

  // The streamed request for `model`: the options' sampling settings and maximum length, usage
  // asked for, and as extras the options' reasoning effort followed by the members "provider",
  // "metadata", "service_tier", "reasoning_effort", "reasoning", "parallel_tool_calls" and
  // "response_format" of an object of provider options (a member given again replaces the
  // earlier value in its place). Nothing else of the provider options is sent.
  static ChatRequest streaming(std::string model, orvex_json::Array messages, orvex_json::Array tools,
                               const orvexcode_message::inference::GenerateOptions& options);

  orvex_json::Value to_value() const;
  // The compact JSON text of `to_value`.
  std::string to_json() const;
};

// Each definition as {"type": "function", "function": {"name", "description", "parameters"}}, in
// the order given.
orvex_json::Array convert_tools(std::span<const orvexcode_message::inference::ToolDefinition> tools);

}  // namespace orvexcode_provider::chat_completion_wire
