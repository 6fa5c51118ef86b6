#include "libs/storage/orvexcode-storage/json.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <limits>
#include <mutex>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/log/log.h"
#include "libs/storage/orvexcode-storage/path_parts.h"
#include "libs/storage/orvexcode-storage/temporaries.h"
#include "libs/storage/orvexcode-storage/verified_read_adapter.h"
#include "libs/storage/orvexcode-storage/verified_write_adapter.h"

namespace orvexcode_storage::json {

namespace {

namespace texts = error::texts;
namespace read_adapter = verified_read_adapter;
namespace write_adapter = verified_write_adapter;

bool valid_segment(std::string_view segment) {
  return !segment.empty() && segment != "." && segment != ".." &&
         segment.find_first_of("/\\") == std::string_view::npos;
}

bool is_missing(const StorageError& error) {
  return error.io_error() == std::error_code(ENOENT, std::system_category());
}

// The blocking part of a bounded read.
Result<std::optional<std::string>> read_document(files::Files& files, const std::filesystem::path& root,
                                                 const std::filesystem::path& path, std::uint64_t bound,
                                                 bool private_policy, bool verified) {
  Result<orvex_fs::Fd> opened = verified ? read_adapter::open(files, root, path) : [&]() -> Result<orvex_fs::Fd> {
    auto file = files.open_at(AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (!file) return std::unexpected(StorageError::io(file.error()));
    return std::move(*file);
  }();
  if (!opened) {
    if (is_missing(opened.error())) return std::nullopt;
    return std::unexpected(std::move(opened.error()));
  }
  auto status = files.status(opened->get());
  if (!status) return std::unexpected(StorageError::io(status.error()));
  if (private_policy && ((status->st_mode & 0777) != 0600 || status->st_nlink != 1)) {
    return std::unexpected(StorageError::invalid_key(texts::kPrivateUnsafe));
  }
  if (static_cast<std::uint64_t>(status->st_size) > bound)
    return std::unexpected(StorageError::invalid_key(texts::kTooLarge));
  auto bytes = files::read_up_to(files, opened->get(), bound);
  if (!bytes) return std::unexpected(StorageError::io(bytes.error()));
  if (bytes->size() > bound) return std::unexpected(StorageError::invalid_key(texts::kTooLarge));
  return std::optional<std::string>(std::move(*bytes));
}

// The blocking part of a plain-mode lease: the lock file opened (made when missing) and locked
// without waiting.
Result<OperationLease> plain_lease(std::shared_ptr<files::Files> files, const std::filesystem::path& lock_path) {
  if (auto folders = transaction::persistence::make_parent_folders(*files, lock_path); !folders) {
    return std::unexpected(std::move(folders.error()));
  }
  auto file = files->open_at(AT_FDCWD, lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (!file) return std::unexpected(StorageError::io(file.error()));
  const int error = files->lock(file->get(), LOCK_EX | LOCK_NB);
  if (error == EWOULDBLOCK) return std::unexpected(StorageError::contended());
  if (error != 0) return std::unexpected(StorageError::io(error));
  return OperationLease(std::move(files), std::move(*file));
}

// When a file was last changed, as an instant: a file time past 2262 is later, not wrapped.
orvex_clock::Instant changed_at(const struct stat& status) { return orvex_clock::instant_of(status.st_mtim); }

// The blocking part of the sweep: `before` dates the identifiers of old temporaries.
Result<std::size_t> sweep(files::Files& files, const std::filesystem::path& root, orvex_clock::WallTime before) {
  const auto changed_before = orvex_fs::leftovers_changed_before();
  auto top = read_adapter::unix::directory(files, root, {}, false);
  if (!top) {
    if (is_missing(top.error())) return 0;
    return std::unexpected(std::move(top.error()));
  }
  std::size_t removed = 0;
  std::vector<orvex_fs::Fd> pending;
  pending.push_back(std::move(*top));
  while (!pending.empty()) {
    const orvex_fs::Fd folder = std::move(pending.back());
    pending.pop_back();
    auto names = files.list(folder.get());
    if (!names) return std::unexpected(read_adapter::unix::io(names.error()));
    for (const std::string& name : *names) {
      auto status = files.status_at(folder.get(), name.c_str());
      if (!status) {
        if (status.error() == ENOENT) continue;  // removed since it was listed
        return std::unexpected(read_adapter::unix::io(status.error()));
      }
      if (S_ISDIR(status->st_mode)) {
        // Opened as the walk opens folders: a folder swapped for a link meanwhile is passed over.
        auto sub = read_adapter::unix::child(files, folder.get(), name, false);
        if (sub) pending.push_back(std::move(*sub));
        continue;
      }
      if (!S_ISREG(status->st_mode) || status->st_nlink != 1) continue;
      const auto made = temporaries::made_at(name);
      if (!made || (*made >= before && changed_at(*status) >= orvex_clock::instant_of(changed_before))) continue;
      const int error = files.unlink_at(folder.get(), name.c_str());
      if (error == 0) {
        ++removed;
      } else if (error != ENOENT) {
        return std::unexpected(StorageError::io(error));
      }
    }
  }
  return removed;
}

}  // namespace

struct JsonStorage::Opening {
  std::mutex mu;
  bool swept = false;
};

void JsonStorage::open_once(files::Files& files, const std::filesystem::path& root, orvex_clock::WallTime before,
                            Opening& opening) {
  std::lock_guard lock(opening.mu);
  if (opening.swept) return;
  opening.swept = true;
  auto removed = sweep(files, root, before);
  if (!removed) {
    ORVEX_LOG_WARN(kLogTarget, "Could not sweep the leftovers below the storage root path={} error={}", root.string(),
                   removed.error().to_string());
  } else if (*removed > 0) {
    ORVEX_LOG_INFO(kLogTarget, "Removed leftovers of interrupted writes below the storage root path={} count={}",
                   root.string(), *removed);
  }
}

JsonStorage::JsonStorage(std::filesystem::path root, bool verified, std::shared_ptr<const orvex_clock::Clock> clock,
                         std::shared_ptr<files::Files> files)
    : root_(std::move(root)),
      verified_(verified),
      clock_(std::move(clock)),
      files_(files != nullptr ? std::move(files) : files::shared_system_files()),
      opening_(std::make_shared<Opening>()) {}

Result<std::filesystem::path> JsonStorage::key_to_path(std::span<const std::string> key) const {
  if (key.empty()) return std::unexpected(StorageError::invalid_key(texts::kEmptyKey));
  std::filesystem::path path = root_;
  for (const std::string& segment : key) {
    if (!valid_segment(segment)) {
      std::string message(texts::kInvalidComponent);
      message += segment;
      return std::unexpected(StorageError::invalid_key(message));
    }
    path /= segment;
  }
  return path_parts::with_extension(path, "json");
}

// Each operation below builds its blocking work and its task as locals before awaiting them, so
// that no capture's initializer names what the capture itself is called and no lambda temporary
// has to live across the suspension inside the co_await expression.

orvex_engine::Task<Result<std::optional<std::string>>> JsonStorage::read_bounded_with_policy(
    Key key, std::uint64_t bound, bool private_policy) const {
  auto path = key_to_path(key);
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The read takes bound + 1 bytes to see a file that grew.
  if (bound == std::numeric_limits<std::uint64_t>::max()) {
    co_return std::unexpected(StorageError::invalid_key(texts::kInvalidBound));
  }
  auto work = [files = files_, opening = opening_, old = clock_->now() - kLeftoverAge, root = root_,
               document = std::move(*path), bound, private_policy, verified = verified_ || private_policy] {
    open_once(*files, root, old, *opening);
    return read_document(*files, root, document, bound, private_policy, verified);
  };
  auto task = on_pool<std::optional<std::string>>(std::move(work));
  co_return co_await std::move(task);
}

orvex_engine::Task<Result<void>> JsonStorage::install_document_with_policy(Key key, std::string bytes,
                                                                           bool private_policy) const {
  auto path = key_to_path(key);
  if (!path) co_return std::unexpected(std::move(path.error()));
  ORVEX_LOG_DEBUG(kLogTarget, "Writing to storage path={}", path->string());
  auto work = [files = files_, opening = opening_, clock = clock_, root = root_, document = std::move(*path),
               content = std::move(bytes), private_policy, verified = verified_ || private_policy]() -> Result<void> {
    open_once(*files, root, clock->now() - kLeftoverAge, *opening);
    if (verified) return write_adapter::install_with_policy(*files, *clock, root, document, content, private_policy);
    return transaction::persistence::install_serialized(*files, *clock, document, content);
  };
  auto task = on_pool<void>(std::move(work));
  co_return co_await std::move(task);
}

orvex_engine::Task<Result<OperationLease>> JsonStorage::try_operation_lease(Key key) const {
  auto path = key_to_path(key);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto work = [files = files_, opening = opening_, old = clock_->now() - kLeftoverAge, root = root_,
               lock_path = path_parts::with_extension(*path, "running.lock"),
               verified = verified_]() -> Result<OperationLease> {
    open_once(*files, root, old, *opening);
    if (!verified) return plain_lease(files, lock_path);
    auto lease = write_adapter::lease(*files, root, lock_path, true);
    if (!lease) return std::unexpected(std::move(lease.error()));
    return OperationLease(files, std::move(*lease));
  };
  auto task = on_pool<OperationLease>(std::move(work));
  co_return co_await std::move(task);
}

orvex_engine::Task<Result<void>> JsonStorage::write_private_text(Key key, std::string bytes) const {
  if (bytes.size() > kPrivateLimit) co_return std::unexpected(StorageError::invalid_key(texts::kPrivateTooLarge));
  auto task = install_document_with_policy(std::move(key), std::move(bytes), true);
  co_return co_await std::move(task);
}

orvex_engine::Task<Result<std::size_t>> JsonStorage::sweep_leftovers() const {
  const orvex_clock::WallTime before = clock_->now() - kLeftoverAge;
  auto work = [files = files_, opening = opening_, root = root_, before] {
    std::lock_guard lock(opening->mu);
    opening->swept = true;
    return sweep(*files, root, before);
  };
  auto task = on_pool<std::size_t>(std::move(work));
  co_return co_await std::move(task);
}

}  // namespace orvexcode_storage::json
