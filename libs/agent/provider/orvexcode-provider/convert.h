// The conversation and tool list in the JSON shapes of the Anthropic Messages service and of the
// Google service. Each conversion maps a list to a list of JSON objects of the same length and
// order, keys in the order each service documents; none can fail.
#pragma once

#include <span>
#include <string_view>

#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/conversation.h"
#include "libs/protocol/types/orvexcode-message/inference.h"

namespace orvexcode_provider::convert {

inline constexpr std::string_view kLogTarget = "orvexcode_provider::convert";

using orvexcode_message::conversation::ContentPart;
using orvexcode_message::inference::ToolDefinition;

// {"name", "description", "input_schema"} per tool.
orvex_json::Array anthropic_tools(std::span<const ToolDefinition> tools);

// {"name", "description", "parameters"} per tool.
orvex_json::Array google_function_declarations(std::span<const ToolDefinition> tools);

// One content block per part. A tool call's "input" must be an object: null becomes {} silently;
// any other value that is no object becomes {} with a warning.
orvex_json::Array anthropic_content_blocks(std::span<const ContentPart> parts);

// One Google part per part. A tool call's input is sent unchanged as "args"; a tool result is
// answered by its tool-call id and loses its error flag; thinking is sent as "[Thinking: …]".
orvex_json::Array google_parts(std::span<const ContentPart> parts);

}  // namespace orvexcode_provider::convert
