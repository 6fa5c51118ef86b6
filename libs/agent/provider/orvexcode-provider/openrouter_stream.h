// Reading OpenRouter's streamed chat-completions reply. Text is passed on as it arrives; tool
// calls are collected by their "index" and handed on whole at every finish reason (a second finish
// reason hands the same calls on again), and a reply that ends without one drops them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/chat_chunk.h"
#include "libs/protocol/types/orvexcode-message/stream.h"

namespace orvexcode_provider::openrouter {

inline constexpr std::string_view kLogTarget = "orvexcode_provider::openrouter";

// Turns the lines of one reply into stream items; one decoder per reply.
class ReplyDecoder {
 public:
  // The items of one line (without its terminator). A blank line, "data: [DONE]" and an empty
  // payload give none; so does a chunk that does not decode (a missing "choices", a usage without
  // both counts, a tool-call delta without "index" or with one above `kMaxToolCallIndex`), which
  // is logged at trace level with its length and skipped.
  std::vector<orvexcode_message::stream::StreamChunk> line(std::string_view text);

 private:
  std::vector<chat_completion_wire::PendingCall> tool_calls_;  // by the deltas' "index"
  bool text_started_ = false;              // set once, never cleared
};

}  // namespace orvexcode_provider::openrouter
