// Reading the server-sent-events reply of the Anthropic Messages service: cutting the body into
// events, turning each event into at most one stream item, and the reply stream that does both as
// the body arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
// (a character split between pieces is whole once its rest comes; invalid sequences become
// U+FFFD), and complete events come out from the front. Each byte is copied and scanned once as
// it comes, and checked as UTF-8 once, when its event is cut (or earlier, when a long unfinished
// block nears the limit), so a long event that arrives in many pieces costs what its length does
// and a short piece costs little more than its copy.
class SseBuffer {
 public:
  SseBuffer() = default;
  SseBuffer(const SseBuffer&) = delete;
  SseBuffer& operator=(const SseBuffer&) = delete;

  [[gnu::always_inline]] void feed(std::string_view bytes) {
#if defined(__SSE2__)
    // A piece of 16 to 64 bytes with room for it, most pieces of a streamed reply, is taken here,
    // without a call.
    if (bytes.size() - 16 <= 48 && bytes.size() <= capacity_ - end_) {
      feed_short(bytes);
      return;
    }
#endif
    feed_any(bytes);
  }

  // The next complete event (valid until the next `feed` or `next`), or none when no event is
  // complete. An incomplete block that has grown past `kMaxEventBlock` is an error (the text says
  // so), and so is a complete block past it.
  std::expected<std::optional<SseEventView>, std::string> next() {
    // Nothing to look at since the last look, and the held block short of the limit even if every
    // byte not yet checked became a three-byte U+FFFD: the common answer for a small piece, given
    // without a call.
    if (scan_ == end_ && (checked_ - head_) + 3 * (end_ - checked_) <= kMaxEventBlock + 2) return std::nullopt;
    return cut_next();
  }

  // The bytes held: text not yet cut into events, with the start of a split character.
  std::size_t held() const noexcept { return end_ - head_; }

 private:
  void feed_any(std::string_view bytes);
#if defined(__SSE2__)
  // Takes a piece of 16 to 64 bytes that there is room for. It is looked at as it comes in, not
  // after it is copied (reading back bytes just written costs more than reading them from where
  // they are): sixteen bytes at a time, the last block overlapping the one before it, one bit per
  // byte for line feeds and carriage returns, and whether any byte has its high bit set. The
  // search for a blank line goes on at the piece's first line feed that starts one or may start
  // one once more text comes (or passes over the piece), and a piece all ASCII needs no check.
  [[gnu::always_inline]] void feed_short(std::string_view bytes) {
    const std::size_t n = bytes.size();
    const std::size_t old = end_;
    // Read before the bytes are written, which the compiler must assume may overwrite them.
    const bool scan_here = scan_ == old;
    const bool checked_here = checked_ == old;
    char* to = text_.get() + old;
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    std::uint64_t feeds = 0;
    std::uint64_t returns = 0;
    unsigned high = 0;
    if (n == 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), v);
      high = static_cast<unsigned>(_mm_movemask_epi8(v));
      feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)));
      returns = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    } else {
      for (std::size_t at = 0;; at += 16) {
        const std::size_t from = at + 16 < n ? at : n - 16;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data() + from));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + from), v);
        high |= static_cast<unsigned>(_mm_movemask_epi8(v));
        feeds |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, feed)))} << from;
        returns |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)))} << from;
        if (from == n - 16) break;
      }
    }
    end_ = old + n;
    if (scan_here) {
      if (feeds == 0) {
        scan_ = end_;
      } else {
        // A line feed starts a blank line, or may start one, when it is the last byte, or a line
        // feed follows it, or a carriage return follows it that is the last byte or is followed
        // by a line feed.
        const std::uint64_t last = std::uint64_t{1} << (n - 1);
        const std::uint64_t starts = feeds & (last | (feeds >> 1) | ((returns >> 1) & ((last >> 1) | (feeds >> 2))));
        scan_ = starts == 0 ? end_ : old + static_cast<std::size_t>(__builtin_ctzll(starts));
      }
    }
    if (high == 0 && checked_here) checked_ = old + n;
  }
#endif
  void make_room(std::size_t bytes);
  void append(std::string_view bytes);
  void check_held();
  std::expected<std::optional<SseEventView>, std::string> cut_next();

  // The held text is `text_[head_, end_)`; what is before `head_` has been cut.
  std::unique_ptr<char[]> text_;
  std::size_t capacity_ = 0;
  std::size_t end_ = 0;
  std::size_t head_ = 0;     // text before it is cut
  std::size_t scan_ = 0;     // no blank line starts between `head_` and it
  std::size_t checked_ = 0;  // the text between `head_` and it is valid UTF-8
  std::string block_;        // scratch: a cut block whose invalid bytes were replaced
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
