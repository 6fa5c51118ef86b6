// The file calls of the document store, behind one narrow interface so that tests can fail or
// disturb any of them. Every call names its folder by descriptor (AT_FDCWD for a path-based call)
// and answers the system's error number on failure; nothing here retries or interprets errors.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "libs/platform/fs/fd.h"

namespace orvexcode_storage::files {

using orvex_fs::Fd;

class Files {
 public:
  virtual ~Files() = default;

  // openat(2).
  virtual std::expected<Fd, int> open_at(int folder, const char* name, int flags, mode_t mode) = 0;
  // mkdirat(2).
  virtual int make_folder_at(int folder, const char* name, mode_t mode) = 0;
  // fstat(2).
  virtual std::expected<struct stat, int> status(int fd) = 0;
  // fstatat(2) with AT_SYMLINK_NOFOLLOW: a link is described, never followed.
  virtual std::expected<struct stat, int> status_at(int folder, const char* name) = 0;
  // fchmod(2).
  virtual int change_mode(int fd, mode_t mode) = 0;
  // One write(2) / read(2): the byte count, which may be short.
  virtual std::expected<std::size_t, int> write(int fd, const char* bytes, std::size_t size) = 0;
  virtual std::expected<std::size_t, int> read(int fd, char* bytes, std::size_t size) = 0;
  // Forces the file's data and metadata to stable storage (fsync(2); Linux has no stronger call).
  virtual int sync(int fd) = 0;
  // dup(2), close-on-exec.
  virtual std::expected<Fd, int> duplicate(int fd) = 0;
  // renameat(2).
  virtual int rename_at(int from_folder, const char* from, int to_folder, const char* to) = 0;
  // unlinkat(2) of a file (never a folder).
  virtual int unlink_at(int folder, const char* name) = 0;
  // flock(2).
  virtual int lock(int fd, int operation) = 0;
  // The names in the open folder `folder` (read through a duplicate, so `folder` stays usable),
  // without "." and "..".
  virtual std::expected<std::vector<std::string>, int> list(int folder) = 0;
};

// The operating system's calls.
class SystemFiles final : public Files {
 public:
  std::expected<Fd, int> open_at(int folder, const char* name, int flags, mode_t mode) override;
  int make_folder_at(int folder, const char* name, mode_t mode) override;
  std::expected<struct stat, int> status(int fd) override;
  std::expected<struct stat, int> status_at(int folder, const char* name) override;
  int change_mode(int fd, mode_t mode) override;
  std::expected<std::size_t, int> write(int fd, const char* bytes, std::size_t size) override;
  std::expected<std::size_t, int> read(int fd, char* bytes, std::size_t size) override;
  int sync(int fd) override;
  std::expected<Fd, int> duplicate(int fd) override;
  int rename_at(int from_folder, const char* from, int to_folder, const char* to) override;
  int unlink_at(int folder, const char* name) override;
  int lock(int fd, int operation) override;
  std::expected<std::vector<std::string>, int> list(int folder) override;
};

// The one `SystemFiles` of the process; it holds no state.
Files& system_files();
// The same, for owners that keep their files by shared pointer (it is never freed).
std::shared_ptr<Files> shared_system_files();

// Writes all of `bytes`, going on after short writes and interruptions. The error of the first
// failed write, or "failed to write whole buffer" when a write makes no progress.
std::error_code write_all(Files& files, int fd, std::string_view bytes);

// Reads from `fd` until its end or until more than `limit` bytes have arrived (at most
// `limit` + 1 bytes, so a caller can tell a file that grew past the limit), going on after
// interruptions.
std::expected<std::string, int> read_up_to(Files& files, int fd, std::uint64_t limit);

}  // namespace orvexcode_storage::files
