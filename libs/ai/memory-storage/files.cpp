#include "libs/ai/memory-storage/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/read.h"
#include "libs/platform/log/log.h"

namespace memory_storage::files {

namespace {

constexpr std::string_view kTarget = "memory_storage::files";

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && is_space(s[b])) ++b;
  while (e > b && is_space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Whether the text is one JSON value, white space around it allowed.
bool one_value(std::string_view text) { return orvex_json::check(text).has_value(); }

// Reads exactly `size` bytes at `offset`.
bool read_exactly(int fd, char* out, std::size_t size, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  if (!path.has_filename()) return path / fs::path(std::string(suffix));
  fs::path out = path;
  out.replace_filename(path.filename().native() + std::string(suffix));
  return out;
}

std::expected<void, StorageError> atomic_write(const fs::path& path, std::string_view bytes) {
  auto written = orvex_fs::write_file_atomic(path, bytes);
  if (written) return {};
  const auto& e = written.error();
  switch (e.step) {
    case orvex_fs::ReplaceStep::create:
      return std::unexpected(StorageError::io(with_suffix(path, ".tmp"), e.error));
    case orvex_fs::ReplaceStep::write:
    case orvex_fs::ReplaceStep::sync:
      return std::unexpected(StorageError::io(e.temporary.empty() ? with_suffix(path, ".tmp") : e.temporary, e.error));
    case orvex_fs::ReplaceStep::rename:
      break;
  }
  return std::unexpected(StorageError::io(path, e.error));
}

std::expected<void, StorageError> remove_file_if_exists(const fs::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::unexpected(StorageError::io(path, last_error()));
}

std::expected<void, StorageError> remove_dir_if_exists(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(StorageError::io(path, ec));
  return {};
}

std::expected<std::optional<std::string>, StorageError> read_optional(const fs::path& path, std::size_t limit) {
  auto read = orvex_fs::read_file(path, limit);
  if (read) return std::optional<std::string>(std::move(*read));
  if (read.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>();
  return std::unexpected(StorageError::io(path, read.error()));
}

namespace {

// The lines of `text` handed to `decode` in order, up to a torn final line (`valid` is where it
// starts) or the first other line that does not decode (`check.bad`).
struct LineScan {
  JsonlCheck check;
  std::size_t valid = 0;
};

LineScan scan_lines(std::string_view text, const LineDecoder& decode) {
  LineScan scan;
  const std::size_t n = text.size();
  scan.valid = n;
  std::size_t start = 0;
  std::string error;
  for (std::uint64_t line_no = 1; start < n; ++line_no) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? n : feed + 1;
    const std::string_view line = trim(text.substr(start, end - start));
    if (!line.empty()) {
      if (!decode(line, error)) {
        if (end == n && !one_value(line)) {
          scan.valid = start;
          scan.check.torn_tail = true;
          break;
        }
        scan.check.bad = "line " + std::to_string(line_no) + ": " + error;
        break;
      }
      ++scan.check.records;
    }
    start = end;
  }
  return scan;
}

}  // namespace

std::expected<void, StorageError> read_jsonl_with(const fs::path& path, const LineDecoder& decode,
                                                  std::size_t limit) {
  auto content = read_optional(path, limit);
  if (!content) return std::unexpected(std::move(content.error()));
  if (!*content) return {};
  const std::string_view text = **content;
  const std::size_t n = text.size();
  const LineScan scan = scan_lines(text, decode);
  if (scan.check.bad) return std::unexpected(StorageError::corrupt(path, *scan.check.bad));
  return finish_tail(path, n, scan.valid, n > 0, n > 0 ? text[n - 1] : '\0');
}

std::expected<JsonlCheck, StorageError> check_jsonl(const fs::path& path, const LineDecoder& decode,
                                                    std::size_t limit) {
  auto content = read_optional(path, limit);
  if (!content) return std::unexpected(std::move(content.error()));
  if (!*content) return JsonlCheck{};
  return scan_lines(**content, decode).check;
}

namespace {

// How much a streamed read takes from the file at a time.
constexpr std::size_t kScanChunk = std::size_t{1} << 20;

}  // namespace

std::expected<void, StorageError> scan_jsonl(const fs::path& path, std::size_t max_line,
                                             const std::function<Scan(const JsonlLine&)>& each,
                                             std::uint64_t* bytes_read) {
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(StorageError::io(path, last_error()));
  }
  orvex_fs::Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(StorageError::io(path, last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(StorageError::io(path, orvex_fs::not_a_regular_file()));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  std::string buffer;       // the start of the line being read, and what follows it
  std::uint64_t start = 0;  // the file offset of the buffer's first byte
  std::uint64_t read_to = 0;
  std::uint64_t number = 0;
  bool skipping = false;    // passing over a line longer than `max_line`
  std::uint64_t skipped_from = 0;
  std::string chunk(kScanChunk, '\0');
  const auto hand_on = [&](std::uint64_t offset, std::uint64_t end, std::string_view text, bool too_long) {
    ++number;
    const std::string_view trimmed = trim(text);
    if (!too_long && trimmed.empty()) return Scan::next;
    JsonlLine line{number, offset, end - offset, trimmed, too_long, end >= size};
    return each(line);
  };
  for (;;) {
    // Every whole line the buffer holds.
    std::size_t at = 0;
    for (;;) {
      const std::size_t feed = buffer.find('\n', at);
      if (feed == std::string::npos) break;
      const std::uint64_t end = start + feed + 1;
      Scan next = Scan::next;
      if (skipping) {
        next = hand_on(skipped_from, end, {}, true);
        skipping = false;
      } else if (feed + 1 - at > max_line) {
        next = hand_on(start + at, end, {}, true);
      } else {
        next = hand_on(start + at, end, std::string_view(buffer).substr(at, feed + 1 - at), false);
      }
      if (next == Scan::stop) return {};
      at = feed + 1;
    }
    buffer.erase(0, at);
    start += at;
    if (!skipping && buffer.size() > max_line) {
      skipping = true;
      skipped_from = start;
    }
    if (skipping) {
      start += buffer.size();
      buffer.clear();
    }
    if (read_to >= size) break;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - read_to));
    if (!read_exactly(fd.get(), chunk.data(), want, read_to)) return std::unexpected(StorageError::io(path, last_error()));
    read_to += want;
    if (bytes_read != nullptr) *bytes_read += want;
    buffer.append(chunk.data(), want);
  }
  // The final line, without its line feed.
  if (skipping) {
    (void)hand_on(skipped_from, size, {}, true);
  } else if (!buffer.empty()) {
    (void)hand_on(start, size, buffer, buffer.size() > max_line);
  }
  return {};
}

namespace {

// The last bytes of a file, enough to hold the start of its final line: a window of 64 KiB
// before the end, doubled until it does. A final line that holds a NUL byte (no JSON text does;
// what a crash leaves in blocks that were never written) is torn whatever else it holds: it is not
// kept in memory, and a hole at the file's end (which reads as NULs) is not read at all.
struct Tail {
  std::uint64_t length = 0;   // the file's
  std::string buffer;         // its last bytes; none once the final line is known to be torn
  std::size_t trailing = 0;   // white space at the buffer's end
  std::uint64_t line_start = 0;  // where the final line begins, absolute
  bool torn = false;          // the final line holds a NUL byte
  char last = '\0';           // the file's last byte
};

// Where the file's data ends: past it the file is a hole to its end. The whole file where the
// file system does not tell.
std::uint64_t data_end(int fd, std::uint64_t length) {
  std::uint64_t end = 0;
  off_t at = 0;
  for (;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0) return errno == ENXIO ? end : length;
    const off_t hole = ::lseek(fd, data, SEEK_HOLE);
    if (hole < 0) return length;
    end = static_cast<std::uint64_t>(hole);
    if (end >= length) return length;
    at = hole;
  }
}

// The offset just past the last line feed before `before`, 0 when there is none; the windows
// read are not kept. `chunk` doubles as the windows are read.
std::expected<std::uint64_t, std::error_code> line_start_before(int fd, std::uint64_t before, std::uint64_t chunk,
                                                                std::vector<std::uint64_t>* windows) {
  std::string window;
  while (before > 0) {
    const std::uint64_t take = std::min<std::uint64_t>(chunk, before);
    window.resize(static_cast<std::size_t>(take));
    if (!read_exactly(fd, window.data(), window.size(), before - take)) return std::unexpected(last_error());
    if (windows != nullptr) windows->push_back(take);
    if (const std::size_t feed = window.rfind('\n'); feed != std::string::npos) return before - take + feed + 1;
    before -= take;
    chunk = chunk > UINT64_MAX / 2 ? UINT64_MAX : chunk * 2;
  }
  return std::uint64_t{0};
}

// None when the file is missing.
std::expected<std::optional<Tail>, StorageError> read_tail(const fs::path& path, std::vector<std::uint64_t>* windows) {
  // Without blocking, and a regular file only: a FIFO in the log's place holds nobody.
  const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(StorageError::io(path, last_error()));
  }
  orvex_fs::Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(StorageError::io(path, last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(StorageError::io(path, orvex_fs::not_a_regular_file()));
  Tail tail;
  tail.length = static_cast<std::uint64_t>(st.st_size);
  std::string& buffer = tail.buffer;
  std::uint64_t chunk = 65536;
  const std::uint64_t data = data_end(fd.get(), tail.length);
  const auto torn_before = [&](std::uint64_t before) -> std::expected<std::optional<Tail>, StorageError> {
    auto start = line_start_before(fd.get(), before, chunk, windows);
    if (!start) return std::unexpected(StorageError::io(path, start.error()));
    tail.torn = true;
    tail.buffer.clear();
    tail.trailing = 0;
    tail.line_start = *start;
    return std::move(tail);
  };
  if (data < tail.length) return torn_before(data);
  for (;;) {
    tail.trailing = 0;
    while (tail.trailing < buffer.size() && is_space(buffer[buffer.size() - 1 - tail.trailing])) ++tail.trailing;
    const std::size_t content_end = buffer.size() - tail.trailing;
    const std::size_t feed = content_end == 0 ? std::string::npos : buffer.rfind('\n', content_end - 1);
    const std::uint64_t buffer_start = tail.length - buffer.size();
    if (!buffer.empty()) tail.last = buffer.back();
    if (content_end > 0 && feed != std::string::npos) {
      tail.line_start = buffer_start + feed + 1;
      if (std::string_view(buffer).substr(feed + 1).find('\0') != std::string_view::npos) tail.torn = true;
      break;
    }
    if (std::string_view(buffer).substr(0, content_end).find('\0') != std::string_view::npos) {
      tail.last = buffer.back();
      const char last = tail.last;
      auto found = torn_before(buffer_start);
      if (found && *found) (*found)->last = last;
      return found;
    }
    if (buffer.size() == tail.length) {
      tail.line_start = 0;
      break;
    }
    const std::uint64_t take = std::min<std::uint64_t>(chunk, buffer_start);
    std::string before(take, '\0');
    if (!read_exactly(fd.get(), before.data(), take, buffer_start - take))
      return std::unexpected(StorageError::io(path, last_error()));
    if (windows != nullptr) windows->push_back(take);
    buffer.insert(0, before);
    chunk = chunk > UINT64_MAX / 2 ? UINT64_MAX : chunk * 2;
  }
  return tail;
}

// The final line without its surrounding white space.
std::string_view final_line(const Tail& tail) {
  const std::uint64_t buffer_start = tail.length - tail.buffer.size();
  if (tail.torn || tail.trailing >= tail.buffer.size()) return {};
  return trim(std::string_view(tail.buffer.data() + (tail.line_start - buffer_start),
                               tail.buffer.size() - tail.trailing - (tail.line_start - buffer_start)));
}

// The most of a torn final line that is handed back to the caller as bytes; a longer one is kept
// in a file beside the log instead, copied without filling its holes.
constexpr std::uint64_t kHeldTornBytes = std::uint64_t{1} << 20;

// Copies the bytes of `path` from `from` to its end into a new file `to` (0600), writing only the
// file's data: its holes stay holes.
std::expected<void, std::error_code> copy_tail_sparse(const fs::path& path, std::uint64_t from, std::uint64_t length,
                                                      const fs::path& to) {
  orvex_fs::Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.get() < 0) return std::unexpected(last_error());
  orvex_fs::Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (out.get() < 0) return std::unexpected(last_error());
  std::string chunk(kScanChunk, '\0');
  for (std::uint64_t at = from; at < length;) {
    const off_t data = ::lseek(in.get(), static_cast<off_t>(at), SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;
      return std::unexpected(last_error());
    }
    at = static_cast<std::uint64_t>(data);
    const off_t hole = ::lseek(in.get(), data, SEEK_HOLE);
    const std::uint64_t end = hole < 0 ? length : std::min<std::uint64_t>(static_cast<std::uint64_t>(hole), length);
    while (at < end) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
      if (!read_exactly(in.get(), chunk.data(), take, at)) return std::unexpected(last_error());
      std::size_t put = 0;
      while (put < take) {
        const ssize_t n = ::pwrite(out.get(), chunk.data() + put, take - put, static_cast<off_t>(at - from + put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(last_error());
        put += static_cast<std::size_t>(n);
      }
      at += take;
    }
  }
  if (::ftruncate(out.get(), static_cast<off_t>(length - from)) != 0) return std::unexpected(last_error());
  if (::fdatasync(out.get()) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace

std::expected<void, StorageError> repair_jsonl_tail(const fs::path& path, std::vector<std::uint64_t>* windows,
                                                    std::string* cut) {
  auto read = read_tail(path, windows);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return {};
  const Tail& tail = **read;
  std::uint64_t valid = tail.length;
  if (tail.torn || (tail.trailing < tail.buffer.size() && !one_value(final_line(tail)))) {
    if (!tail.torn) {
      const std::string_view spaces(tail.buffer.data() + tail.buffer.size() - tail.trailing, tail.trailing);
      const std::size_t feed = spaces.find('\n');
      if (feed != std::string_view::npos && feed + 1 < spaces.size()) return {};
    }
    valid = tail.line_start;
    const std::uint64_t torn = tail.length - valid;
    if (cut != nullptr && torn <= kHeldTornBytes) {
      cut->assign(static_cast<std::size_t>(torn), '\0');
      orvex_fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (fd.get() < 0 || !read_exactly(fd.get(), cut->data(), cut->size(), valid))
        return std::unexpected(StorageError::io(path, last_error()));
    } else if (cut != nullptr) {
      // Too large to hold: kept beside the log as it was before it is cut off.
      const fs::path kept = with_suffix(path, std::string(".set-aside-") +
                                                  orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
      if (auto copied = copy_tail_sparse(path, valid, tail.length, kept); !copied)
        return std::unexpected(StorageError::io(kept, copied.error()));
      ORVEX_LOG_WARN(kTarget, "the torn final line of {} ({} bytes) is kept as it was in {}", error::display_path(path),
                     torn, error::display_path(kept));
    }
  }
  return finish_tail(path, tail.length, valid, tail.length > 0, tail.last);
}

std::expected<std::optional<std::string>, StorageError> last_jsonl_line(const fs::path& path,
                                                                         std::vector<std::uint64_t>* windows) {
  auto read = read_tail(path, windows);
  if (!read) return std::unexpected(std::move(read.error()));
  if (!*read) return std::nullopt;
  const std::string_view line = final_line(**read);
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::expected<void, StorageError> finish_tail(const fs::path& path, std::uint64_t length, std::uint64_t valid,
                                              bool has_last, char last) {
  if (valid < length) {
    ORVEX_LOG_WARN(kTarget, "trimmed torn final line path={} dropped={}", error::display_path(path), length - valid);
    const int raw = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (raw < 0) return std::unexpected(StorageError::io(path, last_error()));
    orvex_fs::Fd fd(raw);
    if (::ftruncate(fd.get(), static_cast<off_t>(valid)) != 0)
      return std::unexpected(StorageError::io(path, last_error()));
    return {};
  }
  if (has_last && last != '\n') {
    const int raw = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (raw < 0) return std::unexpected(StorageError::io(path, last_error()));
    orvex_fs::Fd fd(raw);
    if (!orvex_fs::write_all(fd.get(), "\n")) return std::unexpected(StorageError::io(path, last_error()));
  }
  return {};
}

namespace {

std::expected<void, StorageError> append(const fs::path& path, std::string_view bytes, bool synced) {
  bool created = false;
  if (synced) {
    struct stat st {};
    created = ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
  }
  const int raw = orvex_fs::open_private_append(path);
  if (raw < 0) return std::unexpected(StorageError::io(path, last_error()));
  orvex_fs::Fd fd(raw);
  std::string line;
  line.reserve(bytes.size() + 1);
  line.append(bytes);
  line.push_back('\n');
  struct stat before {};
  const bool regular = synced && ::fstat(fd.get(), &before) == 0 && S_ISREG(before.st_mode);
  if (!orvex_fs::append_whole(fd.get(), line)) return std::unexpected(StorageError::io(path, last_error()));
  if (!synced) return {};
  // A record whose sync failed is not acknowledged, so it must not stay for the next reader to
  // find: it is cut off again (as far as the file lets itself be cut).
  const auto unacknowledged = [&](const fs::path& failed) {
    const std::error_code error = last_error();
    if (regular) (void)::ftruncate(fd.get(), before.st_size);
    return std::unexpected(StorageError::io(failed, error));
  };
  if (::fdatasync(fd.get()) != 0) return unacknowledged(path);
  if (created && !orvex_fs::sync_folder(path.parent_path())) return unacknowledged(path.parent_path());
  return {};
}

}  // namespace

std::expected<void, StorageError> append_line(const fs::path& path, std::string_view bytes) {
  return append(path, bytes, false);
}

std::expected<void, StorageError> append_line_synced(const fs::path& path, std::string_view bytes) {
  return append(path, bytes, true);
}

}  // namespace memory_storage::files
