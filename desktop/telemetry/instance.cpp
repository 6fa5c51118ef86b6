#include "desktop/telemetry/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "libs/platform/clock/clock.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/process/executable.h"

namespace orvex_telemetry::instance {

namespace {

constexpr std::string_view kTarget = "orvex_telemetry::instance";
constexpr int kObserveReads = 6;

using steady = std::chrono::steady_clock;

// Process-wide, each set at most once.
std::atomic<bool> g_pending{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the SIGUSR1 handler may only touch a lock-free flag");
std::atomic<const std::filesystem::path*> g_ack_path{nullptr};  // never freed: lives as long as the process
std::atomic<int> g_held{-1};  // closed only by `release`; otherwise the lock goes with the process

std::string error_text(int error) { return std::error_code(error, std::system_category()).message(); }

std::uint64_t wall_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// An unsigned decimal number, with an optional leading "+", nothing else; none on overflow.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// What the lock and the answer file hold at most: a pid, a time in milliseconds and a line feed
// fit many times over; a larger file holds no answer.
constexpr std::size_t kClaimFileBytes = 256;

// The file's whole text when it is readable UTF-8 within `kClaimFileBytes`.
std::optional<std::string> read_text(const std::filesystem::path& file) {
  auto text = orvex_fs::read_file(file, kClaimFileBytes);
  if (!text || !orvex_json::valid_utf8(*text)) return std::nullopt;
  return std::move(*text);
}

std::optional<std::uint32_t> read_pid(const std::filesystem::path& lock) {
  const auto text = read_text(lock);
  if (!text) return std::nullopt;
  return parse_unsigned<std::uint32_t>(orvex_text::trim(*text));
}

// Whether `pid` runs this program's executable as this process's effective user.
bool runs_this_program(pid_t pid) {
  if (pid <= 0) return false;
  const std::string proc = fmt::format("/proc/{}", pid);
  struct stat st {};
  if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  const auto theirs = orvex_process::executable_of(pid);
  if (!theirs) return false;
  const auto ours = orvex_process::own_executable();
  return ours && *ours == *theirs;
}

// Sends `signal` to `pid` only while it still runs this program as this user. The pidfd, opened
// before the check, keeps naming the process that was checked even if it ends and its pid is
// reused before the signal goes out. False when nothing was sent.
// (Called through syscall: the C library's own declarations of these lack C linkage for C++.)
bool signal_this_program(pid_t pid, int signal) {
  if (pid <= 0) return false;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    const bool sent =
        runs_this_program(pid) && ::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
    ::close(pidfd);
    return sent;
  }
  if (errno != ENOSYS && errno != EPERM) return false;  // gone (a kernel or filter without pidfds: check, then kill)
  return runs_this_program(pid) && ::kill(pid, signal) == 0;
}

bool try_lock(int fd) {
  while (true) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Tries the lock every `poll` until it is granted (true) or `wait` has passed (false).
bool poll_lock(int fd, milliseconds wait, milliseconds poll) {
  const auto deadline = steady::now() + wait;
  while (true) {
    if (try_lock(fd)) return true;
    if (steady::now() >= deadline) return false;
    std::this_thread::sleep_for(poll);
  }
}

std::uint64_t ms_since(steady::time_point start) {
  const auto ms = std::chrono::duration_cast<milliseconds>(steady::now() - start).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

void set_ack_path(std::filesystem::path path) {
  if (g_ack_path.load(std::memory_order_acquire) != nullptr) return;
  auto* made = new std::filesystem::path(std::move(path));
  const std::filesystem::path* expected = nullptr;
  if (!g_ack_path.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) delete made;
}

void install_early_handler() {
  struct sigaction action {};
  action.sa_handler = &quiet_handoff_signal::remember;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
}

// A lock file with more than one name is another file as well (a hard link to a person's file):
// the pid is never written into it. While its lock is held (so no other launch claims it
// meanwhile) its name is kept aside, which leaves the other name and what it holds as they are,
// and a new lock file of its own is made and locked in its place: `fd` then names that one. Why
// not, when that cannot be done.
std::optional<std::string> alone(int& fd, const std::filesystem::path& lock) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fmt::format("cannot look at {}: {}", lock.string(), error_text(errno));
  if (st.st_nlink <= 1) return std::nullopt;
  const std::string shown = lock.string();
  // Renamed, not kept aside as a damaged file is: that would narrow the other name's permissions.
  const std::filesystem::path aside =
      lock.native() + ".more-names-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now());
  if (const std::error_code moved = orvex_fs::rename_no_replace(lock, aside)) {
    return fmt::format("{} has more than one name and could not be kept aside: {}", shown, moved.message());
  }
  ORVEX_LOG_WARN(kTarget, "instance: {} had more than one name; it is kept aside as {}", shown, aside.string());
  const int fresh = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600);
  if (fresh < 0) return fmt::format("could not make a new {}: {}", shown, error_text(errno));
  if (::fstat(fresh, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !try_lock(fresh)) {
    ::close(fresh);
    return fmt::format("could not make a new {} of its own", shown);
  }
  ::close(fd);
  fd = fresh;
  return std::nullopt;
}

// Holds the locked file for the rest of the process's life, with our pid in it; why not, when the
// file has another name that could not be parted from it (see `alone`).
[[nodiscard]] std::optional<std::string> keep(int fd, const std::filesystem::path& lock) {
  if (auto refused = alone(fd, lock)) {
    ::close(fd);
    return refused;
  }
  const std::string text = fmt::format("{}\n", ::getpid());
  const bool written = ::ftruncate(fd, 0) == 0 &&
                       ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  if (!written) ORVEX_LOG_WARN(kTarget, "instance: holding the profile lock, but could not write the pid into it");
  int expected = -1;
  if (!g_held.compare_exchange_strong(expected, fd, std::memory_order_acq_rel)) ::close(fd);
  return std::nullopt;
}

// Keeps aside whatever stands at the lock's place and is not the lock file itself: anything but a
// regular file, and a link, whatever it leads to (the pid is written into the lock, never into a
// file a link names elsewhere). Where it was kept, or none when nothing had to go.
std::expected<std::optional<std::filesystem::path>, std::error_code> set_aside_unless_lock_file(
    const std::filesystem::path& lock) {
  struct stat own {};
  if (::lstat(lock.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return orvex_fs::set_aside_unless_regular(lock);
  auto aside = orvex_fs::keep_aside(lock, ".not-regular-" + orvex_clock::utc_file_stamp(std::chrono::system_clock::now()));
  if (!aside) return std::unexpected(aside.error());
  return std::optional<std::filesystem::path>(std::move(*aside));
}

ClaimOutcome unlocked(std::string reason) {
  ORVEX_LOG_ERROR(kTarget, "instance: starting without the profile lock: {}", reason);
  return Unlocked{std::move(reason)};
}

ClaimOutcome refused(std::string reason) {
  ORVEX_LOG_ERROR(kTarget, "instance: not starting: {}", reason);
  return Refused{std::move(reason)};
}

// Step 6: the holder did not let go or did not answer; stop it when it is a copy of this program.
ClaimOutcome take_over(int fd, const std::filesystem::path& lock, const Timing& timing) {
  const Holder holder = observe(lock, timing.poll);
  std::string reason;
  if (!holder.pid) {
    reason = "the lock is held but names no process";
  } else if (!holder.is_orvex || holder.is_self) {
    reason = fmt::format("pid {} did not let go and is not a orvex-desktop this launch may stop", *holder.pid);
  }
  if (!reason.empty()) {
    if (try_lock(fd)) {
      if (auto no = keep(fd, lock)) return refused(std::move(*no));
      return Claimed{};
    }
    ::close(fd);
    return unlocked(std::move(reason));
  }

  const std::uint32_t pid = *holder.pid;
  const auto target = static_cast<pid_t>(pid);  // is_orvex: it fits
  ORVEX_LOG_ERROR(kTarget,
                  "instance: pid {}, a orvex-desktop holding this profile, is not responding; terminating it and "
                  "starting in its place",
                  pid);
  signal_this_program(target, SIGTERM);
  signal_this_program(target, SIGCONT);  // a stopped process only acts on SIGTERM once continued
  bool granted = poll_lock(fd, timing.terminate, timing.poll);
  bool killed = false;
  if (!granted) {
    killed = signal_this_program(target, SIGKILL);
    signal_this_program(target, SIGCONT);
    granted = poll_lock(fd, timing.kill, timing.poll);
  }
  if (!granted) {
    ::close(fd);
    // When the pid no longer named a copy of this program, nothing was killed.
    return unlocked(killed ? fmt::format("pid {} still holds the lock after SIGKILL", pid)
                           : fmt::format("pid {} did not let go and is not a orvex-desktop this launch may stop", pid));
  }
  if (auto no = keep(fd, lock)) return refused(std::move(*no));
  ORVEX_LOG_WARN(kTarget, "instance: took over from pid {}", pid);
  return TookOver{pid};
}

}  // namespace

std::string describe(const Holder& holder) {
  const std::string pid = holder.pid ? fmt::format("{}", *holder.pid) : std::string("none");
  const std::string ago =
      holder.claimed_ago
          ? fmt::format("{} ms", std::chrono::duration_cast<milliseconds>(*holder.claimed_ago).count())
          : std::string("none");
  return fmt::format("Holder {{ pid: {}, is_parent: {}, is_orvex: {}, is_self: {}, claimed_ago: {} }}", pid,
                     holder.is_parent, holder.is_orvex, holder.is_self, ago);
}

std::filesystem::path lock_path(const std::filesystem::path& settings_path) {
  return std::filesystem::path(settings_path).replace_filename("instance.lock");
}

namespace quiet_handoff_signal {
void remember(int) noexcept { g_pending.store(true, std::memory_order_seq_cst); }
}  // namespace quiet_handoff_signal

bool release() {
  const int fd = g_held.exchange(-1, std::memory_order_acq_rel);
  if (fd < 0) return false;
  ::close(fd);  // closing the only descriptor lets the flock go
  return true;
}

bool take_pending() { return g_pending.exchange(false, std::memory_order_seq_cst); }

void acknowledge() {
  const std::filesystem::path* ack = g_ack_path.load(std::memory_order_acquire);
  if (ack == nullptr) return;
  const auto written = orvex_fs::write_file_atomic(*ack, fmt::format("{} {}\n", ::getpid(), wall_ms()));
  if (!written) {
    ORVEX_LOG_WARN(kTarget, "instance: could not answer at {}: {}", ack->string(), written.error().error.message());
  }
}

Holder observe(const std::filesystem::path& lock_path, milliseconds poll) {
  Holder holder;
  for (int read = 0; read < kObserveReads && !holder.pid; ++read) {
    holder.pid = read_pid(lock_path);
    if (!holder.pid) std::this_thread::sleep_for(poll);
  }

  struct stat st {};
  if (::stat(lock_path.c_str(), &st) == 0) {
    // A time the wall clock cannot hold (past 2262) lies in the future: no age, as for any other.
    if (const auto modified = orvex_clock::wall_time_of(orvex_clock::instant_of(st.st_mtim))) {
      const auto ago = std::chrono::system_clock::now() - *modified;
      if (ago >= std::chrono::system_clock::duration::zero()) {
        holder.claimed_ago = std::chrono::duration_cast<std::chrono::nanoseconds>(ago);
      }
    }
  }

  if (holder.pid) {
    const std::int64_t pid = *holder.pid;
    holder.is_parent = pid == ::getppid();
    holder.is_self = pid == ::getpid();
    holder.is_orvex = pid <= INT32_MAX && runs_this_program(static_cast<pid_t>(pid));
  }
  return holder;
}

Plan plan(const Holder& holder, const Timing& timing) {
  if (!holder.pid) return Refuse{"the lock is held but names no process"};
  if (holder.is_self) return Refuse{fmt::format("the lock is already held by this process ({})", *holder.pid)};
  if (holder.is_parent) return WaitForRelauncher{timing.relauncher};
  if (holder.is_orvex) {
    const bool recent = holder.claimed_ago && *holder.claimed_ago < kRecentClaim;
    return AskToComeForward{recent ? timing.answer_recent : timing.answer_stale};
  }
  return Refuse{fmt::format("pid {} holds the lock but is not orvex-desktop; not touching it", *holder.pid)};
}

bool answered(const std::filesystem::path& ack_path, std::uint32_t pid, std::uint64_t not_before_ms) {
  const auto text = read_text(ack_path);
  if (!text) return false;
  const auto words = orvex_text::words(*text);
  if (words.size() < 2) return false;
  const auto who = parse_unsigned<std::uint32_t>(words[0]);
  const auto when = parse_unsigned<std::uint64_t>(words[1]);
  return who && *who == pid && when && *when >= not_before_ms;
}

ClaimOutcome claim(const std::filesystem::path& lock_path, const Timing& timing) {
  install_early_handler();
  const auto ack = std::filesystem::path(lock_path).replace_filename("instance.ack");
  set_ack_path(ack);
  orvex_fs::sweep_leftovers(ack);  // an answer a killed run was writing
  const std::string shown = lock_path.string();

  int fd = -1;
  {
    if (auto made = orvex_fs::ensure_private_folder(lock_path.parent_path()); !made) {
      return unlocked(fmt::format("could not open {}: {}", shown, made.error().message()));
    }
    // The file names the running copy's pid: the owner's alone, as every file of the profile.
    // One an earlier run left open to others is narrowed (never widened).
    if (auto aside = set_aside_unless_lock_file(lock_path); !aside) {
      return refused(fmt::format("{} is no regular file and could not be kept aside: {}", shown,
                                 aside.error().message()));
    } else if (*aside) {
      ORVEX_LOG_WARN(kTarget, "instance: {} was no regular file; it is kept aside as {}", shown, (*aside)->string());
    }
    // Without blocking: whatever took the new file's place since is refused below, not waited on;
    // nor through a link, which would write the pid into whatever file it leads to.
    fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == ELOOP) return refused(fmt::format("{} is no regular file", shown));
    if (fd < 0) return unlocked(fmt::format("could not open {}: {}", shown, error_text(errno)));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return refused(fmt::format("{} is no regular file", shown));
    }
    // One with another name is another file too, whose mode stays as it is (see `alone`).
    if (st.st_uid == ::geteuid() && st.st_nlink == 1 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  }

  if (try_lock(fd)) {
    if (auto no = keep(fd, lock_path)) return refused(std::move(*no));
    return Claimed{};
  }

  const Holder holder = observe(lock_path, timing.poll);
  ORVEX_LOG_INFO(kTarget, "instance: {} is held: {}", shown, describe(holder));
  const auto start = steady::now();
  const Plan decided = plan(holder, timing);

  if (const auto* refuse = std::get_if<Refuse>(&decided)) {
    ::close(fd);
    return unlocked(refuse->reason);
  }

  if (const auto* wait = std::get_if<WaitForRelauncher>(&decided)) {
    if (poll_lock(fd, wait->wait, timing.poll)) {
      if (auto no = keep(fd, lock_path)) return refused(std::move(*no));
      const std::uint64_t waited = ms_since(start);
      ORVEX_LOG_INFO(kTarget, "instance: the Orvex that relaunched this one (pid {}) let go after {} ms", *holder.pid,
                     waited);
      return HandedOver{*holder.pid, waited};
    }
    ORVEX_LOG_ERROR(kTarget, "instance: the Orvex that relaunched this one ({}) still holds the profile after {} ms",
                    describe(holder), wait->wait.count());
    return take_over(fd, lock_path, timing);
  }

  const auto& ask = std::get<AskToComeForward>(decided);
  const std::uint32_t pid = *holder.pid;
  const std::uint64_t not_before = wall_ms();
  if (signal_this_program(static_cast<pid_t>(pid), SIGUSR1)) {
    const std::filesystem::path& ack = *g_ack_path.load(std::memory_order_acquire);
    const auto deadline = steady::now() + ask.wait;
    while (true) {
      if (answered(ack, pid, not_before)) {
        ORVEX_LOG_WARN(kTarget,
                       "instance: Orvex is already running on this profile (pid {}); it came forward, so this "
                       "launch exits",
                       pid);
        ::close(fd);
        return CameForward{pid};
      }
      const auto now = steady::now();
      if (now >= deadline) break;
      std::this_thread::sleep_for(std::min<steady::duration>(timing.poll, deadline - now));
    }
  }
  if (try_lock(fd)) {
    if (auto no = keep(fd, lock_path)) return refused(std::move(*no));
    return Claimed{};
  }
  ORVEX_LOG_ERROR(kTarget, "instance: the Orvex on this profile (pid {}) did not answer in {} ms", pid,
                  ask.wait.count());
  return take_over(fd, lock_path, timing);
}

}  // namespace orvex_telemetry::instance
