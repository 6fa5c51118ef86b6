// Reading a streamed chat-completions reply: which lines of the event stream carry a payload, the
// upstream provider a routing gateway names, and the decoder that turns payload chunks into
// stream items and closes the stream with the checks of a complete answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/agent/provider/orvexcode-provider/chat_chunk.h"
#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/json/value.h"
#include "libs/protocol/types/orvexcode-message/stream.h"

namespace orvexcode_provider::chat_completion_wire {

// The highest tool-call "index" a chunk may carry; a higher one makes the chunk unreadable.
inline constexpr std::uint64_t kMaxToolCallIndex = 1023;
// How much of the first unreadable payload a lenient decoder keeps, in characters.
inline constexpr std::size_t kKeptUnreadableChars = 200;

// The payload of one event-stream line (a slice of it), or none for a blank line, a comment, an
// event field other than "data", a "data:" with nothing after it and the "[DONE]" marker. A line
// that is no field at all is a payload as a whole: some servers send bare JSON lines.
std::optional<std::string_view> stream_data(std::string_view line);

// gateway.routing.finalProvider of a chunk's "providerMetadata" (resolvedProvider when there is
// no finalProvider), when it is a text of 1 to 128 printable ASCII characters without spaces.
std::optional<std::string> resolved_provider(const orvex_json::Value& metadata);

// Decodes one response stream. Give it every line of the body in order, then call `end` once.
// A strict decoder (the caller requires a complete answer) fails the stream on any unreadable
// payload, a missing finish reason or unusable tool-call identities.
class StreamDecoder {
 public:
  explicit StreamDecoder(bool strict) : strict_(strict) {}

  // The items of one line (without its terminator). An unreadable payload gives none and is
  // counted.
  std::vector<orvexcode_message::stream::StreamChunk> line(std::string_view text);
  // The same, appended to `out` (whose room is reused from line to line).
  void line(std::string_view text, std::vector<orvexcode_message::stream::StreamChunk>& out);

  // The items that close the stream: an open reasoning block closed, the resolved provider, the
  // text end, the complete tool calls in index order and the finish; or the error that makes the
  // stream a failure.
  std::expected<std::vector<orvexcode_message::stream::StreamChunk>, error::ProviderError> end();

  std::uint64_t unreadable_count() const noexcept { return unreadable_; }

 private:
  void count_unreadable(std::string_view payload, const std::string& problem);

  bool strict_;
  std::vector<PendingCall> tool_calls_;  // by the deltas' "index"
  std::optional<std::string> first_unreadable_;
  std::optional<std::string> resolved_provider_;
  std::optional<orvexcode_message::stream::Usage> last_usage_;
  std::uint64_t unreadable_ = 0;
  bool text_started_ = false;
  bool reasoning_open_ = false;
  bool chunk_seen_ = false;
  std::optional<orvexcode_message::stream::FinishReason> finish_reason_;
};

}  // namespace orvexcode_provider::chat_completion_wire
