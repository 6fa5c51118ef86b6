// All memories of one profile under one root: "memories/<id>" for each memory, "trash" for the
// memories moved out of it, "uploads" named for uploaded files. The catalogue keeps one open store
// per id, creates memories, moves them to the trash under "<id>-<local time>[-N]" and deletes them.
// It moves the older folder "experiments" into place once. The root and every memory folder are
// private (0700).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "libs/ai/memory-storage/store.h"
#include "libs/platform/clock/clock.h"

namespace memory_storage {

// One thing the catalogue holds set aside: a whole memory in the trash (`what` "memory"), or a
// file of a memory kept beside its others ("dag.jsonl", "events.jsonl", "queue.json"), with when
// it was set aside (RFC 3339, UTC; empty when its name does not tell) and its name in the trash or
// in the memory's folder.
struct SetAsideEntry {
  std::string memory;
  std::string what;
  std::string at;
  std::string entry;
  friend bool operator==(const SetAsideEntry&, const SetAsideEntry&) = default;
};

class MemoryCatalog {
 public:
  virtual ~MemoryCatalog() = default;
  // The ids of the memories, in byte order.
  virtual Result<std::vector<std::string>> list_ids() const = 0;
  virtual Result<std::shared_ptr<MemoryStore>> open(std::string_view id) = 0;
  virtual Result<std::shared_ptr<MemoryStore>> create(std::string_view id, const MemoryMeta& meta) = 0;
  virtual Result<std::shared_ptr<MemoryStore>> create_reserved(std::string_view id, const MemoryMeta& meta) = 0;
  // The trashed folder's path.
  virtual Result<std::string> trash(std::string_view id) = 0;
  virtual Result<void> purge(std::string_view id) = 0;
  // Moves what the memory's folder holds, whatever state it is in, to the trash as `trash` does
  // (not found when there is no folder): the trashed folder's path.
  virtual Result<std::string> set_aside(std::string_view id) = 0;
  // Closes every open store and opens or creates none after (see `MemoryStore::close`).
  virtual void close() = 0;
  virtual std::filesystem::path uploads_dir() const = 0;
  // What is set aside: the trash's memories, then the files set aside in each memory, in name
  // order.
  virtual Result<std::vector<SetAsideEntry>> set_aside_entries() const { return std::vector<SetAsideEntry>(); }
  // The id of the memory the trash holds under `entry` (a name `set_aside_entries` lists).
  virtual Result<std::string> trashed_id(std::string_view entry) const {
    return std::unexpected(StorageError::not_found(std::string(entry)));
  }
  // Moves the memory the trash holds under `entry` back among the memories, under its id; the id
  // must be free (set the memory that holds it aside first). Its id.
  virtual Result<std::string> restore(std::string_view entry) {
    return std::unexpected(StorageError::not_found(std::string(entry)));
  }
};

namespace catalog {

namespace fs = std::filesystem;

class FsCatalog final : public MemoryCatalog {
 public:
  // The clock stamps trashed folders (local time); it outlives the catalogue.
  static Result<std::shared_ptr<FsCatalog>> create(const fs::path& root, const orvex_clock::Clock& clock);

  Result<fs::path> memory_dir(std::string_view id) const;

  Result<std::vector<std::string>> list_ids() const override;
  Result<std::shared_ptr<MemoryStore>> open(std::string_view id) override;
  Result<std::shared_ptr<MemoryStore>> create(std::string_view id, const MemoryMeta& meta) override;
  Result<std::shared_ptr<MemoryStore>> create_reserved(std::string_view id, const MemoryMeta& meta) override;
  Result<std::string> trash(std::string_view id) override;
  Result<void> purge(std::string_view id) override;
  Result<std::string> set_aside(std::string_view id) override;
  void close() override;
  fs::path uploads_dir() const override { return root_ / "uploads"; }
  Result<std::vector<SetAsideEntry>> set_aside_entries() const override;
  Result<std::string> trashed_id(std::string_view entry) const override;
  Result<std::string> restore(std::string_view entry) override;

  FsCatalog(fs::path root, const orvex_clock::Clock& clock) : root_(std::move(root)), clock_(clock) {}

 private:
  Result<std::shared_ptr<MemoryStore>> make(std::string_view id, const MemoryMeta& meta, bool reserved);
  // Moves the folder to the trash; under `mu_`.
  Result<std::string> move_to_trash(std::string_view id, const fs::path& folder);

  fs::path root_;
  const orvex_clock::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<store::FsMemoryStore>, std::less<>> open_;
  bool closed_ = false;
};

}  // namespace catalog
}  // namespace memory_storage
