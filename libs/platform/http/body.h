// Reading a whole body, bounded: what callers use for replies they keep in memory.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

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
// bytes is whole. The body's error when it fails first.
orvex_engine::Task<std::expected<BoundedBody, Error>> read_bounded(Response& response, std::size_t limit);

}  // namespace orvex_http
