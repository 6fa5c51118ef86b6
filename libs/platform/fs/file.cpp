#include "libs/platform/fs/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace orvex_fs {

namespace {

std::error_code last_error() noexcept { return std::error_code(errno, std::system_category()); }

}  // namespace

int open_private_append(const std::filesystem::path& file) noexcept {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int open_private_append_readable(const std::filesystem::path& file) noexcept {
  return ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

bool write_all(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool append_whole(int fd, std::string_view bytes) noexcept {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      if (written > 0) {
        const int saved = errno;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) >= written) {
          (void)::ftruncate(fd, st.st_size - static_cast<off_t>(written));
        }
        errno = saved;
      }
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  return true;
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::expected<void, ReplaceError> write_file_atomic(const std::filesystem::path& file, std::string_view bytes,
                                                    mode_t mode) {
  std::string temp = file.native();
  temp.append(".tmp-XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(ReplaceError{ReplaceStep::create, last_error()});

  auto fail = [&](ReplaceStep step, bool open) -> std::expected<void, ReplaceError> {
    const std::error_code error = last_error();
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(ReplaceError{step, error});
  };

  if (!write_all(fd, bytes)) {
    if (errno == 0) errno = EIO;
    return fail(ReplaceStep::write, true);
  }
  if ((mode & 07777) != 0600 && ::fchmod(fd, mode & 07777) != 0) return fail(ReplaceStep::create, true);
  if (::fsync(fd) != 0) return fail(ReplaceStep::sync, true);
  // A delayed write error (on network file systems) shows at close.
  if (::close(fd) != 0) return fail(ReplaceStep::write, false);
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(ReplaceStep::rename, false);

  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::expected<std::filesystem::path, std::error_code> keep_aside(const std::filesystem::path& file,
                                                                 std::string_view suffix) {
  std::string base = file.native();
  base.append(suffix);
  for (unsigned attempt = 1; attempt <= 1000; ++attempt) {
    std::string target = base;
    if (attempt > 1) {
      target.push_back('-');
      target.append(std::to_string(attempt));
    }
    int rc = ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: look first, then rename.
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0) {
        errno = EEXIST;
      } else if (errno == ENOENT) {
        rc = ::rename(file.c_str(), target.c_str());
      }
    }
    if (rc == 0) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::chmod(target.c_str(), 0600);
      return std::filesystem::path(std::move(target));
    }
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

}  // namespace orvex_fs
