#include "libs/platform/fs/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvex_fs {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> resolve_inside(const fs::path& root, const fs::path& relative) {
  if (relative.is_absolute()) return std::unexpected("it leads outside the folder");
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path real = fs::canonical(real_root / relative, ec);
  if (ec) return std::unexpected(ec.message());
  const fs::path rel = real.lexically_relative(real_root);
  if (rel.empty() || *rel.begin() == "..") return std::unexpected("it leads outside the folder");
  return real;
}

std::expected<std::string, std::string> read_inside(const fs::path& root, const fs::path& relative,
                                                    std::uintmax_t limit) {
  auto real = resolve_inside(root, relative);
  if (!real) return std::unexpected(real.error());
  // The resolved path has no link left in it; a link swapped in since is not followed.
  const int fd = ::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::strerror(errno));
  struct stat st {};
  std::string text;
  std::string failure;
  if (::fstat(fd, &st) != 0) {
    failure = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    failure = "not a regular file";
  } else if (static_cast<std::uintmax_t>(st.st_size) > limit) {
    failure = "larger than " + std::to_string(limit) + " bytes";
  } else {
    // Read one byte past the limit to notice a file that grew since it was looked at.
    text.resize(static_cast<std::size_t>(limit) + 1);
    std::size_t got = 0;
    while (got < text.size()) {
      const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    if (failure.empty() && got > limit) failure = "larger than " + std::to_string(limit) + " bytes";
  }
  ::close(fd);
  if (!failure.empty()) return std::unexpected(failure);
  return text;
}

}  // namespace orvex_fs
