// The operation lease of a document key, and the plain-mode atomic replacement of a file.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string_view>
#include <variant>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/fd.h"
#include "libs/storage/orvexcode-storage/error.h"
#include "libs/storage/orvexcode-storage/files.h"
#include "libs/storage/orvexcode-storage/verified_write_adapter.h"

namespace orvexcode_storage::transaction {

// An exclusive advisory lock on one key's lock file, held while the value lives. In verified
// mode a verified `Lease`; in plain mode an open lock file held with `flock`, released when it is
// closed. The lock file stays on disk.
class OperationLease {
 public:
  OperationLease(std::shared_ptr<files::Files> files, verified_write_adapter::Lease lease)
      : files_(std::move(files)), held_(std::move(lease)) {}
  OperationLease(std::shared_ptr<files::Files> files, orvex_fs::Fd locked)
      : files_(std::move(files)), held_(std::move(locked)) {}

  bool verified() const { return std::holds_alternative<verified_write_adapter::Lease>(held_); }

 private:
  std::shared_ptr<files::Files> files_;  // outlives the verified lease, which unlocks through it
  std::variant<verified_write_adapter::Lease, orvex_fs::Fd> held_;
};

namespace persistence {

// Makes the parent folder of `path` and its missing ancestors through ordinary path calls (0777
// narrowed by the file-creation mask); one that exists is fine. "Missing parent" for a path
// without one.
std::expected<void, error::StorageError> make_parent_folders(files::Files& files, const std::filesystem::path& path);

// Replaces the file at `path` with exactly `bytes` through ordinary path calls: the parent folder
// and its missing ancestors are made (0777 narrowed by the file-creation mask), the bytes go to a
// new temporary beside the target (its extension replaced by a message identifier and ".tmp",
// made exclusively), which is forced to disk and renamed over the target; then the folder is
// forced to disk. On failure the temporary is removed and the first error returned as `Io`; a
// failure to force the folder is reported although the new file is in place.
std::expected<void, error::StorageError> install_serialized(files::Files& files, const orvex_clock::Clock& clock,
                                                            const std::filesystem::path& path, std::string_view bytes);

}  // namespace persistence

}  // namespace orvexcode_storage::transaction
