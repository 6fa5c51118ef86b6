#include "libs/protocol/types/orvexcode-message/stream.h"

#include <array>
#include <utility>

namespace orvexcode_message::stream {

namespace {

using Mapping = std::pair<std::string_view, FinishReason>;

constexpr std::array<Mapping, 4> kAnthropic{{
    {"end_turn", FinishReason::EndTurn},
    {"stop_sequence", FinishReason::Stop},
    {"max_tokens", FinishReason::MaxTokens},
    {"tool_use", FinishReason::ToolUse},
}};

constexpr std::array<Mapping, 5> kOpenAI{{
    {"stop", FinishReason::EndTurn},
    {"length", FinishReason::MaxTokens},
    {"tool_calls", FinishReason::ToolUse},
    {"function_call", FinishReason::ToolUse},
    {"content_filter", FinishReason::ContentFilter},
}};

template <std::size_t N>
FinishReason look_up(const std::array<Mapping, N>& table, std::string_view text) noexcept {
  for (const auto& [word, reason] : table) {
    if (word == text) return reason;
  }
  return FinishReason::Other;
}

// Kind names in the order of the variant's alternatives.
constexpr std::array<std::string_view, std::variant_size_v<StreamChunk>> kKindNames{
    "providerResolved", "textStart",     "text",     "textEnd",      "reasoningStart",
    "reasoning",        "reasoningEnd",  "toolCallStart", "toolCallDelta", "toolCall",
    "toolObserved",     "toolObserved",  "finish",   "error"};

}  // namespace

FinishReason finish_reason_from_anthropic(std::string_view text) noexcept { return look_up(kAnthropic, text); }

FinishReason finish_reason_from_openai(std::string_view text) noexcept { return look_up(kOpenAI, text); }

std::string_view kind_name(const StreamChunk& chunk) noexcept { return kKindNames[chunk.index()]; }

}  // namespace orvexcode_message::stream
