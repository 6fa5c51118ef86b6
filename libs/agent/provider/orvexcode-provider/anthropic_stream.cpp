#include "libs/agent/provider/orvexcode-provider/anthropic_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"
#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"

namespace orvexcode_provider::anthropic {

namespace {

namespace item = orvexcode_message::stream::stream_chunk;
namespace pe = error::provider_error;
using error::ProviderError;
using orvex_json::field;

// The wire objects of the events that carry data; members not listed are ignored.
struct ContentBlock {
  std::string type;
  std::optional<std::string> id;
  std::optional<std::string> name;
  static auto json_record() {
    return orvex_json::record<ContentBlock>("ContentBlock", field("type", &ContentBlock::type),
                                            field("id", &ContentBlock::id), field("name", &ContentBlock::name));
  }
};

struct ContentBlockStart {
  ContentBlock content_block;
  static auto json_record() {
    return orvex_json::record<ContentBlockStart>("ContentBlockStart",
                                                 field("content_block", &ContentBlockStart::content_block));
  }
};

struct Delta {
  std::string type;
  std::optional<std::string> text;
  std::optional<std::string> thinking;
  std::optional<std::string> partial_json;
  static auto json_record() {
    return orvex_json::record<Delta>("Delta", field("type", &Delta::type), field("text", &Delta::text),
                                     field("thinking", &Delta::thinking),
                                     field("partial_json", &Delta::partial_json));
  }
};

struct ContentBlockDelta {
  Delta delta;
  static auto json_record() {
    return orvex_json::record<ContentBlockDelta>("ContentBlockDelta", field("delta", &ContentBlockDelta::delta));
  }
};

struct MessageDeltaContent {
  std::optional<std::string> stop_reason;
  static auto json_record() {
    return orvex_json::record<MessageDeltaContent>("MessageDeltaContent",
                                                   field("stop_reason", &MessageDeltaContent::stop_reason));
  }
};

struct MessageUsage {
  std::optional<std::uint32_t> input_tokens;
  std::optional<std::uint32_t> output_tokens;
  std::optional<std::uint32_t> cache_read_input_tokens;
  std::optional<std::uint32_t> cache_creation_input_tokens;
  static auto json_record() {
    using U = MessageUsage;
    return orvex_json::record<U>("MessageUsage", field("input_tokens", &U::input_tokens),
                                 field("output_tokens", &U::output_tokens),
                                 field("cache_read_input_tokens", &U::cache_read_input_tokens),
                                 field("cache_creation_input_tokens", &U::cache_creation_input_tokens));
  }
};

struct MessageDelta {
  MessageDeltaContent delta;
  MessageUsage usage;
  static auto json_record() {
    return orvex_json::record<MessageDelta>("MessageDelta", field("delta", &MessageDelta::delta),
                                            field("usage", &MessageDelta::usage));
  }
};

struct ErrorContent {
  std::string message;
  static auto json_record() {
    return orvex_json::record<ErrorContent>("ErrorContent", field("message", &ErrorContent::message));
  }
};

struct ErrorEvent {
  ErrorContent error;
  static auto json_record() {
    return orvex_json::record<ErrorEvent>("ErrorEvent", field("error", &ErrorEvent::error));
  }
};

// Where a block ends (the blank line's first line feed) and where the next one begins.
struct BlockEnd {
  std::size_t end;
  std::size_t next;
};

// A word of eight bytes read from `p`, in the byte order of the machine.
inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether any byte of `w` is a line feed.
inline bool has_feed(std::uint64_t w) {
  const std::uint64_t x = w ^ (kOnes * '\n');
  return ((x - kOnes) & ~x & kHighBits) != 0;
}

// The first line feed of `text` at or after `from`. Pieces of a streamed body are mostly a few
// bytes long, where a library search costs more in setting up than in searching; those spans are
// looked at a word at a time.
inline std::size_t find_feed(std::string_view text, std::size_t from) {
  constexpr std::size_t kShort = 64;
  if (text.size() - from > kShort) return text.find('\n', from);
  std::size_t at = from;
  while (at + 8 <= text.size() && !has_feed(word_at(text.data() + at))) at += 8;
  for (; at < text.size(); ++at) {
    if (text[at] == '\n') return at;
  }
  return std::string_view::npos;
}

// Where the search for a blank line has to go on in `piece`, given its first line feed (its size
// or npos without one) and no blank line started before the piece: at the first line feed that starts a
// blank line or may start one once more text comes, or at the piece's end. It looks at the piece
// where it came from, the same way `find_blank_line` looks at the text.
std::size_t blank_line_search_start(std::string_view piece, std::size_t feed) {
  const std::size_t n = piece.size();
  for (std::size_t at = feed; at < n; ++at) {
    if (piece[at] != '\n') continue;
    if (at + 1 >= n || piece[at + 1] == '\n') return at;
    if (piece[at + 1] == '\r' && (at + 2 >= n || piece[at + 2] == '\n')) return at;
  }
  return n;
}

// What one look at a short piece (at most 64 bytes) finds: whether all of it is ASCII (so it is
// whole UTF-8 on its own) and where the search for a blank line has to go on in it, as
// `blank_line_search_start` says.
struct PieceLook {
  bool ascii;
  std::size_t blank;
};

inline constexpr std::size_t kShortPiece = 64;

// For a piece shorter than 16 bytes, or where bytes are not looked at sixteen at a time.
inline PieceLook look_at(std::string_view bytes) {
  const std::size_t n = bytes.size();
  std::uint64_t high = 0;
  std::size_t feed_word = std::string_view::npos;  // the first word that holds a line feed
  if (n >= 8) {
    // Words of eight bytes, the last one overlapping the one before it.
    for (std::size_t at = 0;; at += 8) {
      const std::size_t from = at + 8 < n ? at : n - 8;
      const std::uint64_t w = word_at(bytes.data() + from);
      high |= w;
      if (feed_word == std::string_view::npos && has_feed(w)) feed_word = from;
      if (from == n - 8) break;
    }
  } else {
    for (std::size_t at = 0; at < n; ++at) high |= static_cast<unsigned char>(bytes[at]);
    feed_word = 0;
  }
  std::size_t feed = n;
  if (feed_word != std::string_view::npos) {
    const std::size_t end = std::min(feed_word + 8, n);
    for (std::size_t at = feed_word; at < end; ++at) {
      if (bytes[at] == '\n') {
        feed = at;
        break;
      }
    }
  }
  return {(high & kHighBits) == 0, blank_line_search_start(bytes, feed)};
}

// Copies a short piece (at most 64 bytes) to `to` in words of eight bytes, the last one
// overlapping the one before it, with no call into the library for so few bytes.
inline void copy_short(char* to, std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n >= 8) {
    for (std::size_t at = 0; at + 8 < n; at += 8) std::memcpy(to + at, bytes.data() + at, 8);
    std::memcpy(to + n - 8, bytes.data() + n - 8, 8);
  } else {
    for (std::size_t at = 0; at < n; ++at) to[at] = bytes[at];
  }
}

// The first blank line ("\n\n" or "\n\r\n") whose line feed lies at or after `from`. Without one,
// `from` moves to where the search has to start again once more text has come.
std::optional<BlockEnd> find_blank_line(std::string_view text, std::size_t& from) {
  for (;;) {
    const std::size_t feed = find_feed(text, from);
    if (feed == std::string_view::npos) {
      from = text.size();
      return std::nullopt;
    }
    if (feed + 1 < text.size() && text[feed + 1] == '\n') return BlockEnd{feed, feed + 2};
    if (feed + 2 < text.size() && text[feed + 1] == '\r' && text[feed + 2] == '\n') return BlockEnd{feed, feed + 3};
    const bool undecided = feed + 1 >= text.size() || (text[feed + 1] == '\r' && feed + 2 >= text.size());
    if (undecided) {
      from = feed;
      return std::nullopt;
    }
    from = feed + 1;
  }
}

// Reads the "event: " and "data: " lines of one block (a later line of a kind replaces an earlier
// one); none when the block has neither.
std::optional<SseEventView> read_block(std::string_view block) {
  SseEventView out;
  bool named = false;
  bool has_data = false;
  for (;;) {
    const std::size_t feed = block.find('\n');
    std::string_view line = block.substr(0, feed);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("event: ")) {
      out.event = line.substr(7);
      named = true;
    } else if (line.starts_with("data: ")) {
      out.data = line.substr(6);
      has_data = true;
    }
    if (feed == std::string_view::npos) break;
    block.remove_prefix(feed + 1);
  }
  if (!named && !has_data) return std::nullopt;
  return out;
}

std::string block_too_long() { return fmt::format("an event of the reply is longer than {} bytes", kMaxEventBlock); }

// How many bytes at the end of `bytes` start a character that the next piece may complete.
std::size_t incomplete_tail(std::string_view bytes) {
  const auto* end = reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size();
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const unsigned char c = end[-static_cast<std::ptrdiff_t>(k)];
    if ((c & 0xC0) == 0x80) continue;
    if (c < 0xC2 || c > 0xF4) return 0;
    const std::size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    if (k >= need) return 0;
    return orvex_json::utf8_invalid_stretch(end - k, end) == k ? k : 0;
  }
  return 0;
}

template <class T>
std::expected<T, ProviderError> read_data(SseEventView event) {
  auto read = orvex_json::from_text<T>(event.data);
  if (!read) return std::unexpected(ProviderError{pe::Json{std::move(read.error())}});
  return std::move(*read);
}

std::uint32_t saturating_sum(std::initializer_list<std::optional<std::uint32_t>> counts) {
  std::uint64_t sum = 0;
  for (const auto& count : counts) sum += count.value_or(0);
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

ParsedEvent block_start(SseEventView event, OpenToolCall& call) {
  auto start = read_data<ContentBlockStart>(event);
  if (!start) return std::unexpected(std::move(start.error()));
  ContentBlock& block = start->content_block;
  if (block.type == "text") return StreamChunk(item::TextStart{});
  if (block.type == "thinking") return StreamChunk(item::ReasoningStart{});
  if (block.type != "tool_use") return std::nullopt;
  call.id = block.id.value_or("");
  call.name = block.name.value_or("");
  call.arguments.clear();
  return StreamChunk(item::ToolCallStart{*call.id, *call.name});
}

ParsedEvent block_delta(SseEventView event, OpenToolCall& call) {
  auto read = read_data<ContentBlockDelta>(event);
  if (!read) return std::unexpected(std::move(read.error()));
  Delta& delta = read->delta;
  if (delta.type == "text_delta") return StreamChunk(item::TextDelta{std::move(delta.text).value_or("")});
  if (delta.type == "thinking_delta") {
    return StreamChunk(item::ReasoningDelta{std::move(delta.thinking).value_or("")});
  }
  if (delta.type != "input_json_delta") return std::nullopt;
  std::string fragment = std::move(delta.partial_json).value_or("");
  call.arguments += fragment;
  if (!call.id) return std::nullopt;
  return StreamChunk(item::ToolCallDelta{*call.id, std::move(fragment)});
}

ParsedEvent block_stop(OpenToolCall& call) {
  std::optional<std::string> id = std::exchange(call.id, std::nullopt);
  std::optional<std::string> name = std::exchange(call.name, std::nullopt);
  if (!id || !name) return StreamChunk(item::TextEnd{});
  return StreamChunk(item::ToolCall{std::move(*id), std::move(*name), std::exchange(call.arguments, {})});
}

ParsedEvent message_delta(SseEventView event) {
  auto read = read_data<MessageDelta>(event);
  if (!read) return std::unexpected(std::move(read.error()));
  const MessageUsage& usage = read->usage;
  item::Finish finish;
  finish.reason = orvexcode_message::stream::finish_reason_from_anthropic(read->delta.stop_reason.value_or(""));
  finish.usage.input_tokens =
      saturating_sum({usage.input_tokens, usage.cache_read_input_tokens, usage.cache_creation_input_tokens});
  finish.usage.output_tokens = usage.output_tokens.value_or(0);
  finish.usage.cache_read_tokens = usage.cache_read_input_tokens.value_or(0);
  finish.usage.cache_write_tokens = usage.cache_creation_input_tokens.value_or(0);
  finish.usage.reported = true;
  return StreamChunk(std::move(finish));
}

// The reply as stream items, event by event as the body arrives.
class ReplyStream final : public ChunkStream {
 public:
  ReplyStream(orvex_http::native_watch::Answered reply, bool native, std::optional<orvex_engine::CancelToken> cancel,
              std::shared_ptr<const orvexcode_util::suspend_clock::Source> clocks)
      : body_(orvex_http::native_watch::bytes(std::move(reply.response), native, std::move(clocks))),
        cancel_(std::move(cancel)) {}

  orvex_engine::Task<std::optional<StreamItem>> next() override {
    for (;;) {
      if (ended_) co_return std::nullopt;
      auto cut = buffer_.next();
      if (!cut) co_return fail(ProviderError{pe::RequestFailed{orvex_http::Error::other_error(cut.error())}});
      if (*cut) {
        if (cancelled()) co_return fail(ProviderError{pe::Cancelled{}});
        ParsedEvent parsed = parse_sse_event(**cut, call_);
        if (!parsed) co_return fail(std::move(parsed.error()));
        if (*parsed) co_return StreamItem(std::move(**parsed));
        continue;
      }
      auto piece = co_await body_.next();
      if (!piece) {
        ended_ = true;
        co_return std::nullopt;
      }
      if (!*piece) {
        const orvex_http::native_watch::WatchError& failure = piece->error();
        if (const orvex_http::Error* http = failure.http()) co_return fail(ProviderError{pe::RequestFailed{*http}});
        co_return fail(ProviderError{pe::Io{chat_completion_wire::io_error(failure)}});
      }
      if (cancelled()) co_return fail(ProviderError{pe::Cancelled{}});
      buffer_.feed(**piece);
    }
  }

 private:
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }
  std::optional<StreamItem> fail(ProviderError error) {
    ended_ = true;
    return StreamItem(std::unexpected(std::move(error)));
  }

  orvex_http::native_watch::Body body_;
  std::optional<orvex_engine::CancelToken> cancel_;
  SseBuffer buffer_;
  OpenToolCall call_;
  bool ended_ = false;
};

}  // namespace

std::optional<SseEvent> extract_sse_event(std::string& buffer) {
  for (;;) {
    std::size_t from = 0;
    const std::optional<BlockEnd> found = find_blank_line(buffer, from);
    if (!found) return std::nullopt;
    const std::optional<SseEventView> view = read_block(std::string_view(buffer).substr(0, found->end));
    std::optional<SseEvent> event;
    if (view) event = SseEvent{std::string(view->event), std::string(view->data)};
    buffer.erase(0, found->next);
    if (event) return event;
  }
}

// Room for some dozens of usual events, so that the held rest is moved to the front seldom.
constexpr std::size_t kFirstCapacity = std::size_t{8} << 10;

void SseBuffer::make_room(std::size_t bytes) {
  // Cut text is let go before the buffer grows, so each byte moves at most once per growth.
  if (head_ == end_) {
    end_ = head_ = scan_ = checked_ = 0;
    if (bytes <= capacity_) return;
  }
  const std::size_t held = end_ - head_;
  if (head_ > 0 && held + bytes <= capacity_) {
    std::memmove(text_.get(), text_.get() + head_, held);
  } else {
    const std::size_t capacity = std::max({capacity_ * 2, held + bytes, kFirstCapacity});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (held > 0) std::memcpy(grown.get(), text_.get() + head_, held);
    text_ = std::move(grown);
    capacity_ = capacity;
  }
  end_ -= head_;
  scan_ -= head_;
  checked_ -= head_;
  head_ = 0;
}

void SseBuffer::append(std::string_view bytes) {
  if (bytes.size() > capacity_ - end_) make_room(bytes.size());
  if (!bytes.empty()) std::memcpy(text_.get() + end_, bytes.data(), bytes.size());
  end_ += bytes.size();
}

void SseBuffer::feed_any(std::string_view bytes) {
  const std::size_t n = bytes.size();
  if (n > capacity_ - end_) make_room(n);
  const std::size_t old = end_;
  if (n <= kShortPiece) {
#if defined(__SSE2__)
    if (n >= 16) {
      feed_short(bytes);
      return;
    }
#endif
    // The same look as `feed_short`, a word of eight bytes at a time.
    const PieceLook look = look_at(bytes);
    copy_short(text_.get() + old, bytes);
    end_ = old + n;
    if (scan_ == old) scan_ = old + look.blank;
    if (look.ascii && checked_ == old) checked_ = end_;
    return;
  }
  std::memcpy(text_.get() + old, bytes.data(), n);
  end_ = old + n;
}

void SseBuffer::check_held() {
  // The unchecked text up to the start of a character that more text may complete.
  const std::string_view unchecked(text_.get() + checked_, end_ - checked_);
  const std::size_t tail = incomplete_tail(unchecked);
  const std::string_view whole = unchecked.substr(0, unchecked.size() - tail);
  if (orvex_json::valid_utf8(whole)) {
    checked_ += whole.size();
    return;
  }
  // The replacements are longer than what they replace: the text after the checked part is
  // written again. No blank line is known to start past the checked part any more.
  std::string replaced = orvex_json::lossy_utf8(whole);
  const std::string rest(unchecked.substr(whole.size()));
  scan_ = std::min(scan_, checked_);
  end_ = checked_;
  append(replaced);
  checked_ = end_;
  append(rest);
}

std::expected<std::optional<SseEventView>, std::string> SseBuffer::cut_next() {
  for (;;) {
    const std::string_view text(text_.get(), end_);
    const std::optional<BlockEnd> found = scan_ == end_ ? std::nullopt : find_blank_line(text, scan_);
    if (!found) {
      // What is held may still end in the first bytes of the blank line. Past the limit or not is
      // decided on the text as it will be cut, so what was not checked yet is checked first.
      if ((checked_ - head_) + 3 * (end_ - checked_) > kMaxEventBlock + 2) {
        check_held();
        if (checked_ - head_ > kMaxEventBlock + 2) return std::unexpected(block_too_long());
      }
      return std::nullopt;
    }
    const std::size_t start = head_;
    std::string_view block = text.substr(start, found->end - start);
    if (checked_ < found->end) {
      // The block ends at a line feed, so no character runs on past it.
      const std::string_view unchecked = text.substr(checked_, found->end - checked_);
      if (!orvex_json::valid_utf8(unchecked)) {
        block_.assign(text.substr(start, checked_ - start));
        block_ += orvex_json::lossy_utf8(unchecked);
        block = block_;
      }
    }
    head_ = found->next;
    scan_ = head_;
    checked_ = std::max(checked_, head_);
    if (block.size() > kMaxEventBlock) return std::unexpected(block_too_long());
    if (auto event = read_block(block)) return event;
  }
}

ParsedEvent parse_sse_event(const SseEvent& event, OpenToolCall& call) {
  return parse_sse_event(SseEventView{event.event, event.data}, call);
}

ParsedEvent parse_sse_event(SseEventView event, OpenToolCall& call) {
  const std::string_view name = event.event;
  if (name == "ping" || name == "message_start" || name == "message_stop") return std::nullopt;
  if (name == "content_block_start") return block_start(event, call);
  if (name == "content_block_delta") return block_delta(event, call);
  if (name == "content_block_stop") return block_stop(call);
  if (name == "message_delta") return message_delta(event);
  if (name == "error") {
    auto read = read_data<ErrorEvent>(event);
    if (!read) return std::unexpected(std::move(read.error()));
    return std::unexpected(ProviderError::internal(read->error.message));
  }
  ORVEX_LOG_DEBUG(kLogTarget, "Unknown SSE event event={}", name);
  return std::nullopt;
}

ChunkStreamPtr reply_stream(orvex_http::native_watch::Answered reply, bool native,
                            std::optional<orvex_engine::CancelToken> cancel,
                            std::shared_ptr<const orvexcode_util::suspend_clock::Source> clocks) {
  return std::make_unique<ReplyStream>(std::move(reply), native, std::move(cancel), std::move(clocks));
}

}  // namespace orvexcode_provider::anthropic
