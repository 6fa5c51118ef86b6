// What the chat-completions adapters share of the wire: the check that turns a refused reply into
// a `ProviderError`, and the body of an accepted reply as a stream of text lines.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "libs/agent/provider/orvexcode-provider/error.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/http/native_watch.h"

namespace orvexcode_provider::chat_completion_wire {

inline constexpr std::string_view kLogTarget = "orvexcode_provider::chat_completion_wire";
// The longest line a reply may send; a longer one is a read error.
inline constexpr std::size_t kMaxLine = std::size_t{10} << 20;
// The most of a refused reply's body that is read for its message.
inline constexpr std::size_t kRefusalBodyLimit = std::size_t{64} << 10;

// The Retry-After value of a reply, when every byte of it is visible ASCII, a blank or a tab.
std::optional<std::string> retry_after_of(const orvex_http::Head& head);

// The reply when its status is 2xx. Otherwise the error for its status: 429 `RateLimited` with
// the Retry-After seconds; on a native route, without reading the body, 5xx `Api` "HTTP <status>"
// and anything else `Api` "Provider request refused"; on other routes the body (read up to
// 64 KiB, by its charset) as the message of a 5xx `Api` ("HTTP <status>" when it is blank), and
// for anything else `Provider` "<label> <status> <reason>: <body>". A refused reply is logged as
// a warning ("Native provider request refused", or `log_message`) with its status. The body text
// is masked against `secrets` (the adapter's key: a server may echo it) and the known key shapes
// before it is logged or carried; `secrets` must outlive the await.
orvex_engine::Task<std::expected<orvex_http::native_watch::Answered, error::ProviderError>> check_response(
    orvex_http::native_watch::Answered reply, std::string label, std::string log_message, bool native,
    std::span<const std::string> secrets = {});

// An I/O error of kind other carrying a body error's text (the HTTP client's, or the watch's
// interruption).
error::IoError io_error(const orvex_http::native_watch::WatchError& error);

// The body of an accepted reply as text lines: split at line feeds, one carriage return before a
// line feed dropped, a last line without one delivered when not empty. A body error, a line that
// is not UTF-8, or one longer than `kMaxLine` is delivered once as an error, and then the stream
// ends.
class LineStream {
 public:
  LineStream(orvex_http::Response response, bool watched,
             std::shared_ptr<const orvexcode_util::suspend_clock::Source> source = nullptr);

  // The next line (valid until the next call), an error, or none at the end.
  orvex_engine::Task<std::optional<std::expected<std::string_view, error::IoError>>> next();

 private:
  // The line ending before `end` (the buffer's end for the last one), or the error it makes.
  std::expected<std::string_view, error::IoError> take_line(std::size_t end, std::size_t next_head);

  orvex_http::native_watch::Body body_;
  std::string buffer_;
  std::size_t head_ = 0;  // bytes before it are delivered
  std::size_t scan_ = 0;  // no line feed lies between `head_` and it
  bool ended_ = false;
};

// The body of `reply` as lines, watched for sleep and stalls when `watched`.
LineStream response_lines(orvex_http::native_watch::Answered reply, bool watched,
                          std::shared_ptr<const orvexcode_util::suspend_clock::Source> source = nullptr);

}  // namespace orvexcode_provider::chat_completion_wire
