// The answers of the canvas's URI schemes ("wmbg" backgrounds, "wmpdf" PDF viewer): a status,
// headers and a body that is either bytes in memory or an open file streamed in chunks, and the
// one conversion into the native views' `SchemeResponse`, whose body WebKit reads as it wants it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "desktop/native-views/api.h"
#include "libs/platform/fs/fd.h"

namespace orvex_canvas::scheme {

using Header = std::pair<std::string, std::string>;

// Reads at most this much when a response is made.
inline constexpr std::size_t kChunk = 256 * 1024;
// Reads at most this much per `read_some` that the shell asks for: each read is a hop to a worker
// thread and back, so a large file goes in few of them.
inline constexpr std::size_t kStreamChunk = 2 * 1024 * 1024;

// An open file read from `offset` for `length` bytes with pread, in chunks; the first chunk was
// read when the response was made, so a file that fails to read fails the request, not the stream.
class FileStream {
 public:
  FileStream(orvex_fs::Fd fd, std::uint64_t offset, std::uint64_t length, std::string first);

  // The next bytes, at most `max` of them (max > 0); empty at the end. An error (the errno text)
  // when the file cannot be read further or ends early.
  std::expected<std::string, std::string> read_some(std::size_t max);
  // Bytes not yet handed out.
  std::uint64_t remaining() const { return length_ - handed_; }
  std::uint64_t length() const { return length_; }

 private:
  orvex_fs::Fd fd_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t handed_ = 0;
  std::string first_;  // read ahead, not yet handed out
};

// Up to `length` bytes at `offset`, fewer at the end of the file; the errno when reading fails.
std::expected<std::string, int> read_at(int fd, std::uint64_t offset, std::size_t length);

// The first chunk (at most `kChunk`) of `length` bytes at `offset`, read in full; the errno when
// reading fails, EIO when the file ends before it.
std::expected<std::string, int> first_chunk(int fd, std::uint64_t offset, std::uint64_t length);

struct Response {
  std::uint16_t status = 404;
  std::vector<Header> headers;
  // The bytes themselves (texts, embedded files) or the file's bytes to stream.
  std::variant<std::string, FileStream> body = std::string("not found");

  // The header's value, for tests and the shell; none when absent.
  std::optional<std::string_view> header(std::string_view name) const;
};

// The reason phrase sent with a status ("OK", "Partial Content", "Not Found", …; "Error" for one
// this table lacks).
std::string_view reason_of(std::uint16_t status);

// The native answer: status, reason, headers, the Content-Type header as the content type, and
// the body read in chunks of `kStreamChunk` as the view asks for it.
orvex_native_views::SchemeResponse to_native(Response served);

}  // namespace orvex_canvas::scheme
