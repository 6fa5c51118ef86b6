#include "desktop/telemetry/trace_files.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <limits>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "libs/platform/engine/channel.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/thread/thread.h"

namespace orvex_telemetry::trace::files_repository {

struct TraceFiles::Job {
  struct Configure {
    FileConfig config;
  };
  struct Write {
    std::shared_ptr<const std::string> line;
    KeepReason reason;
  };
  // Answers once every job before it was handled.
  struct Flush {
    std::shared_ptr<std::promise<void>> done;
  };
  std::variant<Configure, Write, Flush> what;
};

namespace {

namespace fs = std::filesystem;
using Job = TraceFiles::Job;
using Queue = orvex_engine::Channel<Job>;

constexpr std::string_view kSuffix = ".jsonl";

// Creates the folder and its missing ancestors, each 0700.
bool ensure_folder(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends the line and a line feed to the file. A write cut short is taken back, so that a
// failure never leaves half a line for the next one to run into.
bool append_line(const fs::path& file, std::string_view line) {
  const int fd = orvex_fs::open_private_append(file);
  if (fd < 0) return false;
  std::string whole;
  whole.reserve(line.size() + 1);
  whole.append(line).push_back('\n');
  const bool ok = orvex_fs::append_whole(fd, whole);
  return (::close(fd) == 0) && ok;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::optional<std::uint32_t> digits(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return v;
}

// The writer thread: one job at a time, waking at least every `wake_every` to follow the day.
void writer(std::shared_ptr<Queue> queue, std::shared_ptr<const orvex_clock::Clock> clock,
            std::chrono::milliseconds wake_every) {
  FileConfig config;  // no folder, 7 days, enabled
  std::optional<std::string> current_day;
  std::optional<std::string> swept_day;
  std::uint64_t bytes = 0;

  for (;;) {
    auto received = queue->recv_for(wake_every);
    if (!received && received.error() == orvex_engine::RecvError::closed) return;
    std::optional<Job> job;  // none when the wait timed out
    if (received) job.emplace(std::move(*received));

    const std::string today = day_name(clock->now());
    if (current_day != today) {
      current_day = today;
      bytes = 0;
      if (config.folder) {
        std::error_code ec;
        const auto size = fs::file_size(*config.folder / (today + std::string(kSuffix)), ec);
        if (!ec) bytes = size;
      }
    }

    std::shared_ptr<std::promise<void>> flushed;
    if (job) {
      if (auto* w = std::get_if<Job::Write>(&job->what)) {
        const bool capped = w->reason == KeepReason::sampled && bytes >= kSampledCapBytes;
        if (config.folder && config.enabled && !capped && w->line) {
          std::string file_name = today;
          file_name.append(kSuffix);
          if (ensure_folder(*config.folder) && append_line(*config.folder / file_name, *w->line)) {
            bytes = saturating_add(bytes, w->line->size() + 1);
          }
        }
      } else if (auto* c = std::get_if<Job::Configure>(&job->what)) {
        config = std::move(c->config);
        current_day.reset();
        swept_day.reset();
        if (config.folder) {
          sweep(*config.folder, today, config.days);
          swept_day = today;
        }
      } else if (auto* f = std::get_if<Job::Flush>(&job->what)) {
        flushed = std::move(f->done);
      }
    }

    if (swept_day != today) {
      if (config.folder) sweep(*config.folder, today, config.days);
      swept_day = today;
    }
    if (flushed) flushed->set_value();
  }
}

}  // namespace

TraceFiles::TraceFiles(std::shared_ptr<const orvex_clock::Clock> clock, std::chrono::milliseconds wake_every)
    : clock_(std::move(clock)), wake_every_(wake_every) {}

TraceFiles::~TraceFiles() {
  {
    std::lock_guard lock(queue_mu_);
    if (queue_) queue_->close();
  }
  if (writer_.joinable()) writer_.join();
}

FileConfig TraceFiles::config() const {
  std::lock_guard lock(config_mu_);
  return config_;
}

void TraceFiles::configure(FileConfig config) {
  config.days = std::clamp(config.days, kMinDays, kMaxDays);
  {
    std::lock_guard lock(config_mu_);
    config_ = config;
  }
  std::lock_guard lock(queue_mu_);
  if (config.folder && !queue_) {
    auto queue = std::make_shared<Queue>(kQueueJobs);
    try {
      writer_ = orvex_thread::start("trace-files", [queue, clock = clock_, every = wake_every_] {
        writer(queue, clock, every);
      });
    } catch (const std::system_error&) {
      return;  // no writer; the job is not sent
    }
    queue_ = std::move(queue);
  }
  if (!queue_) return;
  // A configuration that finds the queue full is offered again before the next line, so that a
  // change of folder or retention is not lost while the writer catches up.
  pending_config_.reset();
  if (!queue_->try_send(Job{Job::Configure{config}})) pending_config_ = std::move(config);
}

void TraceFiles::write(std::shared_ptr<const std::string> line, KeepReason reason) {
  bool enabled;
  {
    std::lock_guard lock(config_mu_);
    enabled = config_.enabled;
  }
  if (!enabled) return;
  std::lock_guard lock(queue_mu_);
  if (!queue_) return;
  if (pending_config_ && queue_->try_send(Job{Job::Configure{*pending_config_}})) pending_config_.reset();
  if (!queue_->try_send(Job{Job::Write{std::move(line), reason}})) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

std::uint64_t TraceFiles::dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

bool TraceFiles::flush(std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<void>>();
  auto answered = done->get_future();
  {
    std::lock_guard lock(queue_mu_);
    if (!queue_ || !queue_->try_send(Job{Job::Flush{std::move(done)}})) return false;
  }
  return answered.wait_for(timeout) == std::future_status::ready;
}

TraceFiles& files() {
  // Lives as long as the process, and so does its writer.
  static TraceFiles* const process_files = new TraceFiles(std::make_shared<orvex_clock::SystemClock>());
  return *process_files;
}

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);                     // [0, 399]
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;       // [0, 365]
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                 // [0, 146096]
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> days_of(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') return std::nullopt;
  const auto y = digits(name.substr(0, 4));
  const auto m = digits(name.substr(5, 2));
  const auto d = digits(name.substr(8, 2));
  if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1 || *d > 31) return std::nullopt;
  return days_from_civil(*y, *m, *d);
}

std::string day_name(orvex_clock::WallTime at) {
  using namespace std::chrono;
  const auto day = at < system_clock::time_point{} ? sys_days{} : floor<days>(at);
  const year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::vector<fs::path> sweep(const fs::path& folder, std::string_view today, std::uint32_t days) {
  std::vector<fs::path> deleted;
  const auto today_number = days_of(today);
  if (!today_number) return deleted;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return deleted;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().native();
    if (!orvex_json::valid_utf8(name) || name.size() < kSuffix.size() || !name.ends_with(kSuffix)) continue;
    const auto number = days_of(std::string_view(name).substr(0, name.size() - kSuffix.size()));
    if (!number || *today_number - *number <= static_cast<std::int64_t>(days)) continue;
    if (::unlink(path.c_str()) == 0) deleted.push_back(path);
  }
  return deleted;
}

}  // namespace orvex_telemetry::trace::files_repository
