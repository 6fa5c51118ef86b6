#include "libs/platform/download/download_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <limits>
#include <exception>
#include <memory>
#include <system_error>
#include <utility>

#include <fmt/core.h>

#include "libs/platform/engine/engine.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/http/body.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"

namespace orvex_download::download_client {

namespace {

using namespace std::chrono_literals;

// A download fails when no data arrives for this long; its whole duration has no limit.
constexpr std::chrono::seconds kReadTimeout = 60s;
// Progress is reported when more than this many bytes came since the last report.
constexpr std::uint64_t kProgressStep = 4194303;
// Hashing reads this much at a time.
constexpr std::size_t kHashRead = 1048576;

std::string system_error_text(int error) { return std::system_category().message(error); }

DownloadError file_error(std::string_view verb, const std::filesystem::path& path, std::string_view why) {
  return DownloadError{Kind::file, fmt::format("could not {} {}: {}", verb, path.string(), why)};
}

using orvex_fs::Fd;

// A body longer than the pinned size is refused as soon as it shows: from its Content-Length, or
// at the first byte past the pin.
DownloadError larger_than_pinned(std::string_view label, std::uint64_t pinned) {
  return DownloadError{Kind::size, fmt::format("{} is larger than its pinned size of {} bytes: the file offered is "
                                               "not the one pinned",
                                               label, pinned)};
}

// A body larger than the download allows: the pinned size, or else the cap of an unpinned file.
DownloadError too_large(const Request& request) {
  if (request.expected_size) return larger_than_pinned(request.label, *request.expected_size);
  return DownloadError{Kind::size, fmt::format("{} is larger than the {} bytes allowed", request.label,
                                               request.max_size.value_or(0))};
}

// The whole size a 416 answer gives in its Content-Range ("bytes */<size>").
std::optional<std::uint64_t> unsatisfied_range_size(const orvex_http::Head& head) {
  const std::optional<std::string_view> text = head.header("Content-Range");
  if (!text || !text->starts_with("bytes */")) return std::nullopt;
  const std::string_view digits = text->substr(8);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// The Content-Length of the head, when it is there and a number.
std::optional<std::uint64_t> content_length(const orvex_http::Head& head) {
  const std::optional<std::string_view> text = head.header("Content-Length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc{} || end != text->data() + text->size()) return std::nullopt;
  return value;
}

void remove_part(const std::filesystem::path& part) {
  std::error_code ec;
  std::filesystem::remove(part, ec);  // a failed delete is ignored
}

struct Prepared {
  std::string error;  // the "could not create" message, or empty
  std::uint64_t existing = 0;
};

// Steps 1 and 2: the part file's folder exists, and how much the part file already holds.
Prepared prepare(const std::filesystem::path& part) {
  Prepared out;
  const std::filesystem::path folder = part.parent_path();
  std::error_code ec;
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);  // 0777 before the umask
    if (ec) {
      out.error = file_error("create", folder, ec.message()).message;
      return out;
    }
  }
  const std::uintmax_t size = std::filesystem::file_size(part, ec);
  out.existing = ec ? 0 : static_cast<std::uint64_t>(size);
  return out;
}

// The part file opened for writing (appending or truncated), or minus the error number.
int open_part(const std::filesystem::path& part, bool append) {
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(part.c_str(), flags, 0666);  // a downloaded artifact is not secret
  return fd >= 0 ? fd : -errno;
}

}  // namespace

std::expected<orvex_http::Client, std::string> client() {
  auto made = orvex_http::Client::create();
  if (!made) {
    std::string message = "could not start the downloader: ";
    message.append(made.error());
    return std::unexpected(std::move(message));
  }
  return std::move(*made);
}

std::filesystem::path part_path(const std::filesystem::path& destination) {
  const std::filesystem::path name = destination.filename();
  const std::string& text = name.native();
  if (text.empty() || text == "." || text == "..") return destination / "download.part";
  if (!orvex_json::valid_utf8(text)) return destination.parent_path() / "download.part";
  std::string part_name = text;
  part_name.append(".part");
  return destination.parent_path() / part_name;
}

namespace {

// The last step of a download: the part file checked against its pins, its digest answered.
orvex_engine::Task<std::expected<Outcome, DownloadError>> finish(const Request& request) {
  const std::filesystem::path& part = request.part_path;
  std::expected<std::string, DownloadError> verified;
  try {
    verified = co_await orvex_engine::blocking(
        [&] { return verify(part, request.expected_size, request.expected_sha256, request.label); });
  } catch (const std::exception& e) {
    co_return std::unexpected(file_error("read", part, e.what()));
  }
  if (!verified) co_return std::unexpected(std::move(verified.error()));
  if (request.sha256_out != nullptr) *request.sha256_out = std::move(*verified);
  co_return Outcome::done;
}

}  // namespace

orvex_engine::Task<std::expected<Outcome, DownloadError>> fetch_pinned(Request request) {
  const std::filesystem::path& part = request.part_path;

  Prepared prepared;
  try {
    prepared = co_await orvex_engine::blocking([&part] { return prepare(part); });
  } catch (const std::exception& e) {
    prepared.error = file_error("create", part.parent_path(), e.what()).message;
  }
  if (!prepared.error.empty()) co_return std::unexpected(DownloadError{Kind::file, std::move(prepared.error)});
  const std::uint64_t existing = prepared.existing;

  orvex_http::Request http{.url = std::string(request.url), .read_timeout = kReadTimeout};
  // A pinned file resumes when its size says more is to come; an unpinned one whenever its part
  // file holds something.
  const bool resume = existing > 0 && (request.expected_size ? existing < *request.expected_size
                                                             : !request.expected_sha256.has_value());
  if (resume) {
    http.headers.push_back(orvex_http::Header{"Range", fmt::format("bytes={}-", existing)});
  }
  orvex_http::Response response = request.client.send(std::move(http));

  std::expected<orvex_http::Head, orvex_http::Error> head = co_await response.head();
  if (!head) {
    co_return std::unexpected(DownloadError{
        Kind::unreachable, fmt::format("could not reach the host for {}: {}", request.label, head.error().text)});
  }
  const int status = head->status;
  // The part file of an unpinned download already holds the whole file.
  const bool already_whole = status == 416 && resume && !request.expected_size &&
                             unsatisfied_range_size(*head) == std::optional<std::uint64_t>(existing);
  if (already_whole) {
    if (request.progress) request.progress(existing);
    co_return co_await finish(request);
  }
  if (status < 200 || status > 299) {
    // The standard phrase for the status, so that the message does not depend on what the server
    // wrote (or, over HTTP/2, did not write); the server's own only for a status without one.
    std::string said = std::to_string(status);
    const std::string_view standard = orvex_http::standard_reason(status);
    const std::string_view reason = standard.empty() ? std::string_view(head->reason) : standard;
    if (!reason.empty()) said.append(" ").append(reason);
    co_return std::unexpected(
        DownloadError{Kind::refused, fmt::format("the host refused {} ({})", request.label, said), status});
  }

  const bool append = status == 206 && existing > 0;
  // What the body may hold: the pinned size, less what the part file keeps when it is resumed.
  std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
  if (request.expected_size) room = append ? *request.expected_size - std::min(existing, *request.expected_size)
                                           : *request.expected_size;
  if (request.max_size) {
    room = std::min(room, append ? *request.max_size - std::min(existing, *request.max_size) : *request.max_size);
  }
  if (const std::optional<std::uint64_t> length = content_length(*head); length && *length > room) {
    try {
      co_await orvex_engine::blocking([&part] { remove_part(part); });
    } catch (const std::exception&) {
      // the part file stays; the next attempt truncates it
    }
    co_return std::unexpected(too_large(request));
  }

  int opened;
  try {
    opened = co_await orvex_engine::blocking([&part, append] { return open_part(part, append); });
  } catch (const std::exception& e) {
    co_return std::unexpected(file_error("write", part, e.what()));
  }
  if (opened < 0) co_return std::unexpected(file_error("write", part, system_error_text(-opened)));
  Fd file(opened);

  std::uint64_t downloaded = append ? existing : 0;
  std::uint64_t since_report = 0;
  orvex_http::BoundedReader body(response, room);
  for (;;) {
    std::expected<std::string_view, orvex_http::Error> chunk = co_await body.next();
    if (!chunk) {
      co_return std::unexpected(DownloadError{
          Kind::interrupted, fmt::format("the download of {} was interrupted: {}", request.label, chunk.error().text)});
    }
    if (body.cut()) {
      // Nothing past the pin is written, and what was written cannot be the pinned file.
      try {
        co_await orvex_engine::blocking([&file, &part] {
          (void)file.close();
          remove_part(part);
        });
      } catch (const std::exception&) {
        // the part file stays; the next attempt truncates or verifies it
      }
      co_return std::unexpected(too_large(request));
    }
    const std::string_view bytes = *chunk;
    if (bytes.empty()) break;
    // Checked once per chunk, before it is written; what was written stays for the next attempt.
    if (request.cancel.load(std::memory_order_acquire)) co_return Outcome::cancelled;
    int write_error;
    try {
      write_error = co_await orvex_engine::blocking([fd = file.get(), bytes] {
        errno = 0;
        if (orvex_fs::write_all(fd, bytes)) return 0;
        return errno != 0 ? errno : EIO;
      });
    } catch (const std::exception& e) {
      co_return std::unexpected(file_error("write", part, e.what()));
    }
    if (write_error != 0) co_return std::unexpected(file_error("write", part, system_error_text(write_error)));
    downloaded += bytes.size();
    since_report += bytes.size();
    if (since_report > kProgressStep) {
      since_report = 0;
      if (request.progress) request.progress(downloaded);
    }
  }

  // The bytes reach the disk before the caller renames the file into place, so that a crash
  // right after cannot leave a complete-looking but empty or torn artifact.
  int finish_error;
  try {
    finish_error = co_await orvex_engine::blocking([&file] {
      if (::fdatasync(file.get()) != 0) return errno;
      return file.close();
    });
  } catch (const std::exception& e) {
    co_return std::unexpected(file_error("finish", part, e.what()));
  }
  if (finish_error != 0) co_return std::unexpected(file_error("finish", part, system_error_text(finish_error)));
  if (request.progress) request.progress(downloaded);
  co_return co_await finish(request);
}

std::expected<std::string, DownloadError> verify(const std::filesystem::path& path,
                                                 std::optional<std::uint64_t> expected_size,
                                                 std::optional<std::string_view> expected_sha256,
                                                 std::string_view label) {
  std::error_code ec;
  const std::uintmax_t actual = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(file_error("stat", path, ec.message()));
  if (expected_size && *expected_size != actual) {
    std::filesystem::remove(path, ec);  // a failed delete is ignored
    return std::unexpected(DownloadError{
        Kind::size, fmt::format("{} downloaded as {} bytes, expected {}: the download was incomplete or the "
                                "connection is being intercepted; try again",
                                label, actual, *expected_size)});
  }
  std::expected<std::string, std::string> digest = sha256_file(path);
  if (!digest) return std::unexpected(DownloadError{Kind::file, std::move(digest.error())});
  if (!expected_sha256) return std::move(*digest);
  if (!orvex_text::ascii_iequal(*digest, *expected_sha256)) {
    std::filesystem::remove(path, ec);  // a failed delete is ignored
    return std::unexpected(DownloadError{
        Kind::checksum, fmt::format("{} failed its checksum: the file downloaded is not the one pinned (sha256 {}, "
                                    "expected {})",
                                    label, *digest, *expected_sha256)});
  }
  return std::move(*digest);
}

std::expected<std::string, std::string> sha256_file(const std::filesystem::path& path) {
  auto fail = [&path](int error) {
    return std::unexpected(fmt::format("could not read {}: {}", path.string(), system_error_text(error)));
  };
  Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(errno);

  orvex_hash::Sha256 digest;
  const auto buffer = std::make_unique_for_overwrite<char[]>(kHashRead);
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.get(), kHashRead);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    digest.update(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
  }
  return digest.hex_digest();
}

}  // namespace orvex_download::download_client
