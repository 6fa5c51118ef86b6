#include "desktop/canvas/scheme_response.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "libs/platform/fs/os_error.h"

namespace orvex_canvas::scheme {

FileStream::FileStream(orvex_fs::Fd fd, std::uint64_t offset, std::uint64_t length, std::string first)
    : fd_(std::move(fd)), offset_(offset), length_(length), first_(std::move(first)) {}

std::expected<std::string, std::string> FileStream::read_some(std::size_t max) {
  if (remaining() == 0 || max == 0) return std::string();
  if (!first_.empty()) {
    std::string out;
    if (first_.size() <= max) {
      out = std::move(first_);
      first_.clear();
    } else {
      out = first_.substr(0, max);
      first_.erase(0, max);
    }
    handed_ += out.size();
    return out;
  }
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(max, remaining()));
  auto read = read_at(fd_.get(), offset_ + handed_, wanted);
  if (!read) return std::unexpected(orvex_fs::os_error_text(read.error()));
  if (read->empty()) return std::unexpected(std::string("the file ended early"));
  handed_ += read->size();
  return std::move(*read);
}

std::expected<std::string, int> read_at(int fd, std::uint64_t offset, std::size_t length) {
  std::string bytes(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

std::expected<std::string, int> first_chunk(int fd, std::uint64_t offset, std::uint64_t length) {
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
  auto read = read_at(fd, offset, wanted);
  if (!read) return std::unexpected(read.error());
  if (read->size() != wanted) return std::unexpected(EIO);
  return std::move(*read);
}

std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return std::string_view(value);
  }
  return std::nullopt;
}

std::string_view reason_of(std::uint16_t status) {
  struct Reason {
    std::uint16_t status;
    std::string_view text;
  };
  static constexpr std::array<Reason, 6> kReasons = {{
      {200, "OK"},
      {206, "Partial Content"},
      {404, "Not Found"},
      {416, "Range Not Satisfiable"},
      {422, "Unprocessable Content"},
      {500, "Internal Server Error"},
  }};
  for (const Reason& r : kReasons) {
    if (r.status == status) return r.text;
  }
  return "Error";
}

orvex_native_views::SchemeResponse to_native(Response served) {
  orvex_native_views::SchemeResponse out;
  out.status = served.status;
  out.reason = std::string(reason_of(served.status));
  if (auto type = served.header("Content-Type")) out.content_type = std::string(*type);
  out.headers = std::move(served.headers);
  if (auto* text = std::get_if<std::string>(&served.body)) {
    out.length = text->size();
    out.body = [bytes = std::make_shared<std::string>(std::move(*text))]() -> std::expected<std::string, std::string> {
      return std::exchange(*bytes, std::string());
    };
  } else {
    auto stream = std::make_shared<FileStream>(std::get<FileStream>(std::move(served.body)));
    out.length = stream->length();
    out.body = [stream] { return stream->read_some(kStreamChunk); };
  }
  return out;
}

}  // namespace orvex_canvas::scheme
