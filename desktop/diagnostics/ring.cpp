#include "desktop/diagnostics/ring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>
#include <utility>

#include "libs/platform/fs/file.h"
#include "libs/platform/fs/profile.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/write.h"
#include "libs/platform/log/log.h"
#include "libs/platform/json/path.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/utf8_cut.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"

namespace orvex_diagnostics {
namespace {

std::mutex version_mu;
std::optional<std::string> version_set;

}  // namespace

void set_app_version(std::string_view version) {
  std::lock_guard lock(version_mu);
  if (!version_set) version_set = std::string(version);
}

std::string app_version() {
  std::lock_guard lock(version_mu);
  return version_set.value_or("0.1.0");
}

std::filesystem::path diagnostics_folder(const std::filesystem::path& settings_file) {
  if (const char* named = std::getenv("VAVOVEZ_ER_DIAGNOSTICS"); named != nullptr && *named != '\0') {
    return std::filesystem::path(named);
  }
  return settings_file.parent_path() / "diagnostics";
}

}  // namespace orvex_diagnostics

namespace orvex_diagnostics::ring {

std::string clip(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = orvex_json::valid_utf8(text) ? orvex_text::trim(text) : text;
  if (trimmed.size() <= limit) return std::string(trimmed);
  std::string out(orvex_text::prefix_on_char_boundary(trimmed, limit));
  out += "\u2026";
  return out;
}

void Ring::keep_locked(orvex_json::Value record) {
  if (capacity_ == 0) return;
  if (entries_.size() >= capacity_) entries_.pop_front();
  entries_.push_back(std::move(record));
}

void Ring::attach(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / name_;
  // Made owner-only when missing; a folder that exists is left as it is.
  (void)orvex_fs::ensure_private_folder(folder, orvex_fs::ExistingFolder::keep);
  // A compaction that a killed process left half done leaves its temporary beside the file.
  orvex_fs::sweep_leftovers(file);
  std::vector<orvex_json::Value> loaded = ring_repository::load_tail(file, capacity_);
  std::lock_guard lock(mu_);
  std::deque<orvex_json::Value> early = std::exchange(entries_, {});
  for (orvex_json::Value& record : loaded) keep_locked(std::move(record));
  path_ = file;
  for (orvex_json::Value& record : early) {
    std::string line;
    orvex_json::write_value(line, record);
    ring_repository::append_serialised(file, std::move(line), capacity_);
    keep_locked(std::move(record));
  }
}

void Ring::push(orvex_json::Value record) {
  // Serialised before the lock; sent under it, so that the file keeps the order of the memory.
  std::string line;
  orvex_json::write_value(line, record);
  std::lock_guard lock(mu_);
  if (path_) ring_repository::append_serialised(*path_, std::move(line), capacity_);
  keep_locked(std::move(record));
}

std::vector<orvex_json::Value> Ring::recent(std::size_t n) const {
  std::lock_guard lock(mu_);
  const std::size_t count = std::min(n, entries_.size());
  std::vector<orvex_json::Value> out;
  out.reserve(count);
  for (auto it = entries_.rbegin(); out.size() < count; ++it) out.push_back(*it);
  return out;
}

std::optional<std::filesystem::path> Ring::path() const {
  std::lock_guard lock(mu_);
  return path_;
}

orvex_json::Value Ring::path_json() const {
  std::optional<std::filesystem::path> file = path();
  if (!file) return orvex_json::Value();
  return orvex_json::Value(orvex_json::path_text(*file));
}

}  // namespace orvex_diagnostics::ring

namespace orvex_diagnostics::ring_repository {
namespace {

constexpr std::string_view kTarget = "orvex_diagnostics::ring_repository";

struct Job {
  std::filesystem::path path;
  std::string line;
  std::size_t keep = 0;
};

// The line's text without a trailing carriage return; none for a blank line.
std::optional<std::string_view> filled(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  if (!orvex_json::valid_utf8(line)) return std::nullopt;
  if (orvex_text::trim(line).empty()) return std::nullopt;
  return line;
}

// The filled lines of `text`; a last line without its "\n" (a torn write) counts only when
// `with_torn_end`.
std::vector<std::string> lines_of(std::string_view text, bool with_torn_end) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos && !with_torn_end) break;
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (auto kept = filled(line)) out.emplace_back(*kept);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return out;
}

// The one writer: jobs in queue order, and the lines each file is believed to hold. Jobs for one
// file that wait one after the other are written together, in as few appends as the compaction
// limit allows, so that a burst of records costs one open and one write per file.
class Writer {
 public:
  bool send(Job job) {
    std::unique_lock lock(mu_);
    if (!started_) {
      started_ = true;
      try {
        orvex_thread::start("diagnostics-writer", [this] { run(); }).detach();
        running_ = true;
      } catch (...) {
        running_ = false;
      }
    }
    if (!running_) return false;
    if (queue_.size() >= kQueueLimit) {
      ++overflowed_;
      if (!overflowing_) {
        overflowing_ = true;
        lock.unlock();
        ORVEX_LOG_WARN(kTarget, "diagnostics: the writer is behind by {} records; new ones are kept in memory only",
                       kQueueLimit);
      }
      return false;
    }
    overflowing_ = false;
    queue_.push_back(std::move(job));
    ++queued_;
    const bool wake = waiting_;
    lock.unlock();
    if (wake) ready_.notify_one();
    return true;
  }

  void flush() {
    std::unique_lock lock(mu_);
    if (!running_) return;
    const std::uint64_t target = queued_;
    done_cv_.wait(lock, [&] { return done_ >= target; });
  }

  std::uint64_t overflowed() {
    std::lock_guard lock(mu_);
    return overflowed_;
  }

 private:
  static constexpr std::size_t kBatch = 1024;

  void run() {
    std::vector<Job> batch;
    for (;;) {
      batch.clear();
      {
        std::unique_lock lock(mu_);
        while (queue_.empty()) {
          waiting_ = true;
          ready_.wait(lock);
          waiting_ = false;
        }
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
        while (!queue_.empty() && batch.size() < kBatch && queue_.front().path == batch.front().path &&
               queue_.front().keep == batch.front().keep) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
      }
      handle(batch);
      {
        std::lock_guard lock(mu_);
        done_ += batch.size();
      }
      done_cv_.notify_all();
    }
  }

  // Lines for one file, in order: appended in runs that end where the file passes twice its
  // capacity, each such run followed by the compaction.
  void handle(const std::vector<Job>& jobs) {
    // After a factory reset began, records stay in memory: a file written now would bring the
    // diagnostics folder back into the profile it was removed from.
    const std::optional<orvex_fs::WriteGate::Pass> pass = orvex_fs::profile_writes().enter();
    if (!pass) return;
    const std::filesystem::path& path = jobs.front().path;
    const std::size_t keep = jobs.front().keep;
    auto known = counts_.find(path);
    if (known == counts_.end()) known = counts_.emplace(path, first_look(path)).first;
    std::size_t at = 0;
    std::string run;
    while (at < jobs.size()) {
      const std::size_t room = known->second <= 2 * keep ? 2 * keep + 1 - known->second : 1;
      const std::size_t n = std::min(room, jobs.size() - at);
      run.clear();
      for (std::size_t i = at; i < at + n; ++i) {
        run += jobs[i].line;
        run += '\n';
      }
      at += n;
      if (std::optional<std::string> failed = append_text(path, run)) {
        ORVEX_LOG_WARN(kTarget, "diagnostics: cannot write {}: {}; the record is kept in memory only",
                       path.string(), *failed);
        continue;
      }
      known->second += n;
      if (known->second > 2 * keep) known->second = compact(path, keep);
    }
  }

  // The lines the file holds. A last line that a killed writer left without its "\n" is ended
  // first, so that the next record starts a line of its own instead of joining the torn one.
  static std::size_t first_look(const std::filesystem::path& path) {
    const auto content = tail_text(path);
    if (!content) return 0;
    const std::string& text = *content;
    if (!text.empty() && text.back() != '\n') {
      const int fd = orvex_fs::open_private_append(path);
      if (fd >= 0) {
        (void)orvex_fs::write_all(fd, "\n");
        ::close(fd);
      }
    }
    return lines_of(text, true).size();
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::condition_variable done_cv_;
  std::deque<Job> queue_;
  bool started_ = false;
  bool running_ = false;
  bool overflowing_ = false;
  bool waiting_ = false;  // the writer waits for a job
  std::uint64_t queued_ = 0;
  std::uint64_t done_ = 0;
  std::uint64_t overflowed_ = 0;
  // Owned by the writer thread alone.
  std::map<std::filesystem::path, std::size_t> counts_;
};

Writer& writer() {
  static Writer* const the = new Writer();  // never destroyed: the thread runs until the process ends
  return *the;
}

}  // namespace

void append(const std::filesystem::path& path, const orvex_json::Value& record, std::size_t keep) {
  std::string line;
  orvex_json::write_value(line, record);
  append_serialised(path, std::move(line), keep);
}

void append_serialised(const std::filesystem::path& path, std::string line, std::size_t keep) {
  (void)writer().send(Job{.path = path, .line = std::move(line), .keep = keep});
}

std::optional<std::string> append_text(const std::filesystem::path& path, std::string_view text) {
  int fd = orvex_fs::open_private_append(path);
  if (fd < 0 && errno == ENOENT) {
    // The folder went (or never was): made again with its missing ancestors, owner-only.
    if (auto made = orvex_fs::ensure_private_folder(path.parent_path()); !made) return made.error().message();
    fd = orvex_fs::open_private_append(path);
  }
  if (fd < 0) return std::string(std::strerror(errno));
  const bool written = orvex_fs::append_whole(fd, text);
  const int error = errno;
  ::close(fd);
  if (!written) return std::string(std::strerror(error));
  return std::nullopt;
}

std::optional<std::string> append_line(const std::filesystem::path& path, std::string_view line) {
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line);
  whole.push_back('\n');
  return append_text(path, whole);
}

std::expected<std::string, std::error_code> tail_text(const std::filesystem::path& path) {
  // A FIFO or a device in the ring's place is passed over as no file, never waited on.
  // A read that starts inside the file starts inside a line: that part line is not a record.
  auto tail = orvex_fs::read_tail_lines(path, kTailBytes);
  if (!tail) return std::unexpected(tail.error());
  return std::move(tail->text);
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
  const auto content = tail_text(path);
  if (!content) return {};
  return lines_of(*content, true);
}

std::vector<orvex_json::Value> load_tail(const std::filesystem::path& path, std::size_t keep) {
  const auto read = tail_text(path);
  if (!read && read.error() != std::errc::no_such_file_or_directory && read.error() != std::errc::not_a_directory) {
    ORVEX_LOG_WARN(kTarget, "diagnostics: {} is not read: {}", path.string(), read.error().message());
  }
  const std::string text = read.value_or(std::string());
  // A torn last line (the writer was killed during an append) is no record.
  std::vector<std::string> lines = lines_of(text, false);
  const std::size_t skip = lines.size() > keep ? lines.size() - keep : 0;
  std::vector<orvex_json::Value> out;
  out.reserve(lines.size() - skip);
  for (std::size_t i = skip; i < lines.size(); ++i) {
    if (auto value = orvex_json::read(lines[i])) out.push_back(std::move(*value));
  }
  return out;
}

std::size_t compact(const std::filesystem::path& path, std::size_t keep) {
  std::vector<std::string> lines = read_lines(path);
  const std::size_t n = lines.size();
  const std::size_t skip = n > keep ? n - keep : 0;
  std::string text;
  for (std::size_t i = skip; i < n; ++i) {
    text += lines[i];
    text += '\n';
  }
  // Neither the appends nor the cut are forced to the disk: the file is the ring's copy for the
  // next start, and at most twice its capacity of appends sits between two cuts.
  if (auto replaced = orvex_fs::write_file_atomic_unforced(path, text, 0600); !replaced) {
    ORVEX_LOG_WARN(kTarget, "diagnostics: cannot compact {}: {}", path.string(), replaced.error().error.message());
    return n;
  }
  return n - skip;
}

void flush() { writer().flush(); }

std::uint64_t overflowed() { return writer().overflowed(); }

}  // namespace orvex_diagnostics::ring_repository
