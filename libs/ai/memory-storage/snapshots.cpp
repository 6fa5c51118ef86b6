#include "libs/ai/memory-storage/snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>

#include "libs/ai/memory-storage/files.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/json.h"
#include "libs/platform/log/log.h"

namespace memory_storage::snapshots {

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "memory_storage::snapshots";
// The most the older single-file snapshot log is read to when it is moved to the index and the
// states: two of the largest states a snapshot may hold.
constexpr std::size_t kLegacyLogBytes = std::size_t{1} << 30;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

// One line of the older layout; an object or the four values as an array.
struct LegacySnapshot {
  std::uint64_t seq = 0;
  std::string label;
  memory_domain::state::CompactionStats stats;
  std::optional<orvex_json::Value> state;

  static auto json_record() {
    using orvex_json::field;
    using L = LegacySnapshot;
    return orvex_json::record<L>("LegacySnapshot", field("seq", &L::seq), field("label", &L::label),
                                 field("stats", &L::stats), field("state", &L::state));
  }
};

// A file written from the start, 0600.
std::expected<orvex_fs::Fd, StorageError> create_truncated(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(StorageError::io(path, last_error()));
  return orvex_fs::Fd(fd);
}

std::expected<void, StorageError> write_to(int fd, const fs::path& path, std::string_view bytes) {
  if (!orvex_fs::write_all(fd, bytes)) return std::unexpected(StorageError::io(path, last_error()));
  return {};
}

// Syncs and closes the temporary, then renames it over `target`.
std::expected<void, StorageError> settle(orvex_fs::Fd fd, const fs::path& temporary, const fs::path& target) {
  if (::fdatasync(fd.get()) != 0) return std::unexpected(StorageError::io(temporary, last_error()));
  fd = orvex_fs::Fd();
  if (::rename(temporary.c_str(), target.c_str()) != 0) return std::unexpected(StorageError::io(target, last_error()));
  return {};
}

// Inflates one zlib stream read from `fd` at `offset`, at most `length` bytes of it, to at most
// `bound` bytes; the error's text on failure.
std::expected<std::string, std::string> inflate_blob(int fd, std::uint64_t offset, std::uint64_t length,
                                                     std::uint64_t bound) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::unexpected(std::string("cannot start the decoder"));
  struct End {
    z_stream* z;
    ~End() { inflateEnd(z); }
  } end{&z};
  std::string out;
  std::string input(32 * 1024, '\0');
  std::uint64_t consumed = 0;
  int rc = Z_OK;
  char window[64 * 1024];
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      if (consumed >= length) return std::unexpected(std::string("unexpected end of the compressed stream"));
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), length - consumed));
      ssize_t got;
      do got = ::pread(fd, input.data(), want, static_cast<off_t>(offset + consumed));
      while (got < 0 && errno == EINTR);
      if (got < 0) return std::unexpected(last_error().message());
      if (got == 0) return std::unexpected(std::string("unexpected end of the compressed stream"));
      consumed += static_cast<std::uint64_t>(got);
      z.next_in = reinterpret_cast<Bytef*>(input.data());
      z.avail_in = static_cast<uInt>(got);
    }
    z.next_out = reinterpret_cast<Bytef*>(window);
    z.avail_out = sizeof window;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
      return std::unexpected(std::string(z.msg != nullptr ? z.msg : "invalid compressed data"));
    const std::size_t produced = sizeof window - z.avail_out;
    if (out.size() + produced > bound)
      return std::unexpected("decoded state exceeds " + (bound % (1 << 20) == 0 ? std::to_string(bound >> 20) + " MiB"
                                                                                : std::to_string(bound) + " bytes"));
    out.append(window, produced);
  }
  return out;
}

}  // namespace

std::expected<std::string, std::error_code> compress(std::string_view bytes) {
  uLongf size = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(size, '\0');
  const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                           static_cast<uLong>(bytes.size()), 6);
  if (rc != Z_OK)
    return std::unexpected(
        std::make_error_code(rc == Z_MEM_ERROR ? std::errc::not_enough_memory : std::errc::invalid_argument));
  out.resize(size);
  return out;
}

SnapshotLog::SnapshotLog(fs::path folder, Options options)
    : index_path_(folder / "snapshots.index.jsonl"), states_path_(folder / "snapshots.states"), options_(options) {}

std::expected<std::unique_ptr<SnapshotLog>, StorageError> SnapshotLog::open(const fs::path& folder, Options options) {
  auto log = std::make_unique<SnapshotLog>(folder, options);
  struct stat st {};
  if (::stat((folder / "snapshots.jsonl").c_str(), &st) == 0) {
    if (auto migrated = migrate_legacy(folder); !migrated) return std::unexpected(std::move(migrated.error()));
  }
  auto records = files::read_jsonl<SnapshotRecord>(log->index_path_);
  if (!records) return std::unexpected(std::move(records.error()));
  std::uint64_t size = 0;
  if (::stat(log->states_path_.c_str(), &st) == 0)
    size = static_cast<std::uint64_t>(st.st_size);
  else if (errno != ENOENT)
    return std::unexpected(StorageError::io(log->states_path_, last_error()));
  for (auto& record : *records) {
    if (!record.offset || !record.length) {
      record.offset.reset();
      record.length.reset();
      continue;
    }
    const std::uint64_t end = *record.offset > std::numeric_limits<std::uint64_t>::max() - *record.length
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : *record.offset + *record.length;
    if (end > size) {
      ORVEX_LOG_WARN(kTarget, "snapshot state beyond end of snapshots.states; dropped index={}", record.index);
      record.offset.reset();
      record.length.reset();
    }
  }
  log->records_ = std::move(*records);
  return log;
}

std::expected<SnapshotRecord, StorageError> SnapshotLog::append(SnapshotRecord record, std::string_view state_json) {
  std::lock_guard guard(records_mu_);
  record.offset.reset();
  record.length.reset();
  if (!state_json.empty() && keeps_state(record.index)) {
    auto blob = compress(state_json);
    if (!blob) return std::unexpected(StorageError::io(states_path_, blob.error()));
    const int raw = orvex_fs::open_private_append(states_path_);
    if (raw < 0) return std::unexpected(StorageError::io(states_path_, last_error()));
    orvex_fs::Fd fd(raw);
    const off_t at = ::lseek(fd.get(), 0, SEEK_END);
    if (at < 0) return std::unexpected(StorageError::io(states_path_, last_error()));
    // A blob written in part is cut off again, so the file holds only whole blobs.
    if (!orvex_fs::append_whole(fd.get(), *blob) || ::fdatasync(fd.get()) != 0)
      return std::unexpected(StorageError::io(states_path_, last_error()));
    record.offset = static_cast<std::uint64_t>(at);
    record.length = blob->size();
  }
  if (auto appended = files::append_line(index_path_, orvex_json::to_json(record)); !appended)
    return std::unexpected(std::move(appended.error()));
  records_.push_back(record);
  return record;
}

std::expected<std::pair<MemoryState, std::uint64_t>, StorageError> SnapshotLog::read_state(std::uint64_t position) {
  std::uint64_t at = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  {
    std::lock_guard guard(records_mu_);
    const std::uint64_t n = records_.size();
    if (position >= n) return std::unexpected(StorageError::missing_snapshot(position, n));
    std::optional<std::uint64_t> found;
    for (std::uint64_t i = position + 1; i-- > 0;)
      if (records_[i].offset && records_[i].length) {
        found = i;
        break;
      }
    if (!found) return std::unexpected(StorageError::missing_snapshot(position, n));
    at = *found;
    offset = *records_[at].offset;
    length = *records_[at].length;
  }
  {
    std::lock_guard guard(cache_mu_);
    const auto hit = std::find_if(cache_.begin(), cache_.end(), [&](const auto& e) { return e.first == offset; });
    if (hit != cache_.end()) {
      auto entry = std::move(*hit);
      cache_.erase(hit);
      cache_.push_back(std::move(entry));
      return std::pair<MemoryState, std::uint64_t>(*cache_.back().second, at);
    }
  }
  const auto corrupt = [&](const std::string& why) {
    return StorageError::corrupt(states_path_, "state blob at offset " + std::to_string(offset) + ": " + why);
  };
  // Without blocking, and a regular file only: a FIFO in its place holds nobody.
  const int raw = ::open(states_path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (raw < 0) return std::unexpected(StorageError::io(states_path_, last_error()));
  orvex_fs::Fd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(StorageError::io(states_path_, last_error()));
  if (!S_ISREG(st.st_mode)) return std::unexpected(StorageError::io(states_path_, orvex_fs::not_a_regular_file()));
  auto text = inflate_blob(fd.get(), offset, length, options_.max_state_bytes);
  if (!text) return std::unexpected(corrupt(text.error()));
  auto state = MemoryState::from_text(*text);
  if (!state) return std::unexpected(corrupt(state.error().to_string()));
  auto shared = std::make_shared<const MemoryState>(*state);
  {
    std::lock_guard guard(cache_mu_);
    if (cache_.size() >= 8) cache_.pop_front();
    cache_.emplace_back(offset, std::move(shared));
  }
  return std::pair<MemoryState, std::uint64_t>(std::move(*state), at);
}

std::vector<SnapshotRecord> SnapshotLog::records() const {
  std::lock_guard guard(records_mu_);
  return records_;
}

std::expected<void, StorageError> migrate_legacy(const fs::path& folder) {
  const fs::path legacy = folder / "snapshots.jsonl";
  const fs::path index = folder / "snapshots.index.jsonl";
  const fs::path states = folder / "snapshots.states";
  const fs::path index_tmp = files::with_suffix(index, ".migrating");
  const fs::path states_tmp = files::with_suffix(states, ".migrating");
  ORVEX_LOG_INFO(kTarget, "migrating legacy snapshots.jsonl path={}", error::display_path(legacy));
  for (const auto& path : {index_tmp, states_tmp})
    if (auto removed = files::remove_file_if_exists(path); !removed) return std::unexpected(removed.error());
  auto content = orvex_fs::read_file(legacy, kLegacyLogBytes);
  if (!content) return std::unexpected(StorageError::io(legacy, content.error()));
  auto index_fd = create_truncated(index_tmp);
  if (!index_fd) return std::unexpected(std::move(index_fd.error()));
  std::optional<orvex_fs::Fd> states_fd;
  std::string index_out;
  std::uint64_t offset = 0;
  std::uint64_t i = 0;
  const std::string_view text = *content;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t feed = text.find('\n', start);
    const std::size_t end = feed == std::string_view::npos ? text.size() : feed + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    auto value = orvex_json::read(line);
    if (!value) break;  // a torn or empty line ends the old file
    auto old = orvex_json::from_value<LegacySnapshot>(std::move(*value));
    if (!old)
      return std::unexpected(
          StorageError::corrupt(legacy, "line " + std::to_string(i + 1) + ": " + old.error().to_string()));
    SnapshotRecord record{i, old->seq, std::move(old->label), old->stats, {}, {}};
    if (old->state && !old->state->is_null() && keeps_state(i)) {
      const std::string json = orvex_json::to_string(*old->state);
      auto blob = compress(json);
      if (!blob) return std::unexpected(StorageError::io(states_tmp, blob.error()));
      if (!states_fd) {
        auto made = create_truncated(states_tmp);
        if (!made) return std::unexpected(std::move(made.error()));
        states_fd = std::move(*made);
      }
      if (auto w = write_to(states_fd->get(), states_tmp, *blob); !w) return std::unexpected(w.error());
      record.offset = offset;
      record.length = blob->size();
      offset += blob->size();
    }
    index_out += orvex_json::to_json(record);
    index_out.push_back('\n');
    if (index_out.size() >= 8192) {
      if (auto w = write_to(index_fd->get(), index_tmp, index_out); !w) return std::unexpected(w.error());
      index_out.clear();
    }
    ++i;
  }
  if (auto w = write_to(index_fd->get(), index_tmp, index_out); !w) return std::unexpected(w.error());
  if (states_fd)
    if (auto s = settle(std::move(*states_fd), states_tmp, states); !s) return std::unexpected(s.error());
  if (auto s = settle(std::move(*index_fd), index_tmp, index); !s) return std::unexpected(s.error());
  (void)orvex_fs::sync_folder(folder);
  if (auto removed = files::remove_file_if_exists(legacy); !removed) return std::unexpected(removed.error());
  ORVEX_LOG_INFO(kTarget, "legacy snapshots migrated snapshots={}", i);
  return {};
}

}  // namespace memory_storage::snapshots
