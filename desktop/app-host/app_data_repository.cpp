#include "desktop/app-host/app_data_repository.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <limits>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "libs/platform/fs/fd.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/os_error.h"
#include "libs/platform/hash/random.h"
#include "libs/platform/hash/sha256.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace orvex_app_host::app_data_repository {

namespace {

namespace fs = std::filesystem;
using orvex_fs::Fd;
using orvex_fs::os_error_text;

constexpr std::string_view kAppData = "app-data";
constexpr std::string_view kSuffix = ".json";
constexpr std::string_view kPendingPrefix = ".checkpoint-";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::string not_regular_directory(const fs::path& path) { return path.string() + " is not a regular directory"; }

// The folder that holds `path`, "." when it names none.
fs::path parent_or_current(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// The three safe folders, open for reading (listing and syncing) and reached without following a
// link: "app-data" from the base folder, the owner folder from it, the key folder from that.
struct Folders {
  Fd app_data;
  Fd owner;
  Fd key;
};

// What opening one of them found.
enum class Found : std::uint8_t { folder, missing };

// Opens the entry `name` of `parent` as a real folder; with `create` it is made first when
// missing (0777 narrowed by the umask). `path` names it in messages; `key_dir` in creation ones.
std::expected<Found, std::string> open_one(int parent, const fs::path& path, bool create, const fs::path& key_dir,
                                           Fd& out) {
  const std::string name = path.filename().string();
  if (create && ::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
    return std::unexpected("create " + key_dir.string() + ": " + os_error_text(errno));
  }
  const int fd = ::openat(parent, name.c_str(), kFolderFlags);
  if (fd >= 0) {
    out = Fd(fd);
    return Found::folder;
  }
  const int error = errno;
  if (error == ENOENT) return Found::missing;
  if (error == ELOOP || error == ENOTDIR) return std::unexpected(not_regular_directory(path));
  return std::unexpected("inspect " + path.string() + ": " + os_error_text(error));
}

// The safe folders of `owner` and its key folder `key_dir`; none when one of them is missing. With
// `create`, the base folder and every missing folder down to the key folder are made first.
std::expected<std::optional<Folders>, std::string> open_folders(const fs::path& owner, const fs::path& key_dir,
                                                                bool create) {
  const fs::path app_data = parent_or_current(owner);
  const fs::path base = parent_or_current(app_data);
  if (create) {
    std::error_code error;
    fs::create_directories(base, error);
    if (error) return std::unexpected("create " + key_dir.string() + ": " + os_error_text(error));
  }
  // The base folder is the person's (or the settings override's) to place: it is not examined.
  Fd base_fd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base_fd) {
    const int error = errno;
    if (error == ENOENT) return std::nullopt;
    return std::unexpected("inspect " + app_data.string() + ": " + os_error_text(error));
  }
  Folders folders;
  const std::array<std::pair<const fs::path*, Fd*>, 3> steps{{
      {&app_data, &folders.app_data},
      {&owner, &folders.owner},
      {&key_dir, &folders.key},
  }};
  int parent = base_fd.get();
  for (const auto& [path, fd] : steps) {
    std::expected<Found, std::string> found = open_one(parent, *path, create, key_dir, *fd);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == Found::missing) return std::nullopt;
    parent = fd->get();
  }
  return std::optional<Folders>(std::move(folders));
}

// The revision a file name stands for: none for a name that is no revision file at all (shorter
// than 5 bytes, or not ending in ".json"), 0 for one that ends in ".json" without a canonical
// revision before it.
std::optional<std::uint64_t> revision_of(std::string_view name) {
  if (name.size() < 5 || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view digits = name.substr(0, name.size() - kSuffix.size());
  if (!orvex_json::valid_utf8(name) || digits.empty() || digits.front() == '0') return 0;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

std::string revision_name(std::uint64_t revision) { return std::to_string(revision) + std::string(kSuffix); }

// The highest revision in the open key folder `key` (0 when there is none).
std::expected<std::uint64_t, std::string> highest_revision(int key, const fs::path& key_dir) {
  const int listing = ::openat(key, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir == nullptr) {
    const int error = errno;
    if (listing >= 0) ::close(listing);
    return std::unexpected("read " + key_dir.string() + ": " + os_error_text(error));
  }
  // Each revision with what the listing says it is: most file systems tell, so that only an
  // entry of unknown type costs a stat.
  std::vector<std::pair<std::uint64_t, unsigned char>> revisions;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return std::unexpected("read checkpoint entry: " + os_error_text(error));
      break;
    }
    const std::optional<std::uint64_t> revision = revision_of(entry->d_name);
    if (!revision) continue;
    if (*revision == 0) {
      ::closedir(dir);
      return std::unexpected(std::string("invalid checkpoint revision filename"));
    }
    revisions.emplace_back(*revision, entry->d_type);
  }
  std::uint64_t highest = 0;
  for (const auto& [revision, type] : revisions) {
    const std::string name = revision_name(revision);
    bool regular = type == DT_REG;
    if (type == DT_UNKNOWN) {
      struct stat info{};
      if (::fstatat(key, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected("inspect " + (key_dir / name).string() + ": " + os_error_text(errno));
      }
      regular = S_ISREG(info.st_mode);
    }
    if (!regular) return std::unexpected((key_dir / name).string() + " is not a regular record");
    highest = std::max(highest, revision);
  }
  return highest;
}

// The text of revision file `name` of the open key folder, read no further than one byte past
// the largest record.
std::expected<std::string, std::string> read_record_text(int key, const fs::path& path) {
  const std::string name = path.filename().string();
  Fd fd(::openat(key, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected("read " + path.string() + ": " + os_error_text(errno));
  // The buffer starts at the file's size (and one byte more, to see it end) and grows only for a
  // file that grows meanwhile, never past one byte over the bound.
  constexpr std::size_t kLimit = kMaxRecordBytes + 1;
  struct stat info{};
  std::size_t size_hint = 0;
  if (::fstat(fd.get(), &info) == 0 && info.st_size > 0) size_hint = static_cast<std::size_t>(info.st_size);
  std::string text;
  text.resize(std::min(size_hint, kMaxRecordBytes) + 1);
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      if (text.size() == kLimit) break;
      text.resize(std::min(text.size() * 2, kLimit));
    }
    const ssize_t got = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected("read " + path.string() + ": " + os_error_text(errno));
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  if (filled > kMaxRecordBytes) return std::unexpected(std::string("checkpoint record exceeds 8 MiB"));
  if (!orvex_json::valid_utf8(text)) {
    return std::unexpected("read " + path.string() + ": stream did not contain valid UTF-8");
  }
  return text;
}

// The latest revision of the open key folder; its record too, unless only the revision is wanted
// (the record is then checked, not built).
std::expected<Latest, std::string> read_in(int key, const fs::path& key_dir, bool with_record = true) {
  std::expected<std::uint64_t, std::string> highest = highest_revision(key, key_dir);
  if (!highest) return std::unexpected(std::move(highest.error()));
  if (*highest == 0) return Latest{};
  const fs::path path = key_dir / revision_name(*highest);
  std::expected<std::string, std::string> text = read_record_text(key, path);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!with_record) {
    if (auto checked = orvex_json::check(*text); !checked) {
      return std::unexpected(path.string() + " is not JSON: " + checked.error().to_string());
    }
    return Latest{*highest, std::nullopt};
  }
  std::expected<orvex_json::Value, orvex_json::Error> record = orvex_json::read(*text);
  if (!record) return std::unexpected(path.string() + " is not JSON: " + record.error().to_string());
  return Latest{*highest, std::move(*record)};
}

// ".checkpoint-" and six random letters and digits.
std::string pending_name() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::byte, 6> bytes{};
  orvex_hash::random_bytes(bytes);
  std::string name(kPendingPrefix);
  for (const std::byte b : bytes) name += kAlphabet[static_cast<unsigned>(b) % kAlphabet.size()];
  return name;
}

// Creates a new pending file in the open key folder: its descriptor and name, or the errno.
std::expected<std::pair<Fd, std::string>, int> create_pending(int key) {
  for (;;) {
    std::string name = pending_name();
    const int fd = ::openat(key, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::pair<Fd, std::string>(Fd(fd), std::move(name));
    if (errno != EEXIST) return std::unexpected(errno);
  }
}

// 0, or the errno of removing the entry `name` of the open folder `folder`.
int remove_entry(int folder, const std::string& name) { return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno; }

// Forces the open folder `fd` (named `path`) to the disk.
std::expected<void, std::string> sync_folder(int fd, const fs::path& path) {
  if (::fsync(fd) != 0) return std::unexpected("sync " + path.string() + ": " + os_error_text(errno));
  return {};
}

// Opens the folder at `path` (links followed: the base folder is not examined) and forces it to
// the disk.
std::expected<void, std::string> sync_directory(const fs::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected("sync " + path.string() + ": " + os_error_text(errno));
  return sync_folder(fd.get(), path);
}

std::expected<void, std::string> confirm_open(const Folders& folders, const fs::path& owner, const fs::path& key_dir) {
  const fs::path app_data = parent_or_current(owner);
  if (auto synced = sync_folder(folders.key.get(), key_dir); !synced) return synced;
  if (auto synced = sync_folder(folders.owner.get(), owner); !synced) return synced;
  if (auto synced = sync_folder(folders.app_data.get(), app_data); !synced) return synced;
  return sync_directory(parent_or_current(app_data));
}

}  // namespace

fs::path owner_dir(const fs::path& settings_file, std::string_view package_id,
                   std::optional<std::string_view> workspace_id) {
  const std::string_view workspace = workspace_id.value_or(std::string_view());
  std::string description = std::to_string(package_id.size());
  description += ':';
  description += package_id;
  description += ':';
  description += std::to_string(workspace.size());
  description += ':';
  description += workspace;
  const std::string digest = orvex_hash::sha256_hex(description).substr(0, 32);
  return parent_or_current(settings_file) / kAppData / digest;
}

std::expected<bool, std::string> safe_directories(const fs::path& owner, const fs::path& key_dir) {
  std::expected<std::optional<Folders>, std::string> folders = open_folders(owner, key_dir, false);
  if (!folders) return std::unexpected(std::move(folders.error()));
  return folders->has_value();
}

std::expected<Latest, std::string> read_latest(const fs::path& owner, std::string_view key) {
  const fs::path key_dir = owner / key;
  std::expected<std::optional<Folders>, std::string> folders = open_folders(owner, key_dir, false);
  if (!folders) return std::unexpected(std::move(folders.error()));
  if (!*folders) return Latest{};
  return read_in((*folders)->key.get(), key_dir);
}

AppendOutcome append(const fs::path& owner, std::string_view key, std::uint64_t expected,
                     const orvex_json::Value& record) {
  const fs::path key_dir = owner / key;
  std::expected<Latest, std::string> latest = [&]() -> std::expected<Latest, std::string> {
    std::expected<std::optional<Folders>, std::string> folders = open_folders(owner, key_dir, false);
    if (!folders) return std::unexpected(std::move(folders.error()));
    if (!*folders) return Latest{};
    return read_in((*folders)->key.get(), key_dir, false);
  }();
  if (!latest) return Failed{std::move(latest.error())};
  if (expected != latest->revision) return Conflict{latest->revision};
  if (expected == std::numeric_limits<std::uint64_t>::max()) return Failed{"checkpoint revision exhausted"};
  const std::uint64_t next = expected + 1;

  std::string text;
  if (!orvex_json::write_value_within(text, record, kMaxRecordBytes)) return Failed{"checkpoint record exceeds 8 MiB"};
  // Nothing is published that a read could not take back.
  if (std::expected<void, orvex_json::Error> back = orvex_json::check(text); !back) {
    return Failed{"checkpoint cannot be read: " + back.error().to_string()};
  }

  std::expected<std::optional<Folders>, std::string> opened = open_folders(owner, key_dir, true);
  if (!opened) return Failed{std::move(opened.error())};
  // Made a moment ago and gone already: removed under the writer's feet.
  if (!*opened) return Failed{"create " + key_dir.string() + ": " + os_error_text(ENOENT)};
  const Folders& folders = **opened;
  const int key_fd = folders.key.get();

  std::expected<std::pair<Fd, std::string>, int> pending = create_pending(key_fd);
  if (!pending) return Failed{"create pending checkpoint: " + os_error_text(pending.error())};
  auto& [file, pending_file] = *pending;

  int written = 0;
  if (!orvex_fs::write_all(file.get(), text) || ::fsync(file.get()) != 0) written = errno;
  if (const int closed = file.close(); written == 0 && closed != 0) written = closed;
  if (written != 0) {
    std::string message = "checkpoint was not published: " + os_error_text(written);
    if (const int removed = remove_entry(key_fd, pending_file); removed != 0) {
      message += "; temporary cleanup also failed: " + os_error_text(removed);
    }
    return Failed{std::move(message)};
  }

  // The link never replaces a name: of two writers of `next`, one gets EEXIST here.
  const std::string published = revision_name(next);
  const int linked = ::linkat(key_fd, pending_file.c_str(), key_fd, published.c_str(), 0) == 0 ? 0 : errno;
  const int removed = remove_entry(key_fd, pending_file);
  if (linked != 0 && removed != 0) {
    return Failed{"checkpoint was not published: " + os_error_text(linked) +
                  "; temporary cleanup failed: " + os_error_text(removed)};
  }
  if (linked == EEXIST) {
    std::expected<Latest, std::string> now = read_in(key_fd, key_dir, false);
    if (!now) return Failed{std::move(now.error())};
    return Conflict{now->revision};
  }
  if (linked != 0) return Failed{"checkpoint was not published: " + os_error_text(linked)};
  if (removed != 0) return Uncertain{"published checkpoint; temporary cleanup failed: " + os_error_text(removed)};

  if (std::expected<void, std::string> confirmed = confirm(owner, key); !confirmed) {
    return Uncertain{std::move(confirmed.error())};
  }
  return Appended{next};
}

std::expected<void, std::string> confirm(const fs::path& owner, std::string_view key) {
  const fs::path key_dir = owner / key;
  std::expected<std::optional<Folders>, std::string> folders = open_folders(owner, key_dir, false);
  if (!folders) return std::unexpected(std::move(folders.error()));
  if (!*folders) return std::unexpected(std::string("checkpoint directory disappeared"));
  return confirm_open(**folders, owner, key_dir);
}

}  // namespace orvex_app_host::app_data_repository
