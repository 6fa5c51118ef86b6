#include "libs/ai/memory-storage/catalog.h"

#include <stdio.h>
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

// A folder, or a link to one.
bool is_folder(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The names in a folder, in byte order; none when it is missing.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

StorageError missing(std::string_view id) { return StorageError::not_found("memory '" + std::string(id) + "'"); }

StorageError closed(const fs::path& root) { return StorageError::io(root, std::make_error_code(std::errc::operation_canceled)); }

// "%Y%m%d-%H%M%S" in local time.
std::string local_stamp(orvex_clock::WallTime t) { return orvex_clock::local_time_text(t, "%Y%m%d-%H%M%S"); }

// "20270103-201405" (local time, as the trash names folders) as UTC RFC 3339; empty when it does
// not read.
std::string from_local_stamp(std::string_view stamp);

// A memory put back among the memories under the name the trash gave it ("<id>-<stamp>[-N]", as
// a restore by hand leaves it) is moved back under its own id, which its metadata names, when no
// memory holds that id: the selection and every record of the profile name it by that id.
void move_back_under_own_id(const fs::path& memories, const std::string& name) {
  auto meta = store::FsMemoryStore::read_meta(memories / name);
  if (!meta || meta->id == name || !store::check_name(meta->id)) return;
  const std::string& id = meta->id;
  if (!name.starts_with(id + "-") || from_local_stamp(std::string_view(name).substr(id.size() + 1)).empty()) return;
  if (const std::error_code moved = orvex_fs::rename_no_replace(memories / name, memories / id)) {
    if (moved != std::errc::file_exists && moved != std::errc::directory_not_empty)
      ORVEX_LOG_WARN(kTarget, "the memory {} kept as {} could not be moved back under its id: {}", id,
                     error::display_path(memories / name), moved.message());
    return;
  }
  ORVEX_LOG_WARN(kTarget, "the memory {} was kept as {}, the name the trash gave it; it is moved back to {}", id,
                 error::display_path(memories / name), error::display_path(memories / id));
}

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
  // A memory whose metadata does not read beside a ledger that does is listed and opened as the
  // ledger says: its metadata is written again before anything lists the folder.
  for (const std::string& name : names_in(memories)) {
    const fs::path folder = memories / name;
    if (!orvex_json::valid_utf8(name) || !is_folder(folder)) continue;
    if (auto rebuilt = store::FsMemoryStore::rebuild_meta(folder); !rebuilt)
      ORVEX_LOG_WARN(kTarget, "the metadata of {} could not be written again: {}", error::display_path(folder),
                     rebuilt.error().display());
    move_back_under_own_id(memories, name);
  }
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
    if (auto put = held->second->put_back_torn_tail(target / "dag.jsonl"); !put)
      ORVEX_LOG_WARN(kTarget, "the ledger's torn last line could not be put back in {}: {}",
                     error::display_path(target), put.error().display());
    held->second->close();  // its files are no longer where it writes
    open_.erase(held);
  }
  return error::display_path(target);
}

namespace {

// "20270103-201405" (local time, as the trash names folders) as UTC RFC 3339; empty when it does
// not read.
std::string from_local_stamp(std::string_view stamp) {
  std::tm tm{};
  const std::string text(stamp.substr(0, 15));
  const char* end = ::strptime(text.c_str(), "%Y%m%d-%H%M%S", &tm);
  if (end == nullptr || *end != '\0') return {};
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return {};
  return orvex_clock::utc_fraction_text(std::chrono::sys_seconds(std::chrono::seconds(t)), 0, "Z");
}

// "20270103T201405Z" (UTC, as files are set aside) as RFC 3339; empty when it does not read.
std::string from_utc_stamp(std::string_view stamp) {
  if (stamp.size() < 16 || stamp[8] != 'T' || stamp[15] != 'Z') return {};
  const std::string text = std::string(stamp.substr(0, 4)) + "-" + std::string(stamp.substr(4, 2)) + "-" +
                           std::string(stamp.substr(6, 2)) + "T" + std::string(stamp.substr(9, 2)) + ":" +
                           std::string(stamp.substr(11, 2)) + ":" + std::string(stamp.substr(13, 2)) + "Z";
  if (!orvex_clock::parse_rfc3339(text)) return {};
  return text;
}


}  // namespace

Result<std::vector<SetAsideEntry>> FsCatalog::set_aside_entries() const {
  std::vector<SetAsideEntry> entries;
  const fs::path bin = root_ / "trash";
  for (const std::string& name : names_in(bin)) {
    if (!orvex_json::valid_utf8(name) || !is_regular(bin / name / "meta.json")) continue;
    auto meta = store::FsMemoryStore::read_meta(bin / name);
    // The folder is named by its id, "-" and the stamp; its metadata names the memory.
    std::string id = meta ? meta->id : std::string();
    std::string at;
    if (!id.empty() && name.size() > id.size() + 1 && name.starts_with(id) && name[id.size()] == '-')
      at = from_local_stamp(std::string_view(name).substr(id.size() + 1));
    entries.push_back({std::move(id), "memory", std::move(at), name});
  }
  auto ids = list_ids();
  if (!ids) return std::unexpected(std::move(ids.error()));
  for (const std::string& id : *ids) {
    for (const std::string& name : names_in(root_ / "memories" / id)) {
      const std::size_t mark = name.find(kSetAsideMark);
      if (mark == std::string::npos || mark == 0 || !orvex_json::valid_utf8(name)) continue;
      entries.push_back({id, name.substr(0, mark), from_utc_stamp(std::string_view(name).substr(mark + kSetAsideMark.size())), name});
    }
  }
  return entries;
}

Result<std::string> FsCatalog::trashed_id(std::string_view entry) const {
  if (auto ok = store::check_name(entry); !ok) return std::unexpected(std::move(ok.error()));
  const fs::path folder = root_ / "trash" / std::string(entry);
  if (!is_regular(folder / "meta.json")) return std::unexpected(missing(entry));
  auto meta = store::FsMemoryStore::read_meta(folder);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto ok = store::check_name(meta->id); !ok) return std::unexpected(std::move(ok.error()));
  return meta->id;
}

Result<std::string> FsCatalog::restore(std::string_view entry) {
  auto id = trashed_id(entry);
  if (!id) return id;
  const fs::path from = root_ / "trash" / std::string(entry);
  const fs::path to = root_ / "memories" / *id;
  std::lock_guard guard(mu_);
  if (closed_) return std::unexpected(closed(root_));
  // Never over a memory that is there: the rename refuses to replace anything (under the lock, as
  // every move is, where it has to look first).
  if (const std::error_code moved = orvex_fs::rename_no_replace(from, to)) {
    if (moved == std::errc::file_exists || moved == std::errc::directory_not_empty)
      return std::unexpected(StorageError::already_exists(to));
    return std::unexpected(StorageError::io(from, moved));
  }
  open_.erase(*id);
  ORVEX_LOG_INFO(kTarget, "moved {} back to {}", error::display_path(from), error::display_path(to));
  return std::move(*id);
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
