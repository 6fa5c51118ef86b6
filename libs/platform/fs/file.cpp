#include "libs/platform/fs/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <optional>
#include <string>
#include <functional>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/fd.h"
#include "libs/platform/hash/random.h"

namespace orvex_fs {

namespace {

std::error_code last_error() noexcept { return std::error_code(errno, std::system_category()); }

constexpr std::string_view kTempMark = ".tmp-";
constexpr std::size_t kTempRandom = 6;  // the random letters and digits at the end

// The target of a temporary's name ("a.json" for "a.json.tmp-Ab12Cd"), or empty when the name is
// not one `write_file_atomic` makes.
std::string_view temp_target(std::string_view name) {
  if (name.size() <= kTempMark.size() + kTempRandom) return {};
  const std::size_t mark = name.size() - kTempRandom - kTempMark.size();
  if (name.substr(mark, kTempMark.size()) != kTempMark) return {};
  for (const char c : name.substr(name.size() - kTempRandom)) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return {};
  }
  return name.substr(0, mark);
}

// When this process started, in seconds since the epoch (to the clock tick, 10 ms), or 0 when the
// system does not say. Read anew each time: a forked child is a process of its own.
double process_started() {
  std::ifstream stat_file("/proc/self/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The fields after the command name, which stands in parentheses and may hold anything; the
  // start time (in clock ticks since boot) is the 22nd field of the line.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
    if (i == 22) ticks = std::strtoull(field.c_str(), nullptr, 10);
  }
  const long hz = ::sysconf(_SC_CLK_TCK);
  struct timespec since_boot {}, now {};
  if (ticks == 0 || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0 ||
      ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
    return 0.0;
  }
  const double ago = static_cast<double>(since_boot.tv_sec) + static_cast<double>(since_boot.tv_nsec) / 1e9 -
                     static_cast<double>(ticks) / static_cast<double>(hz);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9 - ago;
}

// How much earlier than this process's start a temporary must have been changed to be taken for
// one a process before it left. File times come from the kernel's coarse clock, which lags the
// real one by up to a tick, and the start time is known to the tick: without the slack, a
// temporary that another process made just after this one started could look older than it, and
// be removed under that writer.
constexpr double kStartSlackSeconds = 2.0;

// Removes the temporaries in the open folder `dir` whose target `owned` accepts and that are stale.
std::size_t sweep_folder(int dir, const std::function<bool(std::string_view)>& owned) {
  DIR* stream = ::fdopendir(dir);
  if (stream == nullptr) {
    ::close(dir);
    return 0;
  }
  // Found only once a temporary turns up: most sweeps find none.
  std::optional<std::chrono::system_clock::time_point> before;
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name(entry->d_name);
    const std::string_view target = temp_target(name);
    if (target.empty() || !owned(target)) continue;
    if (!before) before = leftovers_changed_before();
    struct stat st {};
    if (::fstatat(::dirfd(stream), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // Compared as instants: a file time past 2262 is later, not wrapped to an old one.
    if (orvex_clock::instant_of(st.st_mtim) < orvex_clock::instant_of(*before)) stale.emplace_back(name);
  }
  std::size_t removed = 0;
  for (const std::string& name : stale) {
    if (::unlinkat(::dirfd(stream), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(stream);
  return removed;
}

std::size_t sweep(const std::filesystem::path& folder, const std::function<bool(std::string_view)>& owned) {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  return sweep_folder(dir, owned);
}

}  // namespace

std::size_t sweep_leftovers(const std::filesystem::path& file) {
  const std::string name = file.filename().native();
  if (name.empty()) return 0;
  return sweep(file.parent_path(), [&](std::string_view target) { return target == name; });
}

std::size_t sweep_leftovers_in(const std::filesystem::path& folder, bool (*owned)(std::string_view target)) {
  return sweep(folder, [owned](std::string_view target) { return owned(target); });
}

std::chrono::system_clock::time_point leftovers_changed_before() {
  using std::chrono::duration_cast;
  using Clock = std::chrono::system_clock;
  const auto started = Clock::time_point(duration_cast<Clock::duration>(
      std::chrono::duration<double>(process_started() - kStartSlackSeconds)));
  return std::max(started, Clock::now() - kLeftoverAge);
}

std::expected<void, std::error_code> ensure_private_folder(const std::filesystem::path& folder,
                                                            ExistingFolder existing) {
  if (folder.empty()) return {};
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    if (existing == ExistingFolder::tighten && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
      if (::chmod(folder.c_str(), st.st_mode & 07700) != 0) return std::unexpected(last_error());
    }
    return {};
  }
  if (errno != ENOENT) return std::unexpected(last_error());
  if (const std::filesystem::path parent = folder.parent_path(); !parent.empty() && parent != folder) {
    if (auto made = ensure_private_folder(parent, ExistingFolder::keep); !made) return made;
  }
  if (::mkdir(folder.c_str(), 0700) != 0) {
    if (errno != EEXIST) return std::unexpected(last_error());
    // Made by someone else meanwhile: it must still be a folder.
    if (::stat(folder.c_str(), &st) != 0) return std::unexpected(last_error());
    if (!S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
  }
  // The creation mask can only take bits away; a mask of 0 leaves 0700 as asked.
  return {};
}

namespace {

// The exclusive lock of an opened descriptor, waiting for it; the descriptor is closed on failure.
std::expected<int, std::error_code> locked(int fd) {
  if (fd < 0) return std::unexpected(last_error());
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    const std::error_code error = last_error();
    ::close(fd);
    return std::unexpected(error);
  }
  return fd;
}

}  // namespace

std::expected<FileLock, std::error_code> FileLock::acquire(const std::filesystem::path& file) {
  std::string path = file.native();
  path.append(".lock");
  auto fd = locked(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

std::expected<FileLock, std::error_code> FileLock::acquire_on(const std::filesystem::path& existing) {
  // Read-only and non-blocking to open, so a folder opens and a pipe never waits for a writer.
  auto fd = locked(::open(existing.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(fd.error());
  return FileLock(*fd);
}

std::expected<std::optional<FileLock>, std::error_code> FileLock::try_acquire(const std::filesystem::path& file) {
  std::string path = file.native();
  path.append(".lock");
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(last_error());
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool held = errno == EWOULDBLOCK;
    const std::error_code error = last_error();
    ::close(fd);
    if (held) return std::optional<FileLock>();
    return std::unexpected(error);
  }
  return std::optional<FileLock>(FileLock(fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor of the open file lets the lock go
}

int open_private_append(const std::filesystem::path& file) noexcept {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

int open_private_append_readable(const std::filesystem::path& file) noexcept {
  return ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

void create_private_if_missing(const std::filesystem::path& file) noexcept {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);  // -1 when it is there already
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

bool sync_folder(const std::filesystem::path& folder) noexcept {
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  const int saved = errno;
  ::close(dir);
  errno = saved;
  return synced;
}

namespace {

class FsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "orvex_fs"; }
  std::string message(int) const override { return "not a regular file"; }
};

}  // namespace

std::error_code not_a_regular_file() noexcept {
  static const FsCategory category;
  return std::error_code(1, category);
}

std::expected<std::string, std::error_code> read_to_end(int fd, std::size_t limit) {
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    text.reserve(std::min(limit, static_cast<std::size_t>(st.st_size)));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) return text;
    if (static_cast<std::size_t>(n) > limit - text.size()) return std::unexpected(std::make_error_code(std::errc::file_too_large));
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

// The regular file at `file` open for reading, with its size when opened; a folder is
// `is_a_directory` and anything else that is not a regular file `not_a_regular_file()`.
std::expected<std::pair<Fd, std::uint64_t>, std::error_code> open_regular(const std::filesystem::path& file) {
  // Without blocking: a FIFO opens at once whether or not anything writes to it, and is refused
  // below before anything is read from it.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(S_ISDIR(st.st_mode) ? std::make_error_code(std::errc::is_a_directory) : not_a_regular_file());
  }
  return std::pair<Fd, std::uint64_t>(std::move(fd), st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

// Fills `text` from `fd` at offset `from` on, cut to what was there when the file is shorter by now.
std::expected<void, std::error_code> read_at(int fd, std::uint64_t from, std::string& text) {
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, static_cast<off_t>(from + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;  // cut shorter since it was opened
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return {};
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file, std::size_t limit) {
  auto opened = open_regular(file);
  if (!opened) return std::unexpected(opened.error());
  if (opened->second > limit) return std::unexpected(std::make_error_code(std::errc::file_too_large));
  return read_to_end(opened->first.get(), limit);
}

std::expected<Tail, std::error_code> read_tail(const std::filesystem::path& file, std::size_t limit) {
  auto opened = open_regular(file);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->first.get();
  const std::uint64_t size = opened->second;
  const std::uint64_t from = size > limit ? size - limit : 0;
  Tail tail;
  tail.whole = from == 0;
  // What is appended while this reads stays for the next reader: no more than `limit` is kept.
  tail.text.resize(static_cast<std::size_t>(size - from));
  if (auto read = read_at(fd, from, tail.text); !read) return std::unexpected(read.error());
  return tail;
}

std::expected<Tail, std::error_code> read_tail_lines(const std::filesystem::path& file, std::size_t limit) {
  auto tail = read_tail(file, limit);
  if (tail && !tail->whole) {
    const std::size_t first_end = tail->text.find('\n');
    tail->text.erase(0, first_end == std::string::npos ? tail->text.size() : first_end + 1);
  }
  return tail;
}

std::expected<std::string, std::error_code> read_head(const std::filesystem::path& file, std::size_t limit) {
  auto opened = open_regular(file);
  if (!opened) return std::unexpected(opened.error());
  std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(opened->second, limit)), '\0');
  if (auto read = read_at(opened->first.get(), 0, head); !read) return std::unexpected(read.error());
  return head;
}

std::expected<std::optional<std::filesystem::path>, std::error_code> set_aside_unless_regular(
    const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::optional<std::filesystem::path>();
  struct stat entry {};
  if (::lstat(file.c_str(), &entry) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::filesystem::path>();
    return std::unexpected(last_error());
  }
  auto aside = keep_aside(file, ".not-regular-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
  if (!aside) return std::unexpected(aside.error());
  return std::optional<std::filesystem::path>(std::move(*aside));
}

std::expected<std::optional<std::string>, std::error_code> read_if_present(const std::filesystem::path& file,
                                                                           std::size_t limit) {
  auto text = read_file(file, limit);
  if (text) return std::optional<std::string>(std::move(*text));
  if (text.error() == std::errc::no_such_file_or_directory || text.error() == std::errc::not_a_directory) {
    return std::optional<std::string>();
  }
  return std::unexpected(text.error());
}

std::expected<Within, std::error_code> read_within(const std::filesystem::path& file, std::size_t limit) {
  auto text = read_if_present(file, limit);
  if (text) return Within{std::move(*text), std::nullopt};
  if (text.error() != std::errc::file_too_large) return std::unexpected(text.error());
  auto aside = keep_aside(file, ".too-large-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
  if (!aside) return std::unexpected(aside.error());
  return Within{std::nullopt, std::move(*aside)};
}

namespace {

// A name for a temporary beside `name`: "<name>.tmp-" and six random letters or digits, with
// `name` shortened when the whole would be longer than a file name may be.
std::string temporary_name(std::string_view name) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr std::size_t kNameMax = NAME_MAX;
  std::string temp(name.substr(0, kNameMax - kTempMark.size() - kTempRandom));
  temp.append(kTempMark);
  std::array<std::byte, kTempRandom> random{};
  orvex_hash::random_bytes(random);
  for (const std::byte byte : random) temp.push_back(kAlphabet[static_cast<unsigned char>(byte) % kAlphabet.size()]);
  return temp;
}

}  // namespace

namespace {

// Whether a replacement forces the bytes and the folder to the disk before it answers.
enum class Force : bool { no, yes };

// `folder_error`, when given, is set to the folder's open or fsync error (cleared when it was
// forced); without it that step is best effort.
std::expected<void, ReplaceError> replace_at(int folder, const std::string& name, std::string_view bytes,
                                             std::optional<mode_t> mode, const std::function<bool()>* still_wanted,
                                             std::error_code* folder_error = nullptr, Force force = Force::yes) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    return std::unexpected(ReplaceError{ReplaceStep::create, std::make_error_code(std::errc::invalid_argument)});
  }
  // What the file is to become: the given mode, or what the file it replaces has.
  struct stat old {};
  const bool replaces_file = !mode && ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(old.st_mode);
  const mode_t wanted = mode ? (*mode & 07777) : replaces_file ? (old.st_mode & 0777) : 0666;
  // A plain new file is created as it will stay (the creation mask narrows it); otherwise the
  // temporary stays private until it holds all of the bytes.
  const bool plain_new = !mode && !replaces_file;

  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = temporary_name(name);
    fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, plain_new ? 0666 : 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return std::unexpected(ReplaceError{ReplaceStep::create, last_error()});

  auto fail = [&](ReplaceStep step, bool open) -> std::expected<void, ReplaceError> {
    const std::error_code error = last_error();
    if (open) ::close(fd);
    ::unlinkat(folder, temp.c_str(), 0);
    return std::unexpected(ReplaceError{step, error, std::filesystem::path(temp)});
  };

  if (!write_all(fd, bytes)) {
    if (errno == 0) errno = EIO;
    return fail(ReplaceStep::write, true);
  }
  if (replaces_file && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    (void)::fchown(fd, old.st_uid, old.st_gid);  // only a privileged writer may; best effort
  }
  if (!plain_new && wanted != 0600 && ::fchmod(fd, wanted) != 0) return fail(ReplaceStep::create, true);
  if (force == Force::yes && ::fsync(fd) != 0) return fail(ReplaceStep::sync, true);
  // A delayed write error (on network file systems) shows at close.
  if (::close(fd) != 0) return fail(ReplaceStep::write, false);
  if (still_wanted != nullptr && !(*still_wanted)()) {
    errno = ECANCELED;
    return fail(ReplaceStep::rename, false);
  }
  if (::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) return fail(ReplaceStep::rename, false);
  if (force == Force::no) return {};

  if (folder_error != nullptr) folder_error->clear();
  const int dir = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    if (folder_error != nullptr) *folder_error = last_error();
    return {};
  }
  if (::fsync(dir) != 0 && folder_error != nullptr) *folder_error = last_error();
  ::close(dir);
  return {};
}

// `replace_at` for a path: the folder opened, the temporary's path in the error made whole.
std::expected<void, ReplaceError> replace_path(const std::filesystem::path& file, std::string_view bytes,
                                               std::optional<mode_t> mode, const std::function<bool()>* still_wanted,
                                               std::error_code* folder_error = nullptr, Force force = Force::yes) {
  const std::filesystem::path folder = file.parent_path();
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return std::unexpected(ReplaceError{ReplaceStep::create, last_error()});
  auto written = replace_at(dir, file.filename().native(), bytes, mode, still_wanted, folder_error, force);
  ::close(dir);
  if (!written && !written.error().temporary.empty()) written.error().temporary = folder / written.error().temporary;
  return written;
}

}  // namespace

std::expected<void, ReplaceError> write_file_atomic_at(int folder, const std::string& name, std::string_view bytes,
                                                       std::optional<mode_t> mode) {
  return replace_at(folder, name, bytes, mode, nullptr);
}

std::expected<void, ReplaceError> write_file_atomic(const std::filesystem::path& file, std::string_view bytes,
                                                    mode_t mode) {
  return replace_path(file, bytes, mode, nullptr);
}

std::expected<void, ReplaceError> write_file_atomic_unforced(const std::filesystem::path& file, std::string_view bytes,
                                                             mode_t mode) {
  return replace_path(file, bytes, mode, nullptr, nullptr, Force::no);
}

std::expected<void, ReplaceError> write_file_atomic_synced(const std::filesystem::path& file, std::string_view bytes,
                                                           mode_t mode, std::error_code& folder_error) {
  return replace_path(file, bytes, mode, nullptr, &folder_error);
}

std::expected<void, ReplaceError> write_file_atomic_unless_changed(const std::filesystem::path& file,
                                                                   std::string_view bytes, std::optional<mode_t> mode,
                                                                   const std::function<bool()>& still_wanted) {
  return replace_path(file, bytes, mode, &still_wanted);
}

namespace {

// Removes the entry `name` of the open folder `parent` as `remove_tree` says.
std::error_code remove_entry_at(int parent, const char* name) {
  for (unsigned round = 0; round < kRemoveRounds; ++round) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? std::error_code() : last_error();
    }
    if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(parent, name, 0) == 0 || errno == ENOENT) return {};
      const std::error_code refused = last_error();
      // A folder that took its place meanwhile is emptied in the next round; a file that is still
      // there was refused for what it is (an immutable or append-only file: EPERM), and that is
      // what the caller is told.
      struct stat now {};
      if ((errno == EISDIR || errno == EPERM) && ::fstatat(parent, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(now.st_mode)) {
        continue;
      }
      return refused;
    }
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return {};
      if (errno == ENOTDIR || errno == ELOOP) continue;  // no longer a folder
      return last_error();
    }
    DIR* listing = ::fdopendir(fd);
    if (listing == nullptr) {
      const std::error_code error = last_error();
      ::close(fd);
      return error;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view entry_name = entry->d_name;
      if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
    }
    std::error_code failed;
    for (const std::string& entry : names) {
      failed = remove_entry_at(::dirfd(listing), entry.c_str());
      if (failed) break;
    }
    ::closedir(listing);
    if (failed) return failed;
    if (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) return {};
    if (errno != ENOTEMPTY && errno != EEXIST) return last_error();
    // Something wrote into the folder while it was emptied: empty it again.
  }
  return std::make_error_code(std::errc::directory_not_empty);
}

}  // namespace

std::error_code remove_tree(const std::filesystem::path& path) {
  std::error_code made;
  std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, made);
  if (made) return made;
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  const std::filesystem::path parent = absolute.parent_path();
  const std::string name = absolute.filename().native();
  if (name.empty() || name == "." || name == "..") return std::make_error_code(std::errc::invalid_argument);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? std::error_code() : last_error();
  const std::error_code error = remove_entry_at(fd, name.c_str());
  ::close(fd);
  return error;
}

std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system without the no-replace rename: look first, then rename.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return std::make_error_code(std::errc::file_exists);
  if (errno != ENOENT) return last_error();
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return last_error();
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
    const std::error_code moved = rename_no_replace(file, target);
    if (!moved) {
      struct stat st {};
      if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) (void)::chmod(target.c_str(), 0600);
      return std::filesystem::path(std::move(target));
    }
    if (moved != std::errc::file_exists) return std::unexpected(moved);
  }
  return std::unexpected(std::make_error_code(std::errc::file_exists));
}

std::expected<Updated, UpdateError> update_locked(
    const std::filesystem::path& file, ExistingFolder existing,
    const std::function<Rewrite(const std::optional<std::string>& content)>& rewrite, std::size_t limit) {
  if (auto made = ensure_private_folder(file.parent_path(), existing); !made) {
    return std::unexpected(UpdateError{UpdateStep::folder, made.error()});
  }
  auto lock = FileLock::acquire(file);
  if (!lock) return std::unexpected(UpdateError{UpdateStep::lock, lock.error()});
  auto content = read_if_present(file, limit);
  if (!content) return std::unexpected(UpdateError{UpdateStep::read, content.error()});
  const Rewrite next = rewrite(*content);
  Updated done;
  if (!next.bytes) return done;
  if (next.keep_aside_as && *content) {
    auto aside = keep_aside(file, *next.keep_aside_as);
    if (!aside) return std::unexpected(UpdateError{UpdateStep::keep, aside.error()});
    done.kept = std::move(*aside);
  }
  if (auto written = write_file_atomic(file, *next.bytes, 0600); !written) {
    return std::unexpected(UpdateError{UpdateStep::replace, written.error().error, written.error(), done.kept});
  }
  done.replaced = true;
  return done;
}

std::optional<FileStamp> settled_stamp(const std::filesystem::path& file) noexcept {
  return settled_stamp_at(AT_FDCWD, file.c_str());
}

std::optional<FileStamp> settled_stamp_at(int dir, const char* relative) noexcept {
  // File times come from a coarse clock (one scheduler tick, at most 10 ms at 100 Hz); a file
  // changed less than two such ticks ago may still change without its times moving.
  constexpr std::int64_t kSettledNs = 20'000'000;
  struct stat st {};
  if (::fstatat(dir, relative, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto ns = [](const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t latest = std::max(ns(st.st_mtim), ns(st.st_ctim));
  if (ns(now) - latest < kSettledNs) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
}

}  // namespace orvex_fs
