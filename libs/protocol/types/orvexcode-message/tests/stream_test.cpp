#include "libs/protocol/types/orvexcode-message/stream.h"

#include <gtest/gtest.h>

#include <tuple>

namespace orvexcode_message::stream {
namespace {

// (mapping, service's text, result): the comparison is exact, everything unknown is Other.
TEST(FinishReason, MapsEachServicesStopReasons) {
  using Map = FinishReason (*)(std::string_view) noexcept;
  const Map anthropic = finish_reason_from_anthropic;
  const Map openai = finish_reason_from_openai;
  const std::tuple<Map, std::string_view, FinishReason> cases[] = {
      {anthropic, "end_turn", FinishReason::EndTurn},
      {anthropic, "stop_sequence", FinishReason::Stop},
      {anthropic, "max_tokens", FinishReason::MaxTokens},
      {anthropic, "tool_use", FinishReason::ToolUse},
      {anthropic, "stop", FinishReason::Other},
      {anthropic, "content_filter", FinishReason::Other},
      {anthropic, "END_TURN", FinishReason::Other},
      {anthropic, "Tool_use", FinishReason::Other},
      {anthropic, "end_turn ", FinishReason::Other},
      {anthropic, "", FinishReason::Other},
      {openai, "stop", FinishReason::EndTurn},
      {openai, "length", FinishReason::MaxTokens},
      {openai, "tool_calls", FinishReason::ToolUse},
      {openai, "function_call", FinishReason::ToolUse},
      {openai, "content_filter", FinishReason::ContentFilter},
      {openai, "end_turn", FinishReason::Other},
      {openai, "max_tokens", FinishReason::Other},
      {openai, "STOP", FinishReason::Other},
      {openai, "Length", FinishReason::Other},
      {openai, "", FinishReason::Other},
  };
  for (const auto& [map, text, reason] : cases) {
    EXPECT_EQ(map(text), reason) << (map == anthropic ? "anthropic " : "openai ") << '"' << text << '"';
  }
}

TEST(FinishReason, JsonIsTheBareWordAndReadsBack) {
  const std::pair<FinishReason, std::string_view> cases[] = {
      {FinishReason::EndTurn, "end_turn"},   {FinishReason::Stop, "stop"},
      {FinishReason::MaxTokens, "max_tokens"}, {FinishReason::ToolUse, "tool_use"},
      {FinishReason::ContentFilter, "content_filter"}, {FinishReason::Other, "other"},
  };
  for (const auto& [reason, word] : cases) {
    std::string text = orvex_json::to_json(reason);
    EXPECT_EQ(text, "\"" + std::string(word) + "\"");
    EXPECT_EQ(orvex_json::from_text<FinishReason>(text), reason);
  }
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"("length")",
       "unknown variant `length`, expected one of `end_turn`, `stop`, `max_tokens`, `tool_use`, `content_filter`, "
       "`other` at line 1 column 8"},
      {R"("Stop")",
       "unknown variant `Stop`, expected one of `end_turn`, `stop`, `max_tokens`, `tool_use`, `content_filter`, "
       "`other` at line 1 column 6"},
      {"7", "invalid type: integer `7`, expected string or map at line 1 column 1"},
  };
  for (const auto& [text, message] : refused) {
    EXPECT_EQ(orvex_json::from_text<FinishReason>(text).error().to_string(), message);
  }
}

TEST(StreamChunk, KindNamesCountBothObservedItemsAsOne) {
  using namespace stream_chunk;
  const std::pair<StreamChunk, std::string_view> cases[] = {
      {ProviderResolved{"p"}, "providerResolved"},
      {TextStart{}, "textStart"},
      {TextDelta{"d"}, "text"},
      {TextEnd{}, "textEnd"},
      {ReasoningStart{}, "reasoningStart"},
      {ReasoningDelta{"d"}, "reasoning"},
      {ReasoningEnd{}, "reasoningEnd"},
      {ToolCallStart{"c", "n"}, "toolCallStart"},
      {ToolCallDelta{"c", "{"}, "toolCallDelta"},
      {ToolCall{"c", "n", "{}"}, "toolCall"},
      {ToolObserved{"c", "n", "{}"}, "toolObserved"},
      {ToolObservedResult{"c", "out", true}, "toolObserved"},
      {Finish{}, "finish"},
      {StreamError{"boom"}, "error"},
  };
  static_assert(std::size(cases) == std::variant_size_v<StreamChunk>);
  for (const auto& [chunk, name] : cases) EXPECT_EQ(kind_name(chunk), name);
}

TEST(StreamChunk, UnreportedUsageIsAllZero) {
  stream_chunk::Finish finish{std::nullopt, Usage{}, FinishReason::EndTurn};
  EXPECT_FALSE(finish.usage.reported);
  EXPECT_EQ(finish.usage, (Usage{0, 0, 0, 0, 0, std::nullopt, std::nullopt, false}));
  EXPECT_FALSE(finish.context.has_value());
}

}  // namespace
}  // namespace orvexcode_message::stream
