#include "libs/platform/http/body.h"

namespace orvex_http {

orvex_engine::Task<std::expected<BoundedBody, Error>> read_bounded(Response& response, std::size_t limit) {
  BoundedBody body;
  for (;;) {
    Chunk chunk = co_await response.next_chunk();
    if (chunk.is_end()) co_return body;
    if (chunk.is_error()) co_return std::unexpected(chunk.error());
    const std::string_view got = chunk.bytes();
    if (body.bytes.size() + got.size() > limit) {
      body.bytes.append(got.substr(0, limit - body.bytes.size()));
      body.cut = true;
      co_return body;
    }
    body.bytes.append(got);
  }
}

}  // namespace orvex_http
