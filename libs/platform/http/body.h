// Reading a body, bounded: whole, for replies callers keep in memory (`read_bounded`), or piece by
// piece, for bodies they pass on as they come (`BoundedReader`, which `read_bounded` reads through).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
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

// The body of `response` piece by piece, never more than `limit` bytes in all: for a body that is
// written elsewhere as it comes (a download to a file) instead of being kept.
class BoundedReader {
 public:
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;
  BoundedReader(Response& response, std::uint64_t limit, Deadline deadline = std::nullopt) noexcept
      : response_(response), limit_(limit), deadline_(deadline) {}

  // The next bytes of the body, valid until the next call; empty at the body's end. The piece that
  // takes the body past `limit` bytes is handed out only up to the limit and turns `cut()` true:
  // the rest is left unread and every later call answers empty. A body of exactly `limit` bytes is
  // whole. The body's error when it fails; with a deadline, an error of kind timeout when the body
  // has not ended by then.
  orvex_engine::Task<std::expected<std::string_view, Error>> next();
  bool cut() const noexcept { return cut_; }
  // The bytes handed out so far.
  std::uint64_t taken() const noexcept { return taken_; }

 private:
  Response& response_;
  std::uint64_t limit_;
  Deadline deadline_;
  std::uint64_t taken_ = 0;
  bool cut_ = false;
  bool ended_ = false;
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
