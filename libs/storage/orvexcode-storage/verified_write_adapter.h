// Verified file access, writing side: replacing a file below a root folder and taking an
// exclusive lease on a lock file, without following any symbolic link, without trusting a file
// that has a second hard link, and without letting another process swap the temporary file
// between its checks and the rename. Files and folders made here are owner-only. Every call is
// blocking.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/fd.h"
#include "libs/storage/orvexcode-storage/error.h"
#include "libs/storage/orvexcode-storage/files.h"

namespace orvexcode_storage::verified_write_adapter {

using error::StorageError;
using orvex_fs::Fd;

inline constexpr std::string_view kLogTarget = "orvexcode_storage::verified_write_adapter";

// An exclusive `flock` held on one open lock file. Dropping it unlocks and closes the file; the
// lock file itself stays. The `Files` it was taken through must outlive it.
class Lease {
 public:
  Lease(files::Files& files, Fd fd) noexcept : files_(&files), fd_(std::move(fd)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&& other) noexcept;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { release(); }

 private:
  void release() noexcept;
  files::Files* files_;
  Fd fd_;
};

// A path split for writing: its folder, walked to and opened, and its file name.
struct Parent {
  Fd folder;
  std::string name;
};

// Splits `path` (below `root`) into its folder and name, walking to the folder and making what is
// missing owner-only; the folders that exist are checked as `verified_read_adapter::unix::directory`
// says, and only the root is ever changed.
std::expected<Parent, StorageError> parent(files::Files& files, const std::filesystem::path& root,
                                           const std::filesystem::path& path);

// Whether `fd` is a regular file with exactly one link; "SessionPathUnsafe" when not.
std::expected<void, StorageError> regular(files::Files& files, int fd);

// Whether the entry `name` of `folder` may be replaced: a missing one may; an existing one must be
// a lone regular file and, under the private policy, of mode 0600 ("PrivateStateUnsafe"), under
// the ordinary policy writable by someone (`Io` EACCES).
std::expected<void, StorageError> target_with_policy(files::Files& files, int folder, const std::string& name,
                                                     bool private_policy);

// Replaces `path` below `root` with exactly `bytes`: written to a hidden owner-only temporary
// beside it, forced to disk, checked to still be the file written, renamed over the target, and
// the folder forced to disk. The temporary's name takes its time from `clock`. A temporary that
// was swapped for another file before the rename is `Contended` and left alone.
std::expected<void, StorageError> install_with_policy(files::Files& files, const orvex_clock::Clock& clock,
                                                      const std::filesystem::path& root,
                                                      const std::filesystem::path& path, std::string_view bytes,
                                                      bool private_policy);
std::expected<void, StorageError> install(files::Files& files, const orvex_clock::Clock& clock,
                                          const std::filesystem::path& root, const std::filesystem::path& path,
                                          std::string_view bytes);
std::expected<void, StorageError> install_private(files::Files& files, const orvex_clock::Clock& clock,
                                                  const std::filesystem::path& root, const std::filesystem::path& path,
                                                  std::string_view bytes);

// Takes the exclusive lease of the lock file `path` below `root`, making it (0600) when missing.
// With `nonblocking` a lease held through another open of the file is `Contended`; without, the
// call waits for it.
std::expected<Lease, StorageError> lease(files::Files& files, const std::filesystem::path& root,
                                         const std::filesystem::path& path, bool nonblocking);

}  // namespace orvexcode_storage::verified_write_adapter
