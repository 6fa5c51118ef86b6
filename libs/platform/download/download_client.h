// Downloads of pinned artifacts: files named by a URL whose SHA-256 digest (and, when known, size)
// is fixed in advance; and of unpinned ones, whose digest is not known yet, which are only capped
// in size and whose digest the download answers, for the caller to record.
//
// The bytes go into a ".part" file beside the destination (`part_path`). An interrupted download
// resumes from what that file already holds; a complete one is checked against the pinned size
// and digest, and deleted when it fails either check. A body longer than the pinned size is
// refused as soon as that shows (a Content-Length above the pin, before any of the body; else at
// the first byte past it, which is never written) and its ".part" file deleted. Moving the
// verified ".part" file to its final name is the caller's step. The ".part" file survives every
// other failure and a cancellation, so that the next attempt resumes. A ".part" file of an
// unpinned download is resumed whenever it holds something (nothing says how much is to come).
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/engine/task.h"
#include "libs/platform/http/client.h"

namespace orvex_download::download_client {

enum class Kind : unsigned char {
  unreachable,  // no response came (connection, TLS, address, time-out)
  refused,      // a status outside 200 to 299
  interrupted,  // the body stopped with an error
  file,         // the ".part" file could not be made, written, finished, examined or read
  size,         // the body is larger than pinned or allowed, or the complete file smaller (the file is deleted)
  checksum,     // the complete file has another digest than pinned (the file is deleted)
};

struct DownloadError {
  Kind kind;
  std::string message;
  int status = 0;  // the HTTP status for kind refused; 0 otherwise
};

enum class Outcome : unsigned char {
  done,       // the ".part" file is complete and verified
  cancelled,  // the cancel flag stopped the transfer; the ".part" file keeps what was written
};

// One download. Everything is borrowed from the caller until the task ends.
struct Request {
  std::optional<std::uint64_t> expected_size;
  std::string_view url;
  // Hexadecimal, either letter case; none for an unpinned download, which checks no digest.
  std::optional<std::string_view> expected_sha256;
  const orvex_http::Client& client;
  const std::filesystem::path& part_path;
  std::string_view label;  // names the artifact in messages
  // True stops the transfer; read before each chunk is written.
  const std::atomic<bool>& cancel;
  // Called on the download task with the number of bytes the ".part" file holds, about once per
  // 4 MiB and once at the end; must be cheap. May be empty.
  std::function<void(std::uint64_t)> progress{};
  // The most bytes the file may have, whatever the server says; none for no limit beyond the
  // expected size.
  std::optional<std::uint64_t> max_size{};
  // When given, receives the lower-case hexadecimal SHA-256 of the complete file.
  std::string* sha256_out = nullptr;
};

// The HTTP client for downloads, or "could not start the downloader: " and the client's error.
std::expected<orvex_http::Client, std::string> client();

// The destination's file name with ".part" appended, in the same folder; "download.part" when the
// destination has no file name or it is not UTF-8.
std::filesystem::path part_path(const std::filesystem::path& destination);

// Downloads into `request.part_path`, resuming from what it holds when the expected size says
// more is to come, and verifies the result. A body larger than the expected size fails with kind
// size, "<label> is larger than its pinned size of <size> bytes: the file offered is not the one
// pinned", having written nothing past the size. A download fails when no data arrives for 60
// seconds; it has no limit on its total duration.
orvex_engine::Task<std::expected<Outcome, DownloadError>> fetch_pinned(Request request);

// Checks the file's size (when one is expected) and SHA-256 digest (letter case ignored; none
// checks no digest); deletes the file when either differs. Answers the file's digest.
std::expected<std::string, DownloadError> verify(const std::filesystem::path& path,
                                                 std::optional<std::uint64_t> expected_size,
                                                 std::optional<std::string_view> expected_sha256, std::string_view label);

// The lower-case hexadecimal SHA-256 of the file's content, or "could not read <path>: <error>".
std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path);

}  // namespace orvex_download::download_client
