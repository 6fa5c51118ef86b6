// The items a model call streams, and why a call ended.
//
// Order within one stream, as adapters produce it: text as one TextStart, any number of TextDelta
// and one TextEnd; reasoning likewise, closed by ReasoningEnd before text or a tool call follows;
// a tool call as ToolCallStart, optional ToolCallDelta fragments and exactly one ToolCall with the
// whole argument text; ProviderResolved at any point before Finish; Finish last.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "libs/platform/json/record.h"

namespace orvexcode_message::stream {

enum class FinishReason : std::uint8_t { EndTurn, Stop, MaxTokens, ToolUse, ContentFilter, Other };

inline auto json_words(std::type_identity<FinishReason>) {
  return orvex_json::words<FinishReason>({{FinishReason::EndTurn, "end_turn"},
                                          {FinishReason::Stop, "stop"},
                                          {FinishReason::MaxTokens, "max_tokens"},
                                          {FinishReason::ToolUse, "tool_use"},
                                          {FinishReason::ContentFilter, "content_filter"},
                                          {FinishReason::Other, "other"}});
}

// A stop reason of the Anthropic messages service ("stop_sequence" is Stop); exact comparison,
// anything unknown is Other.
FinishReason finish_reason_from_anthropic(std::string_view text) noexcept;
// A finish reason of a chat-completions service ("stop" is EndTurn, "length" MaxTokens,
// "tool_calls" and "function_call" ToolUse); exact comparison, anything unknown is Other.
FinishReason finish_reason_from_openai(std::string_view text) noexcept;

// Context-size figures of a command-line model program's session, filled only by the
// command-line adapters from the program's final result.
struct SessionUsage {
  std::uint64_t total_input_tokens = 0;   // accumulated over the session
  std::uint64_t total_output_tokens = 0;  // accumulated over the session
  std::uint64_t cache_read_tokens = 0;    // of this turn
  std::uint64_t cache_write_tokens = 0;   // not reported: 0
  std::uint64_t reasoning_tokens = 0;     // not reported: 0
  double total_cost_usd = 0;              // accumulated over the session
  std::uint64_t context_tokens = 0;       // this turn's whole context input
  std::uint64_t turn_output_tokens = 0;
  std::uint64_t turn_cache_read_tokens = 0;
  friend bool operator==(const SessionUsage&, const SessionUsage&) = default;
};

// Token counts of one call; counts a provider does not report are 0.
struct Usage {
  std::uint32_t input_tokens = 0;
  std::uint32_t output_tokens = 0;
  std::uint32_t cache_read_tokens = 0;
  std::uint32_t cache_write_tokens = 0;
  std::uint32_t reasoning_tokens = 0;
  // Set by the chat-completions decoder only: whether the service reported each count.
  std::optional<bool> input_reported;
  std::optional<bool> output_reported;
  bool reported = false;  // whether the provider reported usage at all
  friend bool operator==(const Usage&, const Usage&) = default;
};

namespace stream_chunk {

// The upstream provider that served the call, when a routing service says.
struct ProviderResolved {
  std::string provider;
  friend bool operator==(const ProviderResolved&, const ProviderResolved&) = default;
};
struct TextStart {
  friend bool operator==(const TextStart&, const TextStart&) = default;
};
struct TextDelta {
  std::string delta;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct TextEnd {
  friend bool operator==(const TextEnd&, const TextEnd&) = default;
};
struct ReasoningStart {
  friend bool operator==(const ReasoningStart&, const ReasoningStart&) = default;
};
struct ReasoningDelta {
  std::string delta;
  friend bool operator==(const ReasoningDelta&, const ReasoningDelta&) = default;
};
struct ReasoningEnd {
  friend bool operator==(const ReasoningEnd&, const ReasoningEnd&) = default;
};
struct ToolCallStart {
  std::string id;
  std::string name;
  friend bool operator==(const ToolCallStart&, const ToolCallStart&) = default;
};
// A fragment of the call's argument JSON text.
struct ToolCallDelta {
  std::string id;
  std::string delta;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};
// The complete call with its whole argument JSON text.
struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
// A call the provider ran itself; recorded, never run by the system. `input` is JSON text, "{}"
// when the call has none.
struct ToolObserved {
  std::string id;
  std::string name;
  std::string input;
  friend bool operator==(const ToolObserved&, const ToolObserved&) = default;
};
// The result of an observed call.
struct ToolObservedResult {
  std::string id;
  std::string output;
  bool success = false;
  friend bool operator==(const ToolObservedResult&, const ToolObservedResult&) = default;
};
// The call ended; always the last item.
struct Finish {
  std::optional<SessionUsage> context;
  Usage usage;
  FinishReason reason = FinishReason::Other;
  friend bool operator==(const Finish&, const Finish&) = default;
};
// An error reported inside the stream.
struct StreamError {
  std::string message;
  friend bool operator==(const StreamError&, const StreamError&) = default;
};

}  // namespace stream_chunk

using StreamChunk =
    std::variant<stream_chunk::ProviderResolved, stream_chunk::TextStart, stream_chunk::TextDelta,
                 stream_chunk::TextEnd, stream_chunk::ReasoningStart, stream_chunk::ReasoningDelta,
                 stream_chunk::ReasoningEnd, stream_chunk::ToolCallStart, stream_chunk::ToolCallDelta,
                 stream_chunk::ToolCall, stream_chunk::ToolObserved, stream_chunk::ToolObservedResult,
                 stream_chunk::Finish, stream_chunk::StreamError>;

// The name items are counted by: "text" for a text piece, "toolObserved" for both observed-call
// items, "error" for a stream error, and so on.
std::string_view kind_name(const StreamChunk& chunk) noexcept;

}  // namespace orvexcode_message::stream
