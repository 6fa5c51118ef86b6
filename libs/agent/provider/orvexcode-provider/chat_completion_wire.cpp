#include "libs/agent/provider/orvexcode-provider/chat_completion_wire.h"

#include <system_error>
#include <utility>

#include "libs/platform/http/body.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/redact.h"

namespace orvexcode_provider::chat_completion_wire {

using error::IoError;
using error::ProviderError;
using orvex_http::native_watch::Answered;

std::optional<std::string> retry_after_of(const orvex_http::Head& head) {
  const std::optional<std::string_view> value = head.header("retry-after");
  if (!value) return std::nullopt;
  for (const char c : *value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7e)) return std::nullopt;
  }
  return std::string(*value);
}

orvex_engine::Task<std::expected<Answered, ProviderError>> check_response(Answered reply, std::string label,
                                                                          std::string log_message, bool native,
                                                                          std::span<const std::string> secrets) {
  const int status = reply.head.status;
  if (status >= 200 && status <= 299) co_return std::move(reply);
  const auto code = static_cast<std::uint16_t>(status);
  const std::optional<std::string> retry_after = retry_after_of(reply.head);
  if (native) {
    ORVEX_LOG_WARN(kLogTarget, "Native provider request refused status={}", status);
    co_return std::unexpected(ProviderError::from_status(code, retry_after, {}, error::fallback::native_refused(code)));
  }
  auto read = co_await orvex_http::read_bounded(reply.response, kRefusalBodyLimit);
  std::string body = orvex_crash_reports::redact::redact_with(
      read ? orvex_http::body_text(read->bytes, reply.head.header("content-type")) : std::string(), secrets);
  ORVEX_LOG_WARN(kLogTarget, "{} status={} error={}", log_message, status, body);
  co_return std::unexpected(
      ProviderError::from_status(code, retry_after, std::move(body), error::fallback::labelled(std::move(label), code)));
}

IoError io_error(const orvex_http::native_watch::WatchError& error) { return IoError::other(error.to_string()); }

LineStream::LineStream(orvex_http::Response response, bool watched,
                       std::shared_ptr<const orvexcode_util::suspend_clock::Source> source)
    : body_(orvex_http::native_watch::bytes(std::move(response), watched, std::move(source))) {}

std::expected<std::string_view, IoError> LineStream::take_line(std::size_t end, std::size_t next_head) {
  std::string_view line(buffer_.data() + head_, end - head_);
  head_ = next_head;
  scan_ = next_head;
  if (!orvex_json::valid_utf8(line)) {
    ended_ = true;
    return std::unexpected(
        IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"});
  }
  return line;
}

orvex_engine::Task<std::optional<std::expected<std::string_view, IoError>>> LineStream::next() {
  using Item = std::optional<std::expected<std::string_view, IoError>>;
  for (;;) {
    if (ended_) co_return std::nullopt;
    const std::size_t feed = buffer_.find('\n', scan_);
    const std::size_t pending = (feed == std::string::npos ? buffer_.size() : feed) - head_;
    if (pending > kMaxLine) {
      ended_ = true;
      co_return Item(std::unexpected(IoError::other("a line of the reply is longer than 10485760 bytes")));
    }
    if (feed != std::string::npos) {
      const std::size_t end = feed > head_ && buffer_[feed - 1] == '\r' ? feed - 1 : feed;
      co_return Item(take_line(end, feed + 1));
    }
    scan_ = buffer_.size();
    auto got = co_await body_.next();
    if (!got) {
      if (head_ == buffer_.size()) {
        ended_ = true;
        co_return std::nullopt;
      }
      Item last(take_line(buffer_.size(), buffer_.size()));
      ended_ = true;
      co_return last;
    }
    if (!*got) {
      ended_ = true;
      co_return Item(std::unexpected(io_error(got->error())));
    }
    // Delivered lines are let go before the buffer grows, so each byte moves at most once.
    if (head_ > 0 && buffer_.size() + (*got)->size() > buffer_.capacity()) {
      buffer_.erase(0, head_);
      scan_ -= head_;
      head_ = 0;
    }
    buffer_.append(**got);
  }
}

LineStream response_lines(Answered reply, bool watched,
                          std::shared_ptr<const orvexcode_util::suspend_clock::Source> source) {
  return LineStream(std::move(reply.response), watched, std::move(source));
}

}  // namespace orvexcode_provider::chat_completion_wire
