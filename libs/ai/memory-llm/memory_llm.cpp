#include "libs/ai/memory-llm/memory_llm.h"

namespace memory_llm {

std::string_view LlmError::label() const noexcept {
  switch (kind) {
    case Kind::Auth: return "auth";
    case Kind::Unavailable: return "unavailable";
    case Kind::Rejected: return "rejected";
    case Kind::InvalidOutput: return "invalid_output";
    case Kind::Other: return "other";
  }
  return "other";
}

namespace stream_observer {

orvex_engine::Task<Result<void>> SinkObserver::observe(std::optional<std::string> piece) {
  if (sink_) sink_(piece);
  co_return Result<void>{};
}

}  // namespace stream_observer

orvex_engine::Task<Result<LlmResponse>> LlmProvider::complete_streaming(const LlmRequest& request,
                                                                        stream_observer::Sink sink) {
  stream_observer::SinkObserver observer(std::move(sink));
  co_return co_await complete_streaming_checked(request, observer);
}

namespace message_projection {

Result<orvexcode_message::conversation::Message> to_message(const ChatMessage& message) {
  namespace conv = orvexcode_message::conversation;
  conv::Message out;
  switch (message.role) {
    case Role::User:
      out.role = conv::Role::User;
      out.content.emplace_back(conv::content_part::Text{message.content});
      break;
    case Role::Assistant:
      out.role = conv::Role::Assistant;
      out.content.emplace_back(conv::content_part::Text{message.content});
      break;
    case Role::Tool:
      if (!message.call_id) return std::unexpected(LlmError::rejected("Tool result is missing its call ID"));
      out.role = conv::Role::Tool;
      out.content.emplace_back(conv::content_part::ToolResult{*message.call_id, message.content, std::nullopt});
      break;
  }
  for (const ToolCall& call : message.tool_calls) {
    out.content.emplace_back(conv::content_part::ToolUse{call.id, call.name, call.arguments});
  }
  out.provenance = message.provenance;
  return out;
}

}  // namespace message_projection

}  // namespace memory_llm
