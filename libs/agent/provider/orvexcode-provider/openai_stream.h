// The reply stream of the OpenAI chat-completions adapter (and of the xAI adapter through it).
// Each "data:" payload is one completion chunk; text is handed on as it comes, tool-call
// arguments are collected and handed on as whole calls when the model finishes. Nothing is made
// up at the end of the body: a reply cut off without a finish reason just ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/chat_chunk.h"
#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/agent/provider/orvexcode-provider/line_items.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/cancel.h"

namespace orvexcode_provider::openai {

// The finish reason of a chat-completions choice: "length" is max_tokens, "tool_calls" tool_use,
// "content_filter" content_filter; every other text ("stop", "function_call", unknown ones)
// ends the turn.
orvexcode_message::stream::FinishReason finish_reason(std::string_view text) noexcept;

// Turns the lines of one reply into stream items. Feed every line in order; once `line` has
// answered an error, the reply is over.
class ChunkDecoder {
 public:
  // With `require_completion`, an unreadable payload and unusable final tool identities fail the
  // reply instead of being passed over.
  explicit ChunkDecoder(bool require_completion) : require_completion_(require_completion) {}

  // Appends the items of one line (without its terminator) to `out`. An error comes after the
  // items the line gave before it.
  std::expected<void, error::ProviderError> line(std::string_view text,
                                                 std::vector<orvexcode_message::stream::StreamChunk>& out);

  // At the end of the body: with `require_completion`, a reply that never gave a finish reason
  // (cut off, though cleanly) fails with "stream ended without a completion reason".
  std::expected<void, error::ProviderError> end() const;

 private:
  bool require_completion_;
  std::vector<chat_completion_wire::PendingCall> pending_;  // position = the deltas' "index"
  bool text_open_ = false;
  bool finished_ = false;
};

// The stream over a reply's lines. The cancellation token is looked at once per line that
// arrives, before it is decoded.
class OpenAIStream final : public chat_completion_wire::LineItemStream {
 public:
  OpenAIStream(chat_completion_wire::LineStream lines, std::optional<orvex_engine::CancelToken> cancel,
               bool require_completion)
      : LineItemStream(std::move(lines), std::move(cancel)), decoder_(require_completion) {}

 private:
  std::expected<void, error::ProviderError> decode(std::string_view line, std::vector<StreamChunk>& out) override;
  std::expected<void, error::ProviderError> finish(std::vector<StreamChunk>& out) override;

  ChunkDecoder decoder_;
};

}  // namespace orvexcode_provider::openai
