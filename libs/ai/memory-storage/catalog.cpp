#include "libs/ai/memory-storage/catalog.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "libs/ai/memory-storage/files.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"

namespace memory_storage::catalog {

namespace {

constexpr std::string_view kTarget = "memory_storage::catalog";

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

bool is_regular(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

StorageError missing(std::string_view id) { return StorageError::not_found("memory '" + std::string(id) + "'"); }

StorageError closed(const fs::path& root) { return StorageError::io(root, std::make_error_code(std::errc::operation_canceled)); }

// "%Y%m%d-%H%M%S" in local time.
std::string local_stamp(orvex_clock::WallTime t) { return orvex_clock::local_time_text(t, "%Y%m%d-%H%M%S"); }

}  // namespace

Result<std::shared_ptr<FsCatalog>> FsCatalog::create(const fs::path& root, const orvex_clock::Clock& clock) {
  const fs::path memories = root / "memories";
  const fs::path experiments = root / "experiments";
  struct stat st {};
  if (::lstat(experiments.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ::lstat(memories.c_str(), &st) != 0) {
    if (::rename(experiments.c_str(), memories.c_str()) != 0)
      return std::unexpected(StorageError::io(experiments, last_error()));
    ORVEX_LOG_INFO(kTarget, "moved {} to {}", error::display_path(experiments), error::display_path(memories));
    if (::symlink("memories", experiments.c_str()) != 0)
      ORVEX_LOG_WARN(kTarget, "could not link {} to the new folder: {}", error::display_path(experiments),
                     last_error().message());
  }
  if (auto made = orvex_fs::ensure_private_folder(root, orvex_fs::ExistingFolder::tighten); !made)
    return std::unexpected(StorageError::io(root, made.error()));
  if (auto made = orvex_fs::ensure_private_folder(memories, orvex_fs::ExistingFolder::tighten); !made)
    return std::unexpected(StorageError::io(memories, made.error()));
  return std::make_shared<FsCatalog>(root, clock);
}

Result<fs::path> FsCatalog::memory_dir(std::string_view id) const {
  if (auto ok = store::check_name(id); !ok) return std::unexpected(std::move(ok.error()));
  return root_ / "memories" / std::string(id);
}

Result<std::vector<std::string>> FsCatalog::list_ids() const {
  const fs::path memories = root_ / "memories";
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(memories, ec);
  if (ec) return std::unexpected(StorageError::io(memories, ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    std::error_code type_ec;
    if (!orvex_json::valid_utf8(name) || !fs::is_directory(it->path(), type_ec) ||
        !is_regular(it->path() / "meta.json"))
      continue;
    ids.push_back(name);
  }
  if (ec) return std::unexpected(StorageError::io(memories, ec));
  std::sort(ids.begin(), ids.end());
  return ids;
}

Result<std::shared_ptr<MemoryStore>> FsCatalog::open(std::string_view id) {
  auto folder = memory_dir(id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard guard(mu_);
  if (closed_) return std::unexpected(closed(root_));
  if (auto held = open_.find(id); held != open_.end()) return std::shared_ptr<MemoryStore>(held->second);
  auto store = store::FsMemoryStore::open(*folder);
  if (!store) {
    if (store.error().kind == StorageError::Kind::NotFound) return std::unexpected(missing(id));
    return std::unexpected(std::move(store.error()));
  }
  open_.insert_or_assign(std::string(id), *store);
  return std::shared_ptr<MemoryStore>(*store);
}

Result<std::shared_ptr<MemoryStore>> FsCatalog::make(std::string_view id, const MemoryMeta& meta, bool reserved) {
  auto folder = memory_dir(id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard guard(mu_);
  if (closed_) return std::unexpected(closed(root_));
  auto store =
      reserved ? store::FsMemoryStore::create_reserved(*folder, meta) : store::FsMemoryStore::create(*folder, meta);
  if (!store) return std::unexpected(std::move(store.error()));
  open_.insert_or_assign(std::string(id), *store);
  return std::shared_ptr<MemoryStore>(*store);
}

Result<std::shared_ptr<MemoryStore>> FsCatalog::create(std::string_view id, const MemoryMeta& meta) {
  return make(id, meta, false);
}

Result<std::shared_ptr<MemoryStore>> FsCatalog::create_reserved(std::string_view id, const MemoryMeta& meta) {
  return make(id, meta, true);
}

Result<std::string> FsCatalog::trash(std::string_view id) {
  auto folder = memory_dir(id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard guard(mu_);
  if (!is_regular(*folder / "meta.json")) return std::unexpected(missing(id));
  return move_to_trash(id, *folder);
}

Result<std::string> FsCatalog::set_aside(std::string_view id) {
  auto folder = memory_dir(id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard guard(mu_);
  if (closed_) return std::unexpected(closed(root_));
  struct stat st {};
  if (::lstat(folder->c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(missing(id));
    return std::unexpected(StorageError::io(*folder, last_error()));
  }
  return move_to_trash(id, *folder);
}

Result<std::string> FsCatalog::move_to_trash(std::string_view id, const fs::path& folder) {
  const fs::path bin = root_ / "trash";
  if (auto made = orvex_fs::ensure_private_folder(bin); !made)
    return std::unexpected(StorageError::io(bin, made.error()));
  const std::string base = std::string(id) + "-" + local_stamp(clock_.now());
  fs::path target = bin / base;
  struct stat st {};
  for (std::uint64_t n = 2; ::lstat(target.c_str(), &st) == 0; ++n) target = bin / (base + "-" + std::to_string(n));
  if (::rename(folder.c_str(), target.c_str()) != 0) return std::unexpected(StorageError::io(folder, last_error()));
  if (auto held = open_.find(id); held != open_.end()) {
    held->second->close();  // its files are no longer where it writes
    open_.erase(held);
  }
  return error::display_path(target);
}

void FsCatalog::close() {
  std::map<std::string, std::shared_ptr<store::FsMemoryStore>, std::less<>> stores;
  {
    std::lock_guard guard(mu_);
    closed_ = true;
    stores = open_;
  }
  for (const auto& [id, store] : stores) store->close();
}

Result<void> FsCatalog::purge(std::string_view id) {
  auto folder = memory_dir(id);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::lock_guard guard(mu_);
  if (auto removed = files::remove_dir_if_exists(*folder); !removed) return removed;
  if (auto held = open_.find(id); held != open_.end()) open_.erase(held);
  return {};
}

}  // namespace memory_storage::catalog
