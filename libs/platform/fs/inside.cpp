#include "libs/platform/fs/inside.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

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

namespace {

std::string system_text(int error) { return std::strerror(error); }

// What a failed open of a component that resolution found says: a link or a non-folder where the
// resolved path had none means the path was changed under us.
std::string walk_error(int error) {
  if (error == ELOOP || error == ENOTDIR) return "it changed while it was opened";
  return system_text(error);
}

}  // namespace

std::expected<Fd, std::string> open_inside(const fs::path& root, const fs::path& relative, int flags) {
  if (relative.is_absolute()) return std::unexpected("it leads outside the folder");
  std::error_code ec;
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::unexpected(ec.message());
  auto real = resolve_inside(real_root, relative);
  if (!real) return std::unexpected(real.error());
  const fs::path rel = real->lexically_relative(real_root);

  Fd folder(::open(real_root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(system_text(errno));
  std::vector<fs::path> parts(rel.begin(), rel.end());
  if (parts.size() == 1 && parts.front() == ".") parts.clear();
  if (parts.empty()) {
    Fd self(::openat(folder.get(), ".", flags | O_CLOEXEC));
    if (!self) return std::unexpected(system_text(errno));
    return self;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Fd next(::openat(folder.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return std::unexpected(walk_error(errno));
    folder = std::move(next);
  }
  Fd file(::openat(folder.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(walk_error(errno));
  return file;
}

std::expected<std::string, std::string> read_inside(const fs::path& root, const fs::path& relative,
                                                    std::uintmax_t limit) {
  auto fd = open_inside(root, relative, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected("not a regular file");
  const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > limit) return std::unexpected(too_large);

  std::string text;
  text.reserve(static_cast<std::size_t>(st.st_size));
  // One byte past the limit is read, to notice a file that grew since it was looked at.
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd->get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > limit) return std::unexpected(too_large);
  }
  return text;
}

}  // namespace orvex_fs
