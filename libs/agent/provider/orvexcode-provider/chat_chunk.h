// The pieces of a streamed chat-completions chunk that every decoder of that wire reads the same
// way: a tool-call delta and the usage object. Each decoder declares its own chunk around them,
// because the decoders differ in which members they require.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/protocol/types/orvexcode-message/stream.h"

namespace orvexcode_provider::chat_completion_wire {

struct FunctionDelta {
  std::optional<std::string> name;
  std::optional<std::string> arguments;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<FunctionDelta>("FunctionDelta", field("name", &FunctionDelta::name),
                                             field("arguments", &FunctionDelta::arguments));
  }
};

// "index" is required: the position of the call among the calls of the reply.
struct ToolCallDelta {
  std::uint64_t index = 0;
  std::optional<std::string> id;
  std::optional<FunctionDelta> function;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<ToolCallDelta>("ToolCallDelta", field("index", &ToolCallDelta::index),
                                             field("id", &ToolCallDelta::id),
                                             field("function", &ToolCallDelta::function));
  }
};

struct PromptTokensDetails {
  std::optional<std::uint32_t> cached_tokens;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<PromptTokensDetails>("PromptTokensDetails",
                                                   field("cached_tokens", &PromptTokensDetails::cached_tokens));
  }
};

struct CompletionTokensDetails {
  std::optional<std::uint32_t> reasoning_tokens;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<CompletionTokensDetails>(
        "CompletionTokensDetails", field("reasoning_tokens", &CompletionTokensDetails::reasoning_tokens));
  }
};

struct OpenAiUsage {
  std::optional<std::uint32_t> prompt_tokens;
  std::optional<std::uint32_t> completion_tokens;
  std::optional<PromptTokensDetails> prompt_tokens_details;
  std::optional<CompletionTokensDetails> completion_tokens_details;
  static auto json_record() {
    using orvex_json::field;
    return orvex_json::record<OpenAiUsage>("OpenAiUsage", field("prompt_tokens", &OpenAiUsage::prompt_tokens),
                                           field("completion_tokens", &OpenAiUsage::completion_tokens),
                                           field("prompt_tokens_details", &OpenAiUsage::prompt_tokens_details),
                                           field("completion_tokens_details", &OpenAiUsage::completion_tokens_details));
  }
};

// A tool call as its deltas have built it so far.
struct PendingCall {
  std::string id;
  std::string name;
  std::string arguments;
};

// Folds one chunk's tool-call deltas into `calls`, placed by their "index" (bounded beforehand by
// `index_over_limit`): an id replaces the call's id, a name its name (and announces the call with
// a tool-call start in `out`), arguments are appended.
void fold_tool_calls(std::vector<ToolCallDelta>& deltas, std::vector<PendingCall>& calls,
                     std::vector<orvexcode_message::stream::StreamChunk>& out);

// The usage counts; a count the object leaves out is 0 and not reported.
orvexcode_message::stream::Usage usage_of(const OpenAiUsage& usage);

// Why a chunk with these deltas cannot be read: the first "index" above the highest allowed one
// (nothing is sized by it); none when every index is allowed.
std::optional<std::string> index_over_limit(std::span<const ToolCallDelta> calls);

}  // namespace orvexcode_provider::chat_completion_wire
