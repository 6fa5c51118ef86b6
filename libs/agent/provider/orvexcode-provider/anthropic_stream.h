// Reading the server-sent-events reply of the Anthropic Messages service: cutting the body into
// events, turning each event into at most one stream item, and the reply stream that does both as
// the body arrives.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/agent/provider/orvexcode-provider/language_model.h"
#include "libs/platform/engine/cancel.h"
#include "libs/platform/http/native_watch.h"
#include "libs/platform/http/suspend_clock.h"

namespace orvexcode_provider::anthropic {

inline constexpr std::string_view kLogTarget = "orvexcode_provider::anthropic";
// The longest event block a reply may send; a longer one is a read error.
inline constexpr std::size_t kMaxEventBlock = std::size_t{10} << 20;

// One event: its name (empty without an "event: " line) and its data (empty without a "data: "
// line; of several, the last).
struct SseEvent {
  std::string event;
  std::string data;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// The same, viewing the text it was cut from.
struct SseEventView {
  std::string_view event;
  std::string_view data;
};

// Cuts the first complete event from the front of `buffer`: the text before the first blank line
// ("\n\n" or "\n\r\n"), removed together with that blank line. Blocks that name neither an event
// nor data (comments, stray fields) are removed and passed over. None, with the buffer unchanged
// from the first incomplete block on, when no complete event is left.
std::optional<SseEvent> extract_sse_event(std::string& buffer);

// The event buffer of one reply body: bytes go in as they arrive, decoded as one UTF-8 stream
// (a character split between pieces is held back until its rest comes; invalid sequences become
// U+FFFD), and complete events come out from the front. Each byte is moved and scanned once, so a
// long event that arrives in many pieces costs what its length does.
class SseBuffer {
 public:
  void feed(std::string_view bytes);

  // The next complete event (valid until the next `feed`), or none when no event is complete. An
  // incomplete block that has grown past `kMaxEventBlock` is an error (the text says so), and so
  // is a complete block past it.
  std::expected<std::optional<SseEventView>, std::string> next() {
    // Nothing to look at since the last look, and the held block not yet too long: the common
    // answer for a small piece, given without a call.
    if (scan_ == text_.size() && text_.size() - head_ <= kMaxEventBlock + 2) return std::nullopt;
    return cut_next();
  }

  // The bytes held: text not yet cut into events, and the start of a split character.
  std::size_t held() const noexcept { return text_.size() - head_ + partial_.size(); }

 private:
  void make_room(std::size_t bytes);
  void append_text(std::string_view bytes);
  std::expected<std::optional<SseEventView>, std::string> cut_next();

  std::string text_;
  std::size_t head_ = 0;  // text before it is cut
  std::size_t scan_ = 0;  // no blank line starts between `head_` and it
  std::string partial_;   // the first bytes of a character whose rest has not come
  std::string joined_;    // scratch: `partial_` followed by the next piece
};

// The tool call between a "tool_use" block start and the next block stop.
struct OpenToolCall {
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;  // the "partial_json" fragments so far, joined
};

// What one event makes: nothing, one stream item, or the error that ends the stream.
using ParsedEvent = std::expected<std::optional<StreamChunk>, error::ProviderError>;

// The item of one event, decided by the event's name alone; `call` is the open tool call.
// Malformed data of a block start, a delta, a message delta or an error event is `Json`; an
// "error" event is `Provider` with the service's message.
ParsedEvent parse_sse_event(SseEventView event, OpenToolCall& call);
ParsedEvent parse_sse_event(const SseEvent& event, OpenToolCall& call);

// The reply stream over an accepted reply's body. A native body is watched for sleep and stalls
// (`clocks` replaces the system's clocks; null: the system's). The token is read before each
// piece of the body is taken in and before each event is decoded.
ChunkStreamPtr reply_stream(orvex_http::native_watch::Answered reply, bool native,
                            std::optional<orvex_engine::CancelToken> cancel,
                            std::shared_ptr<const orvexcode_util::suspend_clock::Source> clocks = nullptr);

}  // namespace orvexcode_provider::anthropic
