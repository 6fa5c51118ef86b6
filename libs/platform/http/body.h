// Reading a whole body, bounded: what callers use for replies they keep in memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"

namespace orvex_http {

struct BoundedBody {
  std::string bytes;
  // The body held more than the limit: `bytes` are its first `limit` bytes and the rest was left
  // unread (the transfer is ended by dropping the response).
  bool cut = false;
};

// Reads the body of `response` to its end, or up to `limit` bytes. A body of exactly `limit`
// bytes is whole. The body's error when it fails first; with a deadline, an error of kind timeout
// when the body has not ended by then.
orvex_engine::Task<std::expected<BoundedBody, Error>> read_bounded(
    Response& response, std::size_t limit, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The charset parameter of a Content-Type value, unquoted and lower-cased; empty when none is
// named.
std::string charset_of(std::string_view content_type);

// Body bytes as text by the charset its Content-Type names: Latin-1 when it names that, else
// UTF-8 with each invalid stretch replaced by U+FFFD.
std::string body_text(std::string_view bytes, std::optional<std::string_view> content_type);

}  // namespace orvex_http
