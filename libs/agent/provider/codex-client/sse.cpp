#include "libs/agent/provider/codex-client/sse.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_codex_client::streaming {

using error::ApiError;
namespace api = error::api;

std::size_t millis(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::size_t>(ms) : 0;
}

std::string Tally::fields(Instant now) const {
  std::string out = fmt::format("events={} keepalives={} data_bytes={} ms={}", events, keepalives, data_bytes,
                                millis(now - started));
  if (last_event) fmt::format_to(std::back_inserter(out), " last_event_ms={}", millis(*last_event - started));
  if (last_output) fmt::format_to(std::back_inserter(out), " last_output_ms={}", millis(*last_output - started));
  std::vector<std::pair<std::string_view, std::uint64_t>> ranked(kinds.begin(), kinds.end());
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  out.append(" kinds=");
  for (std::size_t i = 0; i < ranked.size(); ++i) {
    if (i > 0) out.push_back(',');
    fmt::format_to(std::back_inserter(out), "{}={}", ranked[i].first, ranked[i].second);
  }
  return out;
}

void Tally::finish(std::string_view reason) {
  if (finished) return;
  finished = true;
  const orvex_log::Level level = reason == "dropped" ? orvex_log::Level::info : orvex_log::Level::debug;
  ORVEX_LOG(level, kLogTarget, "SSE stream {} {}", reason, fields(std::chrono::steady_clock::now()));
}

ApiError stream_cut(const orvex_http::Error& error, const Tally& tally) {
  const bool timed_out = error.is_timeout();
  return ApiError{api::StreamCut{
      .elapsed_ms = millis(std::chrono::steady_clock::now() - tally.started),
      .events = static_cast<std::size_t>(tally.events),
      .timed_out = timed_out,
      .detail = timed_out ? std::string("the server sent nothing for longer than the read timeout")
                          : "the connection closed mid-reply (" + error.text + ")",
  }};
}

SseStream SseStream::from_response_policy(orvex_http::Response response, bool native,
                                          std::shared_ptr<const orvexcode_util::suspend_clock::Source> source) {
  auto state = std::make_unique<State>(native);
  state->source.emplace(orvex_http::native_watch::bytes(std::move(response), native, std::move(source)));
  return SseStream(std::move(state));
}

SseStream SseStream::detached(bool native) { return SseStream(std::make_unique<State>(native)); }

SseStream& SseStream::operator=(SseStream&& other) noexcept {
  if (this != &other) {
    if (state_) state_->tally.finish("dropped");
    state_ = std::move(other.state_);
  }
  return *this;
}

SseStream::~SseStream() {
  if (state_) state_->tally.finish("dropped");
}

std::expected<void, ApiError> SseStream::push(std::string_view bytes) {
  State& s = *state_;
  if (buffered() + bytes.size() > kMaxBuffer) {
    return std::unexpected(
        ApiError{api::SseParse{fmt::format("SSE buffer exceeded maximum size of {} bytes", kMaxBuffer)}});
  }
  // Framed bytes are let go when the buffer would have to grow, or once they are its larger part,
  // so the front is moved at most once per byte on average and never copied into a new block.
  const bool grows = s.buffer.size() + bytes.size() > s.buffer.capacity();
  if (s.head > 0 && (grows || s.head == s.buffer.size() || (s.head > 4096 && s.head * 2 > s.buffer.size()))) {
    s.buffer.erase(0, s.head);
    s.scan -= s.head;
    s.head = 0;
  }
  // Past 1 MiB of unframed bytes one event is being held, however it is chunked: the buffer takes
  // its whole bound at once instead of copying the event through every doubling.
  const std::size_t needed = s.buffer.size() + bytes.size();
  if (needed > s.buffer.capacity() && needed > (std::size_t{1} << 20)) s.buffer.reserve(kMaxBuffer);
  s.buffer.append(bytes);
  return {};
}

orvex_engine::Task<std::optional<std::expected<std::string_view, orvex_http::native_watch::WatchError>>>
SseStream::read() {
  if (!state_->source) co_return std::nullopt;
  co_return co_await state_->source->next();
}

namespace {

struct Separator {
  std::size_t at;
  std::size_t length;
};

// The first blank line in `buffer` from `from` on: the earlier beginning of "\r\n\r\n" and "\n\n".
// None when there is none yet; `resume` is then where a later search must begin, since the bytes
// after it may still complete one.
std::optional<Separator> find_separator(std::string_view buffer, std::size_t head, std::size_t from,
                                        std::size_t& resume) {
  const std::size_t size = buffer.size();
  std::size_t i = from;
  while (i < size) {
    const void* hit = std::memchr(buffer.data() + i, '\n', size - i);
    if (hit == nullptr) break;
    i = static_cast<std::size_t>(static_cast<const char*>(hit) - buffer.data());
    if (i + 1 >= size) {
      resume = i;
      return std::nullopt;
    }
    if (buffer[i + 1] == '\n') return Separator{i, 2};
    if (buffer[i + 1] == '\r' && i > head && buffer[i - 1] == '\r') {
      if (i + 2 >= size) {
        resume = i;
        return std::nullopt;
      }
      if (buffer[i + 2] == '\n') return Separator{i - 1, 4};
    }
    ++i;
  }
  resume = size;
  return std::nullopt;
}

std::string_view trimmed(std::string_view s) { return orvex_text::trim(s); }

}  // namespace

std::optional<Item> SseStream::parse_buffered_event() {
  State& s = *state_;
  for (;;) {
    std::size_t resume = 0;
    const std::optional<Separator> sep = find_separator(s.buffer, s.head, std::max(s.scan, s.head), resume);
    if (!sep) {
      s.scan = resume;
      return std::nullopt;
    }
    const std::string_view block(s.buffer.data() + s.head, sep->at - s.head);
    s.head = sep->at + sep->length;
    s.scan = s.head;
    if (std::optional<Item> item = frame(block)) return item;
  }
}

// One block cut out of the buffer: an event or an error, or none for a keep-alive.
std::optional<Item> SseStream::frame(std::string_view block) {
  State& s = *state_;
  if (const std::string problem = orvex_json::utf8_error_text(block); !problem.empty()) {
    ORVEX_LOG_WARN(kLogTarget, "Invalid UTF-8 in complete SSE event: {}", problem);
    return Item(std::unexpected(ApiError{api::SseParse{"Invalid UTF-8 in SSE event: " + problem}}));
  }
  std::string_view type;
  std::string data;
  bool has_data = false;
  while (!block.empty()) {
    const std::size_t end = block.find('\n');
    std::string_view line = block.substr(0, end);
    block = end == std::string_view::npos ? std::string_view() : block.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("event:")) {
      type = trimmed(line.substr(6));
    } else if (line.starts_with("data:")) {
      const std::string_view value = trimmed(line.substr(5));
      if (value == "[DONE]") {
        s.tally.finish("done");
        return Item(events::ResponseEvent{events::event::Done{}});
      }
      if (has_data) data.push_back('\n');
      data.append(value);
      has_data = true;
    }
  }
  const Instant now = std::chrono::steady_clock::now();
  if (!has_data) {
    ++s.tally.keepalives;
    s.tally.last_event = now;
    return std::nullopt;
  }
  std::string event_type(type.empty() ? std::string_view("message") : type);
  ++s.tally.events;
  s.tally.data_bytes += data.size();
  if (auto kind = s.tally.kinds.find(event_type); kind != s.tally.kinds.end()) {
    ++kind->second;
  } else {
    s.tally.kinds.emplace(event_type, 1);
  }
  s.tally.last_event = now;
  if (event_type.ends_with(".delta")) s.tally.last_output = now;
  ORVEX_LOG_TRACE(kLogTarget, "SSE event received event_type={} data_len={}", event_type, data.size());

  if (s.identity) {
    std::expected<std::string, ApiError> kind = s.identity->accept(event_type, data);
    if (!kind) return Item(std::unexpected(std::move(kind.error())));
    event_type = std::move(*kind);
  }
  std::expected<events::ResponseEvent, std::string> event = events::ResponseEvent::parse(event_type, data);
  if (!event) {
    return Item(std::unexpected(ApiError{api::SseParse{"Failed to parse " + event_type + " event: " + event.error()}}));
  }
  return Item(std::move(*event));
}

orvex_engine::Task<std::optional<Item>> ResponseStream::next() {
  for (;;) {
    if (ended) co_return std::nullopt;
    if (std::optional<Item> item = stream.parse_buffered_event()) co_return item;
    auto got = co_await stream.read();
    if (!got) {
      // The buffer was framed just before this read, so bytes left now lack their closing blank
      // line: they are dropped.
      stream.finish("ended");
      ended = true;
      co_return std::nullopt;
    }
    if (!*got) {
      stream.finish("failed");
      const orvex_http::native_watch::WatchError& failure = got->error();
      if (const auto* interruption = failure.interruption()) {
        co_return Item(std::unexpected(ApiError{api::Interrupted{*interruption}}));
      }
      co_return Item(std::unexpected(stream_cut(*failure.http(), stream.tally())));
    }
    if (auto pushed = stream.push(**got); !pushed) co_return Item(std::unexpected(std::move(pushed.error())));
  }
}

}  // namespace orvex_codex_client::streaming
