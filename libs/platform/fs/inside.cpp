#include "libs/platform/fs/inside.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <utility>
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
  auto holder = open_folder_at(folder.get(), std::span(parts).first(parts.size() - 1));
  if (!holder) return std::unexpected(walk_error(holder.error()));
  Fd file(::openat(holder->get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(walk_error(errno));
  return file;
}

std::expected<Fd, int> open_folder_at(int start, std::span<const fs::path> parts, MissingFolders missing,
                                      mode_t mode) {
  constexpr int kFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd folder(::openat(start, ".", kFolder));
  if (!folder) return std::unexpected(errno);
  for (const fs::path& part : parts) {
    Fd next(::openat(folder.get(), part.c_str(), kFolder));
    if (!next && errno == ENOENT && missing == MissingFolders::create) {
      if (::mkdirat(folder.get(), part.c_str(), mode) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = Fd(::openat(folder.get(), part.c_str(), kFolder));
    }
    if (!next) return std::unexpected(errno);
    folder = std::move(next);
  }
  return folder;
}

std::expected<Entry, int> open_entry(const fs::path& resolved, MissingFolders missing) {
  if (!resolved.is_absolute()) return std::unexpected(EINVAL);
  std::vector<fs::path> parts;
  for (const fs::path& part : resolved.relative_path()) {
    if (part.empty()) continue;  // what a trailing separator leaves
    if (part == "." || part == "..") return std::unexpected(EINVAL);
    parts.push_back(part);
  }
  const Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::unexpected(errno);
  if (parts.empty()) {
    auto self = open_folder_at(root.get(), {});
    if (!self) return std::unexpected(self.error());
    return Entry{std::move(*self), "."};
  }
  auto folder = open_folder_at(root.get(), std::span(parts).first(parts.size() - 1), missing);
  if (!folder) return std::unexpected(folder.error());
  return Entry{std::move(*folder), parts.back().native()};
}

namespace {

// Calls `visit(fd, entry)` for each entry of the folder open as `fd` but "." and "..", until it
// answers other than 0, then `then(fd)` unless something failed; owns `fd`. Answers the first
// failure (a visit's, the listing's or `then`'s), or 0.
template <class Visit, class Then>
int each_entry(int fd, Visit&& visit, Then&& then) {
  DIR* listing = ::fdopendir(fd);  // owns the descriptor from here on
  if (listing == nullptr) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  int failure = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      failure = errno;
      break;
    }
    const std::string_view child(entry->d_name);
    if (child == "." || child == "..") continue;
    failure = visit(fd, *entry);
    if (failure != 0) break;
  }
  if (failure == 0) failure = then(fd);
  ::closedir(listing);
  return failure;
}

template <class Visit>
int each_entry(int fd, Visit&& visit) {
  return each_entry(fd, std::forward<Visit>(visit), [](int) { return 0; });
}

int remove_tree_judged(int folder, const std::string& name, std::uint64_t* removed, const FolderJudge& judge,
                       bool top) {
  // "." would empty `folder` itself; a tree is named by its own name in the folder that holds it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  if (judge) {
    struct stat opened {};
    const int refused = ::fstat(fd, &opened) != 0 ? errno : judge(fd, opened, top);
    if (refused != 0) {
      ::close(fd);
      return refused;
    }
  }
  const auto count = [removed] {
    if (removed != nullptr) ++*removed;
  };
  std::vector<std::string> folders;
  const int failure = each_entry(
      fd,
      [&](int listed, const dirent& entry) {
        struct stat st {};
        if (::fstatat(listed, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
        if (S_ISDIR(st.st_mode)) {
          folders.emplace_back(entry.d_name);  // removed once the listing is done with
        } else if (::unlinkat(listed, entry.d_name, 0) != 0) {
          return errno;
        } else {
          count();
        }
        return 0;
      },
      [&](int listed) {
        for (const std::string& child : folders) {
          if (const int failed = remove_tree_judged(listed, child, removed, judge, false); failed != 0) return failed;
        }
        return 0;
      });
  if (failure != 0) return failure;
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) return errno;
  count();
  return 0;
}

}  // namespace

int remove_tree_at(int folder, const std::string& name, std::uint64_t* removed, const FolderJudge& judge) {
  return remove_tree_judged(folder, name, removed, judge, true);
}

std::expected<Existing, int> open_existing_folder(const fs::path& resolved) {
  if (!resolved.is_absolute()) return std::unexpected(EINVAL);
  constexpr int kFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd folder(::open("/", kFolder));
  if (!folder) return std::unexpected(errno);
  std::size_t depth = 0;
  for (const fs::path& part : resolved.relative_path()) {
    if (part.empty()) continue;
    if (part == "." || part == "..") return std::unexpected(EINVAL);
    Fd next(::openat(folder.get(), part.c_str(), kFolder));
    if (!next) {
      if (errno == ENOENT) break;
      // A file where the path goes on is as far as the folders go.
      if (errno == ENOTDIR) {
        struct stat st {};
        if (::fstatat(folder.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode)) break;
      }
      return std::unexpected(errno);
    }
    folder = std::move(next);
    ++depth;
  }
  return Existing{std::move(folder), depth};
}

std::expected<std::vector<FileId>, int> folder_chain(int folder, std::vector<std::uint64_t>* mounts) {
  constexpr int kFolder = O_PATH | O_DIRECTORY | O_CLOEXEC;
  // Deeper than any path the system would resolve: a loop, which a file system cannot make.
  constexpr std::size_t kDeepest = 4096;
  std::vector<FileId> chain;
  Fd current(::openat(folder, ".", kFolder));
  if (!current) return std::unexpected(errno);
  for (;;) {
    struct stat st {};
    if (::fstat(current.get(), &st) != 0) return std::unexpected(errno);
    const FileId id = id_of(st);
    if (!chain.empty() && chain.back() == id) return chain;  // the root is its own parent
    if (chain.size() >= kDeepest) return std::unexpected(ELOOP);
    chain.push_back(id);
    if (mounts != nullptr) {
      auto mount = mount_id(current.get());
      if (!mount) return std::unexpected(mount.error());
      if (*mount != 0 && std::ranges::find(*mounts, *mount) == mounts->end()) mounts->push_back(*mount);
    }
    Fd up(::openat(current.get(), "..", kFolder));
    if (!up) return std::unexpected(errno);
    current = std::move(up);
  }
}

std::expected<std::uint64_t, int> mount_id(int at, const char* name) {
  struct statx stx {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(at, name, flags, STATX_MNT_ID, &stx) != 0) return std::unexpected(errno);
  return (stx.stx_mask & STATX_MNT_ID) != 0 ? stx.stx_mnt_id : 0;
}

namespace {

// A path field of the mount table: a space, a tab, a line feed and a backslash are written as
// three octal digits after a backslash.
std::string unescaped(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const auto octal = [&](std::size_t at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
    if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

// One line of the mount table: "<id> <parent> <major>:<minor> <root> <point> …"; none for a line
// that does not read so.
std::optional<Mount> mount_line(std::string_view line) {
  std::string_view fields[5];
  for (std::string_view& field : fields) {
    const std::size_t end = line.find(' ');
    if (end == 0 || line.empty()) return std::nullopt;
    field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end + 1);
  }
  const auto number = [](std::string_view text, auto& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
  };
  Mount mount;
  unsigned major = 0, minor = 0;
  const std::size_t colon = fields[2].find(':');
  if (!number(fields[0], mount.id) || colon == std::string_view::npos || !number(fields[2].substr(0, colon), major) ||
      !number(fields[2].substr(colon + 1), minor)) {
    return std::nullopt;
  }
  mount.dev = makedev(major, minor);
  mount.root = unescaped(fields[3]);
  mount.point = unescaped(fields[4]);
  return mount;
}

}  // namespace

std::expected<std::vector<Mount>, int> mounts() {
  const Fd table(::open("/proc/thread-self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!table) return std::unexpected(errno);
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(table.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno);
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMountTableBytes) return std::unexpected(EFBIG);
  }
  std::vector<Mount> found;
  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    if (auto mount = mount_line(rest.substr(0, end))) found.push_back(std::move(*mount));
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return found;
}

namespace {

int collect_linked(int folder, dev_t device, std::size_t depth, std::vector<FileId>& linked) {
  constexpr std::size_t kDeepest = 512;
  if (depth > kDeepest) return ELOOP;
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  return each_entry(fd, [&](int listed, const dirent& entry) {
    // Links, pipes and the like are neither files with other names nor folders to enter.
    if (entry.d_type != DT_REG && entry.d_type != DT_DIR && entry.d_type != DT_UNKNOWN) return 0;
    struct stat st {};
    if (::fstatat(listed, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? 0 : errno;  // gone since it was listed
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) linked.push_back(id_of(st));
    if (!S_ISDIR(st.st_mode) || st.st_dev != device) return 0;
    const Fd sub(::openat(listed, entry.d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return errno == ENOENT ? 0 : errno;
    return collect_linked(sub.get(), device, depth + 1, linked);
  });
}

}  // namespace

std::expected<std::vector<FileId>, int> linked_files_below(int folder) {
  struct stat st {};
  if (::fstat(folder, &st) != 0) return std::unexpected(errno);
  std::vector<FileId> linked;
  if (const int failure = collect_linked(folder, st.st_dev, 0, linked); failure != 0) return std::unexpected(failure);
  return linked;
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
