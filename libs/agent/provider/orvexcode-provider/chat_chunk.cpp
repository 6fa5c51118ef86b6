#include "libs/agent/provider/orvexcode-provider/chat_chunk.h"

#include <fmt/format.h>

#include <utility>

#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"

namespace orvexcode_provider::chat_completion_wire {

orvexcode_message::stream::Usage usage_of(const OpenAiUsage& usage) {
  const bool input = usage.prompt_tokens.has_value();
  const bool output = usage.completion_tokens.has_value();
  return orvexcode_message::stream::Usage{
      .input_tokens = usage.prompt_tokens.value_or(0),
      .output_tokens = usage.completion_tokens.value_or(0),
      .cache_read_tokens = usage.prompt_tokens_details ? usage.prompt_tokens_details->cached_tokens.value_or(0) : 0,
      .cache_write_tokens = 0,
      .reasoning_tokens =
          usage.completion_tokens_details ? usage.completion_tokens_details->reasoning_tokens.value_or(0) : 0,
      .input_reported = input,
      .output_reported = output,
      .reported = input || output,
  };
}

void fold_tool_calls(std::vector<ToolCallDelta>& deltas, std::vector<PendingCall>& calls,
                     std::vector<orvexcode_message::stream::StreamChunk>& out) {
  for (ToolCallDelta& call : deltas) {
    const auto index = static_cast<std::size_t>(call.index);  // at most kMaxToolCallIndex
    if (calls.size() <= index) calls.resize(index + 1);
    PendingCall& pending = calls[index];
    if (call.id) pending.id = std::move(*call.id);
    if (!call.function) continue;
    if (call.function->name) {
      pending.name = std::move(*call.function->name);
      out.emplace_back(orvexcode_message::stream::stream_chunk::ToolCallStart{pending.id, pending.name});
    }
    if (call.function->arguments) pending.arguments += *call.function->arguments;
  }
}

std::optional<std::string> index_over_limit(std::span<const ToolCallDelta> calls) {
  for (const ToolCallDelta& call : calls) {
    if (call.index > kMaxToolCallIndex) return fmt::format("tool call index {} is above {}", call.index, kMaxToolCallIndex);
  }
  return std::nullopt;
}

}  // namespace orvexcode_provider::chat_completion_wire
