#include "libs/platform/http/body.h"

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_http {

std::string charset_of(std::string_view content_type) {
  std::size_t at = content_type.find(';');
  while (at != std::string_view::npos) {
    content_type.remove_prefix(at + 1);
    at = content_type.find(';');
    std::string_view param = orvex_text::trim(content_type.substr(0, at));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (!orvex_text::ascii_iequal(orvex_text::trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = orvex_text::trim(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return orvex_text::ascii_lower(value);
  }
  return {};
}

std::string body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  const std::string charset = content_type ? charset_of(*content_type) : std::string();
  if (charset == "iso-8859-1" || charset == "latin1" || charset == "l1" || charset == "iso_8859-1") {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
      const auto b = static_cast<unsigned char>(c);
      if (b < 0x80) {
        out.push_back(c);
      } else {
        out.push_back(static_cast<char>(0xC0 | (b >> 6)));
        out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
      }
    }
    return out;
  }
  return orvex_json::lossy_utf8(bytes);
}

orvex_engine::Task<std::expected<std::string_view, Error>> BoundedReader::next() {
  if (cut_ || ended_) co_return std::string_view();
  std::optional<Chunk> next;
  if (deadline_) {
    next = co_await response_.next_chunk_until(*deadline_);
    if (!next) co_return std::unexpected(Error{Error::Kind::timeout, "the body did not end within its time limit", 0});
  } else {
    next = co_await response_.next_chunk();
  }
  const Chunk& chunk = *next;
  if (chunk.is_error()) co_return std::unexpected(chunk.error());
  if (chunk.is_end()) {
    ended_ = true;
    co_return std::string_view();
  }
  std::string_view got = chunk.bytes();
  if (got.size() > limit_ - taken_) {
    got = got.substr(0, static_cast<std::size_t>(limit_ - taken_));
    cut_ = true;
  }
  taken_ += got.size();
  co_return got;
}

orvex_engine::Task<std::expected<BoundedBody, Error>> read_bounded(
    Response& response, std::size_t limit, std::optional<std::chrono::steady_clock::time_point> deadline) {
  BoundedReader reader(response, limit, deadline);
  BoundedBody body;
  for (;;) {
    std::expected<std::string_view, Error> got = co_await reader.next();
    if (!got) co_return std::unexpected(std::move(got.error()));
    body.bytes.append(*got);
    if (reader.cut()) {
      body.cut = true;
      co_return body;
    }
    if (got->empty()) co_return body;
  }
}

}  // namespace orvex_http
