#include "desktop/apps/registry/digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>
#include <utility>

#include "libs/platform/hash/sha256.h"

namespace orvex_apps::registry {

namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<dev_t, ino_t>;

// The path as text, "/" between its parts, invalid UTF-8 kept byte for byte.
std::string relative_text(const fs::path& root, const fs::path& path) {
  return path.lexically_relative(root).generic_string();
}

bool walk(const fs::path& root, const fs::path& current, std::vector<std::string>& list,
          std::vector<FolderId>& inside) {
  struct stat here{};
  if (::stat(current.c_str(), &here) != 0) return false;
  inside.emplace_back(here.st_dev, here.st_ino);
  std::error_code ec;
  fs::directory_iterator it(current, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (!name.empty() && name.front() == '.') continue;
    struct stat seen{};
    if (::stat(path.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode)) {
      // A link back to a folder the walk is inside would walk it again without end.
      if (std::find(inside.begin(), inside.end(), FolderId(seen.st_dev, seen.st_ino)) != inside.end()) return false;
      if (!walk(root, path, list, inside)) return false;
      continue;
    }
    list.push_back(relative_text(root, path));
  }
  inside.pop_back();
  return true;
}

void feed_length(orvex_hash::Sha256& hash, std::uint64_t n) {
  std::array<char, 8> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((n >> (8 * i)) & 0xff);
  hash.update(std::string_view(bytes.data(), bytes.size()));
}

// Feeds the file's length and bytes; false when it cannot be read whole.
bool feed_file(orvex_hash::Sha256& hash, const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  feed_length(hash, size);
  std::array<char, 64 * 1024> buffer{};
  std::uint64_t read_so_far = 0;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    read_so_far += static_cast<std::uint64_t>(got);
    if (read_so_far > size) break;
    hash.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  ::close(fd);
  // A file that changed its length while it was read is not the file whose length was fed.
  return read_so_far == size;
}

}  // namespace

bool collect_files(const fs::path& root, const fs::path& current, std::vector<std::string>& list) {
  std::vector<FolderId> inside;
  return walk(root, current, list, inside);
}

std::optional<std::string> content_digest(const fs::path& folder) {
  std::vector<std::string> files;
  if (!collect_files(folder, folder, files)) return std::nullopt;
  std::sort(files.begin(), files.end());
  orvex_hash::Sha256 hash;
  for (const std::string& file : files) {
    feed_length(hash, file.size());
    hash.update(file);
    if (!feed_file(hash, folder / file)) return std::nullopt;
  }
  return hash.hex_digest();
}

}  // namespace orvex_apps::registry
