#include "libs/agent/provider/orvexcode-provider/openai_stream.h"

#include <utility>

#include "libs/agent/provider/orvexcode-provider/chat_chunk.h"
#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"
#include "libs/platform/json/record.h"
#include "libs/platform/log/log.h"
#include "libs/protocol/types/orvexcode-message/completion_admission.h"

namespace orvexcode_provider::openai {

namespace {

namespace stream = orvexcode_message::stream;
namespace item = orvexcode_message::stream::stream_chunk;
namespace pe = error::provider_error;
using error::ProviderError;
using orvex_json::field;
using chat_completion_wire::OpenAiUsage;
using chat_completion_wire::PendingCall;
using chat_completion_wire::ToolCallDelta;

constexpr std::string_view kLogTarget = "orvexcode_provider::openai";

// One completion chunk as read. Members not listed are ignored; "choices", "delta" and "index"
// are required.
struct ChunkDelta {
  std::optional<std::string> content;
  std::optional<std::vector<ToolCallDelta>> tool_calls;
  static auto json_record() {
    return orvex_json::record<ChunkDelta>("ChunkDelta", field("content", &ChunkDelta::content),
                                          field("tool_calls", &ChunkDelta::tool_calls));
  }
};

struct ChunkChoice {
  ChunkDelta delta;
  std::optional<std::string> finish_reason;
  static auto json_record() {
    return orvex_json::record<ChunkChoice>("ChunkChoice", field("delta", &ChunkChoice::delta),
                                           field("finish_reason", &ChunkChoice::finish_reason));
  }
};

struct ChatChunk {
  std::vector<ChunkChoice> choices;
  std::optional<orvex_json::Value> provider_metadata;
  std::optional<OpenAiUsage> usage;
  static auto json_record() {
    return orvex_json::record<ChatChunk>("ChatChunk", field("choices", &ChatChunk::choices),
                                         field("providerMetadata", &ChatChunk::provider_metadata),
                                         field("usage", &ChatChunk::usage));
  }
};

// The chunk of a payload, or none when it is not one. A tool-call index above the limit makes the
// whole chunk unreadable before anything is sized by it.
std::optional<ChatChunk> read_chunk(std::string_view payload) {
  auto chunk = orvex_json::from_text<ChatChunk>(payload);
  if (!chunk) return std::nullopt;
  for (const ChunkChoice& choice : chunk->choices) {
    if (choice.delta.tool_calls && chat_completion_wire::index_over_limit(*choice.delta.tool_calls)) return std::nullopt;
  }
  return std::move(*chunk);
}

stream::Usage usage_of(const std::optional<OpenAiUsage>& given) {
  return given ? chat_completion_wire::usage_of(*given) : stream::Usage{};
}

ProviderError invalid_response(std::string message) {
  return ProviderError{pe::InvalidResponse{std::move(message)}};
}

}  // namespace

std::expected<void, ProviderError> ChunkDecoder::end() const {
  if (require_completion_ && !finished_) return std::unexpected(invalid_response("stream ended without a completion reason"));
  return {};
}

stream::FinishReason finish_reason(std::string_view text) noexcept {
  if (text == "length") return stream::FinishReason::MaxTokens;
  if (text == "tool_calls") return stream::FinishReason::ToolUse;
  if (text == "content_filter") return stream::FinishReason::ContentFilter;
  return stream::FinishReason::EndTurn;
}

std::expected<void, ProviderError> ChunkDecoder::line(std::string_view text, std::vector<stream::StreamChunk>& out) {
  const std::optional<std::string_view> payload = chat_completion_wire::stream_data(text);
  if (!payload) return {};
  std::optional<ChatChunk> chunk = read_chunk(*payload);
  if (!chunk) {
    ORVEX_LOG_TRACE(kLogTarget, "Unreadable completion chunk payload_bytes={}", payload->size());
    if (require_completion_) return std::unexpected(invalid_response("stream contained malformed completion data"));
    return {};
  }

  for (ChunkChoice& choice : chunk->choices) {
    if (choice.finish_reason && chunk->provider_metadata) {
      if (auto provider = chat_completion_wire::resolved_provider(*chunk->provider_metadata)) {
        out.emplace_back(item::ProviderResolved{std::move(*provider)});
      }
    }
    ChunkDelta& delta = choice.delta;
    if (delta.content && !delta.content->empty()) {
      if (!text_open_) {
        out.emplace_back(item::TextStart{});
        text_open_ = true;
      }
      out.emplace_back(item::TextDelta{std::move(*delta.content)});
    }
    if (delta.tool_calls) {
      chat_completion_wire::fold_tool_calls(*delta.tool_calls, pending_, out);
    }
    if (!choice.finish_reason) continue;

    if (text_open_) {
      out.emplace_back(item::TextEnd{});
      text_open_ = false;
    }
    std::vector<item::ToolCall> calls;
    calls.reserve(pending_.size());
    for (PendingCall& pending : pending_) {
      calls.push_back({std::move(pending.id), std::move(pending.name), std::move(pending.arguments)});
    }
    pending_.clear();
    if (require_completion_) {
      if (auto checked = orvexcode_message::completion_admission::validate_tool_identities(calls); !checked) {
        return std::unexpected(invalid_response(std::move(checked.error())));
      }
    }
    for (item::ToolCall& call : calls) {
      if (!call.id.empty() && !call.name.empty()) out.emplace_back(std::move(call));
    }
    out.emplace_back(item::Finish{
        .context = std::nullopt, .usage = usage_of(chunk->usage), .reason = finish_reason(*choice.finish_reason)});
    finished_ = true;
  }
  if (chunk->choices.empty() && chunk->usage) {
    out.emplace_back(
        item::Finish{.context = std::nullopt, .usage = usage_of(chunk->usage), .reason = stream::FinishReason::EndTurn});
  }
  return {};
}

std::expected<void, ProviderError> OpenAIStream::decode(std::string_view line, std::vector<StreamChunk>& out) {
  return decoder_.line(line, out);
}

std::expected<void, ProviderError> OpenAIStream::finish(std::vector<StreamChunk>&) { return decoder_.end(); }

}  // namespace orvexcode_provider::openai
