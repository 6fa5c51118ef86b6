#include "libs/agent/provider/orvexcode-provider/openrouter_stream.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/chat_chunk.h"
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"
#include "libs/platform/json/record.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvexcode_provider::openrouter {

namespace {

namespace stream = orvexcode_message::stream;
namespace item = orvexcode_message::stream::stream_chunk;
using orvex_json::field;
using chat_completion_wire::PendingCall;
using chat_completion_wire::ToolCallDelta;

// A streamed chunk as OpenRouter sends it; members not listed are ignored.
struct ChunkDelta {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCallDelta>> tool_calls;
  static auto json_record() {
    return orvex_json::record<ChunkDelta>("ChunkDelta", field("content", &ChunkDelta::content),
                                          field("tool_calls", &ChunkDelta::tool_calls));
  }
};

struct ChunkChoice {
  std::optional<ChunkDelta> delta;
  std::optional<std::string> finish_reason;
  static auto json_record() {
    return orvex_json::record<ChunkChoice>("ChunkChoice", field("delta", &ChunkChoice::delta),
                                           field("finish_reason", &ChunkChoice::finish_reason));
  }
};

struct ChunkUsage {
  std::uint32_t prompt_tokens = 0;      // required
  std::uint32_t completion_tokens = 0;  // required
  static auto json_record() {
    return orvex_json::record<ChunkUsage>("ChunkUsage", field("prompt_tokens", &ChunkUsage::prompt_tokens),
                                          field("completion_tokens", &ChunkUsage::completion_tokens));
  }
};

struct ChatChunk {
  std::vector<ChunkChoice> choices;  // required
  std::optional<ChunkUsage> usage;
  static auto json_record() {
    return orvex_json::record<ChatChunk>("ChatChunk", field("choices", &ChatChunk::choices),
                                         field("usage", &ChatChunk::usage));
  }
};

// The chunk of a payload, or why it cannot be read. An index above the limit is refused before
// anything is sized by it.
std::expected<ChatChunk, std::string> read_chunk(std::string_view payload) {
  auto chunk = orvex_json::from_text<ChatChunk>(payload);
  if (!chunk) return std::unexpected(chunk.error().to_string());
  for (const ChunkChoice& choice : chunk->choices) {
    if (!choice.delta || !choice.delta->tool_calls) continue;
    if (auto refused = chat_completion_wire::index_over_limit(*choice.delta->tool_calls)) {
      return std::unexpected(std::move(*refused));
    }
  }
  return std::move(*chunk);
}

stream::FinishReason finish_reason_of(std::string_view text) {
  if (text == "length") return stream::FinishReason::MaxTokens;
  if (text == "tool_calls") return stream::FinishReason::ToolUse;
  if (text == "content_filter") return stream::FinishReason::ContentFilter;
  return stream::FinishReason::EndTurn;
}

}  // namespace

std::vector<stream::StreamChunk> ReplyDecoder::line(std::string_view text) {
  std::vector<stream::StreamChunk> items;
  const std::string_view trimmed = orvex_text::trim(text);
  if (trimmed.empty() || trimmed == "data: [DONE]") return items;
  const std::string_view payload = trimmed.starts_with("data: ") ? trimmed.substr(6) : trimmed;
  if (payload.empty()) return items;
  auto chunk = read_chunk(payload);
  if (!chunk) {
    ORVEX_LOG_TRACE(kLogTarget, "Failed to parse chunk error={} data_len={}", chunk.error(), payload.size());
    return items;
  }

  for (ChunkChoice& choice : chunk->choices) {
    if (choice.delta) {
      ChunkDelta& delta = *choice.delta;
      if (delta.content && !delta.content->empty()) {
        if (!text_started_) {
          items.emplace_back(item::TextStart{});
          text_started_ = true;
        }
        items.emplace_back(item::TextDelta{std::move(*delta.content)});
      }
      if (delta.tool_calls) {
        chat_completion_wire::fold_tool_calls(*delta.tool_calls, tool_calls_, items);
      }
    }
    if (!choice.finish_reason) continue;
    if (text_started_) items.emplace_back(item::TextEnd{});
    for (const PendingCall& entry : tool_calls_) {
      if (entry.id.empty() || entry.name.empty()) continue;
      items.emplace_back(item::ToolCall{entry.id, entry.name, entry.arguments});
    }
    stream::Usage usage;
    if (chunk->usage) {
      usage.input_tokens = chunk->usage->prompt_tokens;
      usage.output_tokens = chunk->usage->completion_tokens;
      usage.reported = true;
    }
    items.emplace_back(
        item::Finish{.context = std::nullopt, .usage = usage, .reason = finish_reason_of(*choice.finish_reason)});
  }
  return items;
}

}  // namespace orvexcode_provider::openrouter
