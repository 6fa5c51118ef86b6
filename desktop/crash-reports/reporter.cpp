#include "desktop/crash-reports/reporter.h"

#include <cxxabi.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "desktop/crash-reports/evidence.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/process/executable.h"
#include "libs/platform/thread/thread.h"
#include "libs/platform/thread/thread.h"

namespace orvex_crash_reports {

namespace {

namespace fs = std::filesystem;
using boundary::PanicInfo;
using report::CrashSummary;

// ---- messages on standard error ----

void say(std::string_view text) noexcept {
  std::string line = "[crash-reports] ";
  line.append(text).append("\n");
  (void)orvex_fs::write_all(STDERR_FILENO, line);
}

// ---- facts of the running process ----

report::Timestamp now_utc() {
  return report::Timestamp{std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())};
}

// The name Linux gives a thread nobody named: the one it inherits, the process's own name as exec
// set it (the program's file name, cut to the 15 bytes a thread name holds).
std::string_view inherited_thread_name() {
  std::string_view name = program_invocation_short_name;
  return name.substr(0, 15);
}

// The calling thread's name: "main" for the main thread and "unnamed" for any other thread as long
// as it carries the name it inherited; otherwise the name it was given.
std::string current_thread_name() {
  // The name the program gave the thread, whole; the kernel's copy is cut to 15 bytes.
  if (std::optional<std::string> own = orvex_thread::own_name()) return orvex_json::lossy_utf8(*own);
  char name[64] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0 || name[0] == '\0') return "unnamed";
  if (std::string_view(name) == inherited_thread_name()) return ::gettid() == ::getpid() ? "main" : "unnamed";
  return orvex_json::lossy_utf8(name);
}

// The stack of the calling thread, one frame per line, innermost first; C++ names demangled.
std::string capture_backtrace() {
  std::array<void*, 64> frames{};
  const int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  if (n <= 0) return {};
  std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames.data(), n), &std::free);
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string line = symbols ? std::string(symbols.get()[i]) : fmt::format("{}", frames[i]);
    // "file(mangled+0x1f) [0x...]": the mangled name turned into the C++ one.
    const auto open = line.find('(');
    const auto end = open == std::string::npos ? open : line.find_first_of("+)", open);
    if (end != std::string::npos && line.compare(open + 1, 2, "_Z") == 0) {
      int status = 0;
      const std::string mangled = line.substr(open + 1, end - open - 1);
      std::unique_ptr<char, void (*)(void*)> plain(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                   &std::free);
      if (status == 0 && plain) line.replace(open + 1, end - open - 1, plain.get());
    }
    if (!out.empty()) out += '\n';
    out += orvex_json::lossy_utf8(line);
  }
  return out;
}

// ---- the installed reporter ----

std::atomic<const Reporter*> g_installed{nullptr};

// Whether this run has left its pending marker already (`mark_going_down`, `announce_abort`, the
// terminate handler): a fatal signal then keeps that marker, which says why better.
std::atomic<bool> g_announced{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// ---- fatal signals ----
//
// Everything the handler touches is made at install and never freed: the paths as C strings, the
// alternate stack. The handler itself only formats into a buffer on its stack and calls mkdir,
// open, write, fsync, close, rename, getpid, clock_gettime, sigaction and raise.

struct SignalPaths {
  std::string folder;
  std::string part;    // "pending-crash.json.part"
  std::string target;  // "pending-crash.json"
};
std::atomic<const SignalPaths*> g_signal_paths{nullptr};
std::atomic<bool> g_in_signal{false};

constexpr std::array kFatalSignals = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

const char* fatal_signal_message(int sig) noexcept {
  switch (sig) {
    case SIGSEGV: return "the fatal signal SIGSEGV (invalid memory access) ended the process";
    case SIGABRT: return "the fatal signal SIGABRT (the process aborted) ended the process";
    case SIGBUS: return "the fatal signal SIGBUS (bus error) ended the process";
    case SIGFPE: return "the fatal signal SIGFPE (arithmetic error) ended the process";
    case SIGILL: return "the fatal signal SIGILL (illegal instruction) ended the process";
    default: return "a fatal signal ended the process";
  }
}

// Text built into a fixed buffer, async-signal-safe.
class SignalText {
 public:
  void add(const char* s) noexcept {
    while (*s != '\0' && len_ < sizeof buf_) buf_[len_++] = *s++;
  }
  void add_number(unsigned long long n, int width = 1) noexcept {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n != 0 && count < 24);
    while (count < width && count < 24) digits[count++] = '0';
    while (count > 0 && len_ < sizeof buf_) buf_[len_++] = digits[--count];
  }
  const char* data() const noexcept { return buf_; }
  std::size_t size() const noexcept { return len_; }

 private:
  char buf_[512];
  std::size_t len_ = 0;
};

// The current UTC time as RFC 3339 with "+00:00", a fraction of 3, 6 or 9 digits when it has one.
void add_created_at(SignalText& out) noexcept {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const long long secs = ts.tv_sec < 0 ? 0 : ts.tv_sec;
  // Days since 1970-01-01 to a civil date (H. Hinnant's days-to-civil algorithm).
  long long z = secs / 86400 + 719468;
  const long long sod = secs % 86400;
  const long long era = z / 146097;
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const long long day = doy - (153 * mp + 2) / 5 + 1;
  const long long month = mp < 10 ? mp + 3 : mp - 9;
  const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.add_number(static_cast<unsigned long long>(year), 4);
  out.add("-");
  out.add_number(static_cast<unsigned long long>(month), 2);
  out.add("-");
  out.add_number(static_cast<unsigned long long>(day), 2);
  out.add("T");
  out.add_number(static_cast<unsigned long long>(sod / 3600), 2);
  out.add(":");
  out.add_number(static_cast<unsigned long long>(sod / 60 % 60), 2);
  out.add(":");
  out.add_number(static_cast<unsigned long long>(sod % 60), 2);
  unsigned long long nanos = static_cast<unsigned long long>(ts.tv_nsec);
  if (nanos != 0) {
    int digits = 9;
    while (digits > 3 && nanos % 1000 == 0) {
      nanos /= 1000;
      digits -= 3;
    }
    out.add(".");
    out.add_number(nanos, digits);
  }
  out.add("+00:00");
}

bool write_fully(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Leaves the pending marker of a fatal signal, in the form crash_repository writes it.
void leave_signal_marker(const SignalPaths& paths, int sig) noexcept {
  SignalText text;
  text.add("{\n  \"message\": \"");
  text.add(fatal_signal_message(sig));
  text.add("\",\n  \"created_at\": \"");
  add_created_at(text);
  text.add("\",\n  \"pid\": ");
  text.add_number(static_cast<unsigned long long>(::getpid()));
  text.add("\n}");

  (void)::mkdir(paths.folder.c_str(), 0700);
  const int fd = ::open(paths.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    ok = ::fchmod(fd, 0600) == 0 && write_fully(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
  }
  ok = ok && ::rename(paths.part.c_str(), paths.target.c_str()) == 0;
  if (!ok) {
    static constexpr char kFailed[] = "[crash-reports] could not note the fatal signal in the crash folder\n";
    (void)write_fully(STDERR_FILENO, kFailed, sizeof kFailed - 1);
  }
}

void on_fatal_signal(int sig) {
  const int saved_errno = errno;
  // One marker per process: a second signal (another thread, or a fault while writing) only dies.
  if (!g_in_signal.exchange(true) && !g_announced.load()) {
    if (const SignalPaths* paths = g_signal_paths.load()) leave_signal_marker(*paths, sig);
  }
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  // Delivered as soon as this handler returns (the signal is blocked while it runs); a fault of the
  // program's own would recur anyway when the faulting instruction runs again.
  ::raise(sig);
  errno = saved_errno;
}

void catch_fatal_signals(const fs::path& folder) {
  auto* paths = new SignalPaths{folder.native(), (folder / "pending-crash.json.part").native(),
                                (folder / "pending-crash.json").native()};  // never freed
  g_signal_paths.store(paths);
  // The handler runs on the thread's alternate stack, so that it also runs when the thread's own
  // stack overflowed: the installing thread gets one here, every other thread of the program from
  // orvex_thread::start.
  if (!orvex_thread::ensure_signal_stack()) say("could not give this thread an alternate signal stack");
  struct sigaction action {};
  action.sa_handler = &on_fatal_signal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_ONSTACK;
  for (const int sig : kFatalSignals) ::sigaction(sig, &action, nullptr);
}

// The per-user folder and the crash folder in it are the program's own: both are made private,
// also when something else made them open to other users, and what writers that died left in the
// crash folder is removed.
void open_own_folders(const fs::path& crash_folder) {
  const fs::path per_user = crash_folder.parent_path();
  if (auto made = orvex_fs::ensure_private_folder(per_user, orvex_fs::ExistingFolder::tighten); !made) {
    say(fmt::format("could not make {} private: {}", crash_repository::display(per_user), made.error().message()));
  }
  if (auto opened = crash_repository::open_folder(crash_folder, orvex_fs::ExistingFolder::tighten); !opened) {
    say(fmt::format("could not open the crash folder: {}", opened.error().to_string()));
  }
}

// ---- std::terminate ----

std::atomic<std::terminate_handler> g_previous_terminate{nullptr};
std::atomic<bool> g_terminating{false};

[[noreturn]] void on_terminate() noexcept {
  if (!g_terminating.exchange(true)) {
    if (const Reporter* reporter = installed()) {
      try {
        std::string message;
        if (const std::exception_ptr payload = std::current_exception()) {
          boundary::run_hook(PanicInfo{payload, std::nullopt});
          message = "an exception reached no crash boundary: ";
          message.append(boundary::panic_message(payload));
        } else {
          message = "std::terminate was called without an exception";
        }
        if (auto marked = reporter->mark_going_down(message); !marked) {
          say(fmt::format("could not note that the process is going down: {}", marked.error().to_string()));
        }
      } catch (...) {  // NOLINT(bugprone-empty-catch): the process is ending either way
      }
    }
  }
  if (const std::terminate_handler previous = g_previous_terminate.load()) previous();
  std::abort();
}

}  // namespace

// ---- building ----

Reporter::Reporter(std::string_view logs_folder_name, std::string app_name, std::string version)
    : crash_folder_(crash_repository::logs_dir(logs_folder_name) / "crashes"),
      app_name_(std::move(app_name)),
      version_(std::move(version)),
      started_(std::chrono::steady_clock::now()),
      macos_report_dirs_(diagnostic_reports_adapter::default_dirs()),
      probe_(&process_adapter::running_as) {
  if (const auto exe = orvex_process::own_executable()) {
    process_name_ = orvex_json::lossy_utf8(fs::path(*exe).filename().native());
  }
  if (process_name_.empty()) process_name_ = app_name_;
  const char* backtrace = std::getenv("ORVEX_BACKTRACE");
  backtraces_ = backtrace != nullptr && backtrace[0] != '\0' && std::string_view(backtrace) != "0";
}

Reporter Reporter::with_previous_log(PreviousLog log) && {
  previous_log_ = std::move(log);
  return std::move(*this);
}

Reporter Reporter::with_log_tail(LogTail supplier) && {
  log_tail_ = std::move(supplier);
  return std::move(*this);
}

// ---- installing ----

const Reporter* installed() noexcept { return g_installed.load(std::memory_order_acquire); }

std::optional<CrashSummary> Reporter::install(Reporter reporter) {
  auto made = std::make_unique<const Reporter>(std::move(reporter));
  const Reporter* none = nullptr;
  if (!g_installed.compare_exchange_strong(none, made.get(), std::memory_order_acq_rel)) return std::nullopt;
  const Reporter& self = *made.release();  // never freed

  std::shared_ptr<const boundary::PanicHook> previous = boundary::take_hook();
  boundary::set_hook([previous](const PanicInfo& info) {
    if (const Reporter* r = installed()) r->on_panic(info);
    if (previous != nullptr) (*previous)(info);
  });
  g_previous_terminate.store(std::set_terminate(&on_terminate));
  open_own_folders(self.crash_folder_);
  catch_fatal_signals(self.crash_folder_);

  // Unreadable markers count as no evidence.
  auto pending = crash_repository::take_pending(self.crash_folder_);
  auto sessions = crash_repository::sessions(self.crash_folder_);
  std::optional<CrashSummary> last = evidence::account_for_earlier_runs(
      self, pending ? std::move(*pending) : std::nullopt,
      sessions ? std::span<const crash_repository::SessionMarker>(*sessions)
               : std::span<const crash_repository::SessionMarker>());

  self.begin_session();
  return last;
}

// ---- recording ----

crash_repository::Result<fs::path> Reporter::record_panic(const PanicInfo& info) const {
  report::ErrorInfo error;
  error.message = boundary::panic_message(info.payload);
  if (info.location) {
    error.location = fmt::format("{}:{}:{}", info.location->file_name(), info.location->line(),
                                 info.location->column());
  }
  error.thread = current_thread_name();
  report::CrashReport report =
      report::CrashReport::create(app_info(), report::CrashKind::Panic, std::move(error), context());
  auto saved = crash_repository::save(crash_folder_, report);
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The boundary finds the report even when the rewrite below fails or takes long.
  boundary::note_written(report.summary(crash_repository::display(*saved)));
  if (backtraces_) {
    std::string frames = capture_backtrace();
    if (!frames.empty()) {
      report.error.backtrace = std::move(frames);
      (void)crash_repository::write_bytes_atomically(*saved, crash_repository::to_json(report));
    }
  }
  return saved;
}

void Reporter::on_panic(const PanicInfo& info) const noexcept {
  try {
    if (auto written = record_panic(info); !written) {
      say(fmt::format("could not write the crash report: {}", written.error().to_string()));
    }
  } catch (...) {
    say("panicked while writing a crash report");
  }
}

crash_repository::Result<CrashSummary> Reporter::record(report::CrashKind kind, report::ErrorInfo error,
                                                        report::CrashContext context) const {
  const report::CrashReport report =
      report::CrashReport::create(app_info(), kind, std::move(error), std::move(context));
  auto saved = crash_repository::save(crash_folder_, report);
  if (!saved) return std::unexpected(std::move(saved.error()));
  return report.summary(crash_repository::display(*saved));
}

report::CrashContext Reporter::context() const {
  report::CrashContext context;
  if (log_tail_) {
    context.recent_logs = log_tail_(kRecentLogLines);
    if (context.recent_logs.size() > kRecentLogLines) {
      context.recent_logs.erase(context.recent_logs.begin(),
                                context.recent_logs.end() - static_cast<std::ptrdiff_t>(kRecentLogLines));
    }
  }
  return context;
}

report::AppInfo Reporter::app_info() const {
  const auto up = std::chrono::steady_clock::now() - started_;
  return report::AppInfo{app_name_, version_, "release",
                         static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(up).count())};
}

// ---- this run ----

void Reporter::begin_session() const {
  const crash_repository::SessionMarker marker{static_cast<std::uint32_t>(::getpid()), now_utc(), version_};
  if (auto written = crash_repository::write_session(crash_folder_, marker); !written) {
    say(fmt::format("could not note that this run started: {}", written.error().to_string()));
  }
}

void Reporter::end_session() const {
  (void)crash_repository::remove_session(crash_folder_, static_cast<std::uint32_t>(::getpid()));
}

crash_repository::Result<void> Reporter::mark_going_down(std::string_view message) const {
  auto written = crash_repository::write_pending(crash_folder_, message);
  if (written && installed() == this) g_announced.store(true);
  return written;
}

bool announce_abort(std::string_view message) {
  const Reporter* reporter = installed();
  return reporter != nullptr && reporter->mark_going_down(message).has_value();
}

// ---- the stored reports ----

crash_repository::Result<std::vector<CrashSummary>> Reporter::list() const {
  return crash_repository::list(crash_folder_);
}

crash_repository::Result<report::CrashReport> Reporter::read(std::string_view id) const {
  auto found = crash_repository::find(crash_folder_, id);
  if (!found) return std::unexpected(std::move(found.error()));
  return std::move(found->report);
}

crash_repository::Result<std::vector<crash_repository::Attachment>> Reporter::attachments(std::string_view id) const {
  return crash_repository::attachments(crash_folder_, id);
}

crash_repository::Result<std::size_t> Reporter::clear() const { return crash_repository::clear(crash_folder_); }

diagnostic_reports_adapter::Outcome Reporter::find_macos_report(std::uint32_t pid, report::Timestamp since) const {
  return orvex_crash_reports::find_macos_report(macos_report_dirs_, process_name_, pid, since);
}

}  // namespace orvex_crash_reports
