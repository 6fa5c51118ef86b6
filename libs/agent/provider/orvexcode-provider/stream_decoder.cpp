#include "libs/agent/provider/orvexcode-provider/stream_decoder.h"

#include "libs/agent/provider/orvexcode-provider/chat_chunk.h"

#include <utility>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/protocol/types/orvexcode-message/completion_admission.h"

namespace orvexcode_provider::chat_completion_wire {

namespace {

namespace stream = orvexcode_message::stream;
namespace item = orvexcode_message::stream::stream_chunk;
using orvex_json::field;

// A streamed chunk as read; members not listed are ignored, every member may be missing.
struct ChunkDelta {
  std::optional<std::string> content;
  std::optional<std::string> reasoning_content;
  std::optional<std::string> reasoning;
  std::optional<std::vector<ToolCallDelta>> tool_calls;
  static auto json_record() {
    return orvex_json::record<ChunkDelta>("ChunkDelta", field("content", &ChunkDelta::content),
                                          field("reasoning_content", &ChunkDelta::reasoning_content),
                                          field("reasoning", &ChunkDelta::reasoning),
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

struct ChatChunk {
  std::optional<orvex_json::Value> provider_metadata;
  std::optional<std::vector<ChunkChoice>> choices;
  std::optional<OpenAiUsage> usage;
  static auto json_record() {
    return orvex_json::record<ChatChunk>("ChatChunk", field("providerMetadata", &ChatChunk::provider_metadata),
                                         field("choices", &ChatChunk::choices), field("usage", &ChatChunk::usage));
  }
};

// The chunk of a payload, or why it cannot be read. A tool-call index above the limit is refused
// here, before anything is sized by it.
std::expected<ChatChunk, std::string> read_chunk(std::string_view payload) {
  auto chunk = orvex_json::from_text<ChatChunk>(payload);
  if (!chunk) return std::unexpected(chunk.error().to_string());
  if (!chunk->choices) return std::move(*chunk);
  for (const ChunkChoice& choice : *chunk->choices) {
    if (!choice.delta || !choice.delta->tool_calls) continue;
    if (auto refused = index_over_limit(*choice.delta->tool_calls)) return std::unexpected(std::move(*refused));
  }
  return std::move(*chunk);
}

bool is_field_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

error::ProviderError invalid_response(std::string message) {
  return error::ProviderError{error::provider_error::InvalidResponse{std::move(message)}};
}

}  // namespace

std::optional<std::string_view> stream_data(std::string_view line) {
  const std::string_view trimmed = orvex_text::trim(line);
  if (trimmed.empty() || trimmed.front() == ':') return std::nullopt;
  if (trimmed == "id" || trimmed == "data" || trimmed == "event" || trimmed == "retry") return std::nullopt;
  std::string_view payload;
  if (trimmed.starts_with("data:")) {
    payload = orvex_text::trim(trimmed.substr(5));
    if (payload.empty()) return std::nullopt;
  } else {
    const std::size_t colon = trimmed.find(':');
    if (colon != std::string_view::npos && colon > 0) {
      bool field_name = true;
      for (char c : trimmed.substr(0, colon)) field_name = field_name && is_field_name_char(c);
      if (field_name) return std::nullopt;
    }
    payload = trimmed;
  }
  if (payload == "[DONE]") return std::nullopt;
  return payload;
}

std::optional<std::string> resolved_provider(const orvex_json::Value& metadata) {
  // The object under `key` of `parent`, when both are objects.
  const auto member_object = [](const orvex_json::Object* parent, std::string_view key) -> const orvex_json::Object* {
    const orvex_json::Value* value = parent ? parent->find(key) : nullptr;
    return value ? value->if_object() : nullptr;
  };
  const orvex_json::Object* routing = member_object(member_object(metadata.if_object(), "gateway"), "routing");
  if (routing == nullptr) return std::nullopt;
  const orvex_json::Value* name = routing->find("finalProvider");
  if (name == nullptr) name = routing->find("resolvedProvider");
  const std::string* text = name ? name->if_string() : nullptr;
  if (text == nullptr || text->empty() || text->size() > 128) return std::nullopt;
  for (char c : *text) {
    if (c < '!' || c > '~') return std::nullopt;
  }
  return *text;
}

void StreamDecoder::count_unreadable(std::string_view payload, const std::string& problem) {
  ++unreadable_;
  if (strict_) {
    ORVEX_LOG_TRACE(kLogTarget, "Malformed strict completion data ({} bytes)", payload.size());
    return;
  }
  ORVEX_LOG_TRACE(kLogTarget, "Failed to parse chunk: {} ({} bytes)", problem, payload.size());
  if (!first_unreadable_) {
    first_unreadable_ = std::string(payload.substr(0, orvex_json::utf8_prefix_bytes(payload, kKeptUnreadableChars)));
  }
}

std::vector<stream::StreamChunk> StreamDecoder::line(std::string_view text) {
  std::vector<stream::StreamChunk> items;
  line(text, items);
  return items;
}

void StreamDecoder::line(std::string_view text, std::vector<stream::StreamChunk>& items) {
  const auto payload = stream_data(text);
  if (!payload) return;
  auto chunk = read_chunk(*payload);
  if (!chunk) {
    count_unreadable(*payload, chunk.error());
    return;
  }
  chunk_seen_ = true;
  if (chunk->usage) last_usage_ = usage_of(*chunk->usage);
  if (!chunk->choices) return;

  for (ChunkChoice& choice : *chunk->choices) {
    if (choice.finish_reason) {
      resolved_provider_ =
          chunk->provider_metadata ? resolved_provider(*chunk->provider_metadata) : std::optional<std::string>{};
    }
    if (choice.delta) {
      ChunkDelta& delta = *choice.delta;
      const std::optional<std::string>& reasoning = delta.reasoning_content ? delta.reasoning_content : delta.reasoning;
      if (reasoning && !reasoning->empty()) {
        if (!reasoning_open_) {
          items.emplace_back(item::ReasoningStart{});
          reasoning_open_ = true;
        }
        items.emplace_back(item::ReasoningDelta{*reasoning});
      }
      if (delta.content && !delta.content->empty()) {
        if (reasoning_open_) {
          items.emplace_back(item::ReasoningEnd{});
          reasoning_open_ = false;
        }
        if (!text_started_) {
          items.emplace_back(item::TextStart{});
          text_started_ = true;
        }
        items.emplace_back(item::TextDelta{std::move(*delta.content)});
      }
      if (delta.tool_calls) {
        if (reasoning_open_) {
          items.emplace_back(item::ReasoningEnd{});
          reasoning_open_ = false;
        }
        chat_completion_wire::fold_tool_calls(*delta.tool_calls, tool_calls_, items);
      }
    }
    if (choice.finish_reason) {
      stream::FinishReason reason = stream::finish_reason_from_openai(*choice.finish_reason);
      if (!strict_ && reason == stream::FinishReason::Other) reason = stream::FinishReason::EndTurn;
      finish_reason_ = reason;
    }
  }
  return;
}

std::expected<std::vector<stream::StreamChunk>, error::ProviderError> StreamDecoder::end() {
  if (strict_ && unreadable_ > 0) {
    return std::unexpected(invalid_response("stream contained malformed completion data"));
  }
  if (strict_ && !finish_reason_) return std::unexpected(invalid_response("stream ended without a completion reason"));
  if (!chunk_seen_ && unreadable_ > 0) {
    return std::unexpected(invalid_response(
        fmt::format("the endpoint did not answer with an OpenAI-compatible stream; the first of {} unreadable lines "
                    "was: {}",
                    unreadable_, first_unreadable_.value_or(std::string{}))));
  }
  if (strict_) {
    std::vector<item::ToolCall> calls;
    calls.reserve(tool_calls_.size());
    for (const PendingCall& entry : tool_calls_) calls.push_back({entry.id, entry.name, entry.arguments});
    if (auto checked = orvexcode_message::completion_admission::validate_tool_identities(calls); !checked) {
      return std::unexpected(invalid_response(std::move(checked.error())));
    }
  }

  std::vector<stream::StreamChunk> items;
  if (reasoning_open_) {
    items.emplace_back(item::ReasoningEnd{});
    reasoning_open_ = false;
  }
  if (resolved_provider_) {
    items.emplace_back(item::ProviderResolved{std::move(*resolved_provider_)});
    resolved_provider_.reset();
  }
  if (text_started_) items.emplace_back(item::TextEnd{});
  for (PendingCall& entry : tool_calls_) {
    if (entry.id.empty() || entry.name.empty()) continue;
    items.emplace_back(item::ToolCall{std::move(entry.id), std::move(entry.name), std::move(entry.arguments)});
  }
  if (chunk_seen_) {
    items.emplace_back(item::Finish{.context = std::nullopt,
                                    .usage = last_usage_.value_or(stream::Usage{}),
                                    .reason = finish_reason_.value_or(stream::FinishReason::EndTurn)});
  }
  text_started_ = false;
  finish_reason_.reset();
  tool_calls_.clear();
  return items;
}

}  // namespace orvexcode_provider::chat_completion_wire
