// The two directions between the memory's model interface and the workbench's model adapters:
// a memory request as the adapter's conversation and options, and an adapter's error as the
// memory's error, with one warning that never carries the adapter's own text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/ai/memory-llm/memory_llm.h"

namespace memory_provider_orvex::mapping {

inline constexpr std::string_view kTarget = "memory_provider_orvex::mapping";

struct AdapterRequest {
  std::vector<orvexcode_provider::Message> messages;
  orvexcode_provider::GenerateOptions options;
};

// The messages projected in order (the first failure is the result) and the generate options:
// the system text, the tools, the effort when it is exactly "low", "medium" or "high", and the
// provider options {"require_completion": true, "reasoning_effort": <effort when not empty>,
// "response_format": {"type": "json_schema", "json_schema": {"name", "strict": true, "schema"}}}
// (the name "response" when the request names none).
memory_llm::Result<AdapterRequest> request(const memory_llm::LlmRequest& request);

// Whether the adapter of that provider id sends the options' "response_format" on (the
// chat-completions adapters and Codex). The others get the schema in the system text.
bool carries_response_format(std::string_view provider_id) noexcept;

// The line that asks an adapter without structured output for the schema's shape:
// "Answer with one JSON value that matches this JSON Schema: <schema as compact JSON>".
std::string schema_instruction(const orvex_json::Value& schema);

// "request_failed", "request_not_sent", ..., "api_error": the adapter error's kind label.
std::string_view kind_label(const orvexcode_provider::error::ProviderError& error) noexcept;

memory_llm::LlmError error(const orvexcode_provider::error::ProviderError& error);

// One warning (the context as its message; "stage", "model", "kind" and, for a service status,
// "status"), then `error`.
memory_llm::LlmError logged(std::string_view stage, std::string_view model, std::string_view context,
                            const orvexcode_provider::error::ProviderError& error);

}  // namespace memory_provider_orvex::mapping
