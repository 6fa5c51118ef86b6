#include "desktop/telemetry/logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "desktop/telemetry/log_capture.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/ascii.h"
#include "libs/platform/text/white_space.h"

namespace orvex_telemetry::logging {

namespace {

constexpr std::string_view kWords[] = {"off", "error", "warn", "info", "debug", "trace"};
constexpr std::string_view kNames[] = {"OFF", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};

std::string_view word_of(Level level) { return kWords[static_cast<std::size_t>(level)]; }

// Assigns `s` to `out` as valid UTF-8, each invalid stretch replaced by U+FFFD.
void assign_valid(std::string& out, std::string_view s) {
  if (orvex_json::valid_utf8(s)) {
    out.assign(s);
  } else {
    out = orvex_json::lossy_utf8(s);
  }
}

// Cuts a line longer than 4096 bytes to exactly that budget: its head, ended on a character
// boundary, then " … +N bytes clipped at 4 KiB".
void clip(std::string& line) {
  if (line.size() <= Log::kLineBytes) return;
  char note[64];
  const char* note_end =
      fmt::format_to(note, " \xE2\x80\xA6 +{} bytes clipped at 4 KiB", line.size() - Log::kLineBytes);
  const auto note_len = static_cast<std::size_t>(note_end - note);
  std::size_t keep = Log::kLineBytes - note_len;
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  line.resize(keep);
  line.append(note, note_len);
}

std::uint64_t millis_since_epoch(orvex_clock::WallTime t) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Appends a line in the file's form, without the line feed.
void render(std::string& out, const Line& line) {
  const std::uint64_t secs = line.at / 1000 % 86400;
  fmt::format_to(std::back_inserter(out), "{:02}:{:02}:{:02}.{:03} {:>5} {} {}", secs / 3600, secs / 60 % 60,
                 secs % 60, line.at % 1000, line.level, line.from, line.text);
}

// The cached level, 0 until first asked.
std::atomic<std::uint8_t> cached_level{0};

bool all_flag() {
  static const bool all = all_on(std::getenv("VAVOVEZ_ER_LOG_ALL"));
  return all;
}

void close_fd(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Kept and Log.

Kept::~Kept() { close_fd(file); }

void Kept::sync() {
  if (file >= 0) ::fsync(file);
}

// The log's lock, held by this thread; remembers the holder so that the same thread never waits
// for it again.
class Log::Held {
 public:
  // Takes a lock already acquired.
  explicit Held(const Log& log) : log_(&log) { log_->owner_.store(std::this_thread::get_id(), std::memory_order_relaxed); }
  Held(Held&& other) noexcept : log_(std::exchange(other.log_, nullptr)) {}
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (log_ == nullptr) return;
    log_->owner_.store(std::thread::id{}, std::memory_order_relaxed);
    log_->mu_.unlock();
  }

 private:
  const Log* log_;
};

Log::Log(const orvex_clock::Clock& clock, std::optional<std::filesystem::path> file)
    : clock_(clock), file_(std::move(file)) {}

std::optional<Log::Held> Log::hold() const {
  // Only this thread ever stores its own id, so seeing it means this thread holds the lock.
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return std::nullopt;
  mu_.lock();
  return std::optional<Held>(std::in_place, *this);
}

void Log::say(std::string_view level, std::string_view target, std::string_view text) {
  if (const auto named = parse_level(level); named && *named > logging::level()) return;
  const auto held = hold();
  if (!held) return;
  keep(level, target, text);
}

bool Log::emergency(std::string_view level, std::string_view target, std::string_view text) {
  if (owner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) return false;
  const auto started = std::chrono::steady_clock::now();
  while (!mu_.try_lock()) {
    if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(50)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const Held held(*this);
  try {
    keep(level, target, text);
  } catch (...) {
    return false;
  }
  kept_.sync();
  return true;
}

std::vector<Line> Log::since(std::uint64_t after, std::size_t limit) const {
  const auto held = hold();
  if (!held) return {};
  const auto& lines = kept_.lines;
  auto first = std::partition_point(lines.begin(), lines.end(), [&](const Line& l) { return l.seq <= after; });
  if (static_cast<std::size_t>(lines.end() - first) > limit) first = lines.end() - static_cast<std::ptrdiff_t>(limit);
  return std::vector<Line>(first, lines.end());
}

std::vector<std::string> Log::tail(std::size_t n) const {
  const auto held = hold();
  if (!held) return {};
  const auto& lines = kept_.lines;
  const std::size_t count = std::min(n, lines.size());
  std::vector<std::string> out;
  out.reserve(count);
  for (auto it = lines.end() - static_cast<std::ptrdiff_t>(count); it != lines.end(); ++it) {
    std::string& rendered = out.emplace_back();
    rendered.reserve(16 + std::max<std::size_t>(it->level.size(), 5) + it->from.size() + it->text.size());
    render(rendered, *it);
  }
  return out;
}

void Log::clear() {
  const auto held = hold();
  if (held) kept_.lines.clear();
}

void Log::flush() {
  const auto held = hold();
  if (held) kept_.sync();
}

void Log::keep(std::string_view level, std::string_view target, std::string_view text) {
  while (true) {
    const std::size_t feed = text.find('\n');
    std::string_view piece = text.substr(0, feed);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (!piece.empty()) keep_line(level, target, piece);
    if (feed == std::string_view::npos) return;
    text.remove_prefix(feed + 1);
  }
}

void Log::keep_line(std::string_view level, std::string_view target, std::string_view text) {
  // A full ring lends its oldest line's buffers to the new one.
  Line line;
  if (kept_.lines.size() >= kRingLines) {
    line = std::move(kept_.lines.front());
    kept_.lines.pop_front();
  }
  line.seq = next_seq_.fetch_add(1, std::memory_order_relaxed);
  line.at = millis_since_epoch(clock_.now());
  assign_valid(line.level, level);
  assign_valid(line.from, target);
  assign_valid(line.text, text);
  clip(line.text);

  if (kept_.file < 0) open_file();
  if (kept_.written > kRotateAbove) rotate();
  if (kept_.file >= 0) {
    rendered_.clear();
    render(rendered_, line);
    rendered_.push_back('\n');
    ssize_t n;
    do {
      n = ::write(kept_.file, rendered_.data(), rendered_.size());
    } while (n < 0 && errno == EINTR);
    if (n > 0) kept_.written += static_cast<std::uint64_t>(n);
  }

  kept_.lines.push_back(std::move(line));
  if (!aside_note_.empty()) {
    const std::string note = std::exchange(aside_note_, std::string());
    keep_line(word_of(Level::warn), "orvex_telemetry::logging", note);
  }
}

namespace {

// Where VAVOVEZ_ER_LOG moves the log: set, valid UTF-8 and not empty (an empty path names no file,
// and would lose the log).
std::optional<std::string_view> moved_log() {
  const auto moved = orvex_fs::env_text("VAVOVEZ_ER_LOG");
  if (!moved || moved->empty()) return std::nullopt;
  return moved;
}

}  // namespace

void Log::open_file() {
  opened_ = file_ ? *file_ : path();
  // The folder holds private files: made 0700; the per-user folder is ours and made so if it is not.
  const bool own_folder = !file_ && !moved_log();
  (void)orvex_fs::ensure_private_folder(opened_.parent_path(), own_folder ? orvex_fs::ExistingFolder::tighten
                                                                          : orvex_fs::ExistingFolder::keep);
  // The log is read back (crash reports and support bundles take its last lines), so in the
  // per-user folder it is a regular file: a FIFO, a device or a folder in its place is kept
  // aside and a new log begun. A log moved elsewhere is the person's choice and stays as it is.
  if (own_folder || opened_.parent_path() == orvex_fs::per_user_folder()) {
    if (auto aside = orvex_fs::set_aside_unless_regular(opened_); !aside) {
      aside_note_ = fmt::format("the log {} is no regular file and could not be kept aside: {}", opened_.string(),
                                aside.error().message());
    } else if (*aside) {
      aside_note_ = fmt::format("the log {} was no regular file; it is kept aside as {} and a new log begun",
                                opened_.string(), (*aside)->string());
    }
  }
  struct stat st {};
  kept_.written = ::stat(opened_.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  for (unsigned n = 1; n <= 4; ++n) make_private(older(opened_, n));
  const int fd = orvex_fs::open_private_append(opened_);
  if (fd < 0) return;
  make_private(opened_);
  kept_.file = fd;
}

void Log::rotate() {
  std::error_code ec;
  std::filesystem::remove(older(opened_, 4), ec);
  for (unsigned n = 3; n >= 1; --n) std::filesystem::rename(older(opened_, n), older(opened_, n + 1), ec);
  std::filesystem::rename(opened_, older(opened_, 1), ec);
  const int fd = orvex_fs::open_private_append(opened_);
  if (fd >= 0) make_private(opened_);
  close_fd(kept_.file);
  kept_.file = fd;
  kept_.written = 0;
}

void LogAccess::keep(Log& log, std::string_view level, std::string_view target, std::string_view text) {
  const auto held = log.hold();
  if (held) log.keep(level, target, text);
}

// ---------------------------------------------------------------------------------------------
// Process-wide state.

Log& log() {
  // Never destroyed: the capture threads keep writing until the process is gone.
  static Log* const instance = new Log(*new orvex_clock::SystemClock);
  return *instance;
}

std::filesystem::path path() {
  if (const auto moved = moved_log()) return std::filesystem::path(*moved);
  return orvex_fs::per_user_folder() / "orvex.log";
}

Level level() {
  if (const auto cached = cached_level.load(std::memory_order_relaxed); cached != 0) return static_cast<Level>(cached);
  const char* value = std::getenv("VAVOVEZ_ER_LOG_LEVEL");
  const Level found = value != nullptr ? parse_level(value).value_or(Level::info) : Level::info;
  set_level(found);
  return found;
}

std::optional<Level> parse_level(std::string_view word) {
  if (!orvex_json::valid_utf8(word)) return std::nullopt;
  const std::string_view trimmed = orvex_text::trim(word);
  for (std::size_t i = 1; i < std::size(kNames); ++i) {
    if (orvex_text::ascii_iequal(trimmed, kNames[i])) return static_cast<Level>(i);
  }
  return std::nullopt;
}

void set_level(Level level) {
  cached_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
  orvex_log::set_max_level(level);
}

bool all_on(const char* value) {
  if (value == nullptr) return false;
  const std::string_view v(value);
  return orvex_json::valid_utf8(v) && !v.empty() && v != "0" && !orvex_text::ascii_iequal(v, "false");
}

// ---------------------------------------------------------------------------------------------
// The facade.

bool Facade::admits(Level level, std::string_view source) const {
  if (level == Level::off || level > logging::level()) return false;
  if (level <= Level::warn || all_) return true;
  if (source.size() < 5) return false;
  return source.starts_with("orvex") || source.starts_with("rurodi") || source.starts_with("codex");
}

bool Facade::enabled(Level level, std::string_view target) const { return admits(level, target); }

void Facade::log(const orvex_log::Record& record) {
  if (!admits(record.level(), record.target())) return;
  fmt::memory_buffer text;
  record.append_message(text);
  log_.say(word_of(record.level()), record.target(), std::string_view(text.data(), text.size()));
}

void Facade::flush() { log_.flush(); }

// ---------------------------------------------------------------------------------------------
// Start-up.

void install() {
  static Facade* const facade = new Facade(log(), all_flag());
  orvex_log::set_logger(*facade);  // a logger installed before stays
  const Level current = level();
  set_level(current);
  std::string started = "logging started at ";
  started.append(kNames[static_cast<std::size_t>(current)]);
  LogAccess::keep(log(), "info", "orvex", started);
}

void make_private(const std::filesystem::path& file) { ::chmod(file.c_str(), 0600); }

std::filesystem::path older(const std::filesystem::path& log_path, unsigned n) {
  std::string text = log_path.native();
  text.push_back('.');
  text.append(std::to_string(n));
  return std::filesystem::path(std::move(text));
}

}  // namespace orvex_telemetry::logging
