#include "libs/agent/provider/orvexcode-provider/anthropic_stream.h"

#include <cstdint>
#include <limits>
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

// The first blank line ("\n\n" or "\n\r\n") whose line feed lies at or after `from`. Without one,
// `from` moves to where the search has to start again once more text has come.
std::optional<BlockEnd> find_blank_line(std::string_view text, std::size_t& from) {
  for (;;) {
    const std::size_t feed = text.find('\n', from);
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

void SseBuffer::append_text(std::string_view bytes) {
  // Cut text is let go before the buffer grows, so each byte moves at most once.
  if (head_ == text_.size()) {
    text_.clear();
    head_ = 0;
    scan_ = 0;
  } else if (head_ > 0 && text_.size() + bytes.size() > text_.capacity()) {
    text_.erase(0, head_);
    scan_ -= head_;
    head_ = 0;
  }
  const std::string_view whole = bytes.substr(0, bytes.size() - incomplete_tail(bytes));
  if (orvex_json::valid_utf8(whole)) {
    text_.append(whole);
  } else {
    text_ += orvex_json::lossy_utf8(whole);
  }
  if (whole.size() < bytes.size()) {
    partial_.assign(bytes.substr(whole.size()));
  } else {
    partial_.clear();
  }
}

void SseBuffer::feed(std::string_view bytes) {
  if (partial_.empty()) {
    append_text(bytes);
    return;
  }
  joined_.assign(partial_);
  joined_.append(bytes);
  append_text(joined_);
}

std::expected<std::optional<SseEventView>, std::string> SseBuffer::next() {
  for (;;) {
    const std::string_view text(text_);
    const std::optional<BlockEnd> found = find_blank_line(text, scan_);
    if (!found) {
      // What is held may still end in the first bytes of the blank line.
      if (text_.size() - head_ > kMaxEventBlock + 2) return std::unexpected(block_too_long());
      return std::nullopt;
    }
    const std::size_t start = head_;
    head_ = found->next;
    scan_ = head_;
    if (found->end - start > kMaxEventBlock) return std::unexpected(block_too_long());
    if (auto event = read_block(text.substr(start, found->end - start))) return event;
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
