#include "libs/storage/orvexcode-storage/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "libs/storage/orvexcode-storage/error.h"

namespace orvexcode_storage::files {

std::expected<Fd, int> SystemFiles::open_at(int folder, const char* name, int flags, mode_t mode) {
  const int fd = ::openat(folder, name, flags, mode);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

int SystemFiles::make_folder_at(int folder, const char* name, mode_t mode) {
  return ::mkdirat(folder, name, mode) == 0 ? 0 : errno;
}

std::expected<struct stat, int> SystemFiles::status(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return st;
}

std::expected<struct stat, int> SystemFiles::status_at(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return st;
}

int SystemFiles::change_mode(int fd, mode_t mode) { return ::fchmod(fd, mode) == 0 ? 0 : errno; }

std::expected<std::size_t, int> SystemFiles::write(int fd, const char* bytes, std::size_t size) {
  const ssize_t n = ::write(fd, bytes, size);
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

std::expected<std::size_t, int> SystemFiles::read(int fd, char* bytes, std::size_t size) {
  const ssize_t n = ::read(fd, bytes, size);
  if (n < 0) return std::unexpected(errno);
  return static_cast<std::size_t>(n);
}

int SystemFiles::sync(int fd) { return ::fsync(fd) == 0 ? 0 : errno; }

std::expected<Fd, int> SystemFiles::duplicate(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno);
  return Fd(copy);
}

int SystemFiles::rename_at(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat(from_folder, from, to_folder, to) == 0 ? 0 : errno;
}

int SystemFiles::unlink_at(int folder, const char* name) { return ::unlinkat(folder, name, 0) == 0 ? 0 : errno; }

int SystemFiles::lock(int fd, int operation) { return ::flock(fd, operation) == 0 ? 0 : errno; }

std::expected<std::vector<std::string>, int> SystemFiles::list(int folder) {
  // fdopendir takes over the descriptor it is given and shares its offset: give it a fresh open
  // of the same folder, so that the caller's descriptor and position stay as they were.
  const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return std::unexpected(errno);
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    const int error = errno;
    ::close(copy);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  if (error != 0) return std::unexpected(error);
  return names;
}

Files& system_files() {
  static SystemFiles files;
  return files;
}

std::shared_ptr<Files> shared_system_files() {
  return std::shared_ptr<Files>(std::shared_ptr<Files>(), &system_files());
}

std::error_code write_all(Files& files, int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto written = files.write(fd, bytes.data(), bytes.size());
    if (!written) {
      if (written.error() == EINTR) continue;
      return {written.error(), std::system_category()};
    }
    if (*written == 0) return make_error_code(error::IoFailure::write_zero);
    bytes.remove_prefix(*written);
  }
  return {};
}

std::expected<std::string, int> read_up_to(Files& files, int fd, std::uint64_t limit) {
  std::string bytes;
  char buffer[16384];
  while (bytes.size() <= limit) {
    const std::uint64_t wanted = std::min<std::uint64_t>(sizeof buffer, limit + 1 - bytes.size());
    auto got = files.read(fd, buffer, static_cast<std::size_t>(wanted));
    if (!got) {
      if (got.error() == EINTR) continue;
      return std::unexpected(got.error());
    }
    if (*got == 0) break;
    bytes.append(buffer, *got);
  }
  return bytes;
}

}  // namespace orvexcode_storage::files
