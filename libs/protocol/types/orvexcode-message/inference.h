// The options of one model call: the tools offered, the tool choice, sampling settings, provider
// extras, the reasoning level and the call's cancellation; and the rules that turn them into what
// an adapter sends (the effective tool choice, an explicitly requested reasoning-effort slug).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "libs/platform/engine/cancel.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"

namespace orvexcode_message::inference {

// One tool offered to the model. JSON: exactly "name", "description", "parameters".
struct ToolDefinition {
  std::string name;
  std::string description;
  orvex_json::Value parameters;  // the JSON schema of the arguments, written unchanged

  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolDefinition>("ToolDefinition", field("name", &ToolDefinition::name),
                                              field("description", &ToolDefinition::description),
                                              field("parameters", &ToolDefinition::parameters));
  }
  friend bool operator==(const ToolDefinition&, const ToolDefinition&) = default;
};

// Which tool the model must call; each adapter renders it for its service (no JSON form here).
namespace tool_choice {
struct Auto {  // the model decides
  friend bool operator==(const Auto&, const Auto&) = default;
};
struct Required {  // the model must call some tool
  friend bool operator==(const Required&, const Required&) = default;
};
struct Named {  // the model must call this tool
  std::string name;
  friend bool operator==(const Named&, const Named&) = default;
};
}  // namespace tool_choice

using ToolChoice = std::variant<tool_choice::Auto, tool_choice::Required, tool_choice::Named>;

enum class ReasoningEffort : std::uint8_t { Low, Medium, High };

inline auto json_words(std::type_identity<ReasoningEffort>) {
  return orvex_json::words<ReasoningEffort>(
      {{ReasoningEffort::Low, "low"}, {ReasoningEffort::Medium, "medium"}, {ReasoningEffort::High, "high"}});
}

// The knowledge-search tool that a conversation is made to call until a tool has answered.
inline constexpr std::string_view kSearchKnowledge = "search_knowledge";
// The start of a tool result's text that marks it as failed, flag or no flag.
inline constexpr std::string_view kToolErrorPrefix = "Tool error:";
// The text `explicit_reasoning_effort` answers for a "reasoning_effort" entry that is no string.
inline constexpr std::string_view kEffortNotText = "reasoning effort must be a capability slug";

// Everything is empty or absent by default. Copies share the cancellation token (a copy and its
// source observe the same cancellation) and copy everything else.
struct GenerateOptions {
  std::vector<ToolDefinition> tools;
  std::optional<std::string> system;
  std::optional<ToolChoice> tool_choice;
  // Provider-specific extras, a JSON object; "reasoning_effort" is read here.
  std::optional<orvex_json::Value> provider_options;
  std::optional<float> temperature;
  std::optional<float> top_p;
  std::optional<float> presence_penalty;
  std::optional<std::uint32_t> max_tokens;
  std::optional<orvex_engine::CancelToken> cancel;
  std::optional<ReasoningEffort> reasoning_effort;

  // The tool choice to send (absent: send none). An explicit choice wins. Otherwise, when
  // "search_knowledge" is offered, the model is made to call it until the conversation holds a
  // successful tool result: one not flagged as an error whose text does not begin with
  // "Tool error:".
  std::optional<ToolChoice> effective_tool_choice(std::span<const conversation::Message> messages) const;

  // The slug under "reasoning_effort" of `provider_options` as written, when there is one; an
  // entry that is no string, or no capability slug, is an error.
  std::expected<std::optional<std::string>, std::string> explicit_reasoning_effort() const;
};

}  // namespace orvexcode_message::inference
