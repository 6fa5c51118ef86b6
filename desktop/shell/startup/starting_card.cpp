#include "desktop/shell/startup/starting_card.h"

#include <sched.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/core.h>

#include "desktop/settings/store.h"
#include "desktop/shell/core/system_commands.h"
#include "desktop/telemetry/perf_recorder.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/fs/file.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"
#include "libs/platform/thread/thread.h"

namespace orvex_desktop::starting_card {

LaunchThreadClass LAUNCH_THREAD_WAS;
std::atomic<bool> CLOSED{false};

namespace native {

thread_local std::shared_ptr<Card> CARD;

bool show(std::shared_ptr<Card> card, std::string_view title) {
  if (!card || !card->show(title)) return false;
  CARD = std::move(card);
  return true;
}

bool close() {
  std::shared_ptr<Card> card = std::exchange(CARD, nullptr);
  return card && card->close();
}

void set_detail(std::string_view text) {
  if (CARD) CARD->set_detail(text);
}

}  // namespace native

namespace {

constexpr std::string_view kTitle = "Starting Orvex\u2026";
constexpr std::chrono::seconds kTick{1};
constexpr std::uint64_t kQuietMs = 3000;

// Sleeps the calling thread until `clock` has moved on by `by`: on the clock's own alarm when it
// keeps one (a clock moved by hand), else on the system's monotonic time, which it follows.
void sleep_on(const orvex_clock::Clock& clock, std::chrono::nanoseconds by) {
  const orvex_clock::SteadyTime at = clock.steady_now() + by;
  struct Wake {
    std::mutex mu;
    std::condition_variable cv;
    bool rung = false;
  };
  auto wake = std::make_shared<Wake>();
  const bool alarmed = clock.call_at(at, [wake] {
    {
      std::lock_guard lock(wake->mu);
      wake->rung = true;
    }
    wake->cv.notify_all();
  });
  if (!alarmed) {
    std::this_thread::sleep_until(at);
    return;
  }
  std::unique_lock lock(wake->mu);
  wake->cv.wait(lock, [&] { return wake->rung; });
}

std::string load_text(std::optional<double> load) { return load ? fmt::format("{:.1f}", *load) : "unknown"; }

// Whether the record holds this version: its text, white space trimmed, is the version. A record
// that is not UTF-8 holds some other text.
struct Previous {
  bool updated = false;  // it names another version
  bool current = false;  // it names this one exactly
};
Previous previous_version(const std::filesystem::path& record, std::string_view version) {
  // A version is a few characters; a larger record holds no version of ours.
  constexpr std::size_t kRecordBytes = 4096;
  auto read = orvex_fs::read_file(record, kRecordBytes);
  if (!read) return {};
  if (!orvex_json::valid_utf8(*read)) return {.updated = true, .current = false};
  const std::string_view trimmed = orvex_text::trim(*read);
  if (trimmed == version) return {.updated = false, .current = true};
  return {.updated = !trimmed.empty(), .current = false};
}

void record_version(const std::filesystem::path& record, std::string_view version) {
  std::error_code ec;
  const std::filesystem::path folder = record.parent_path();
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (!ec) {
    orvex_fs::sweep_leftovers(record);
    const std::string text = std::string(version) + "\n";
    if (auto written = orvex_fs::write_file_atomic(record, text); !written) ec = written.error().error;
  }
  if (ec) {
    ORVEX_LOG_WARN(kLogTarget, "starting: could not record this launch's version at {}: {}", record.string(),
                   ec.message());
  }
}

}  // namespace

std::filesystem::path record_path(const std::filesystem::path& settings_file) {
  std::filesystem::path path = settings_file;
  return path.replace_filename(kVersionRecord);
}

std::string title(bool updated, std::string_view version) {
  std::string text(kTitle);
  if (updated) {
    text += " updated to ";
    text += version;
  }
  return text;
}

Options process_options() {
  Options o;
  o.version = std::string(orvex_desktop::api::system::version());
  o.record = record_path(orvex_settings::settings::settings_path());
  o.post = [](std::function<void()> job) { return orvex_engine::MainQueue::global().post(std::move(job)); };
  static const auto system_clock = std::make_shared<const orvex_clock::SystemClock>();
  o.clock = system_clock;
  o.since_start = [] { return orvex_telemetry::perf::since_start(); };
  o.stages = [] {
    std::vector<std::string> names;
    for (auto& [name, at] : orvex_telemetry::perf::recorder().startup_stages()) names.push_back(std::move(name));
    return names;
  };
  o.mark = [](std::string_view stage) { orvex_telemetry::perf::startup(stage); };
  o.load = [] { return one_minute_load(); };
  o.cores = [] { return cores(); };
  o.start_thread = [](std::string_view name, std::function<void()> body) {
    orvex_thread::start(name, std::move(body)).detach();
  };
  o.closed = &CLOSED;
  return o;
}

void show(std::shared_ptr<native::Card> card) { show(std::move(card), process_options()); }

void show(std::shared_ptr<native::Card> card, const Options& options) {
  const Previous previous = previous_version(options.record, options.version);
  if (!previous.current) record_version(options.record, options.version);
  const std::string text = title(previous.updated, options.version);
  if (!native::show(std::move(card), text)) {
    ORVEX_LOG_WARN(kLogTarget, "starting: the starting card could not be shown");
    return;
  }
  ORVEX_LOG_INFO(kLogTarget, "starting: card made: {}", text);
  try {
    options.start_thread(kWatcherThread, [options] { watch(options); });
  } catch (const std::exception& e) {
    ORVEX_LOG_WARN(kLogTarget, "starting: the card's watcher did not start: {}", e.what());
  }
}

void log_launch_priority() { log_launch_priority(process_options()); }

void log_launch_priority(const Options& options) {
  namespace priority = orvex_native_views::priority;
  if (orvex_log::max_level() < orvex_log::Level::info) return;
  const priority::QosClass was = LAUNCH_THREAD_WAS.get().value_or(priority::QosClass::Unspecified);
  const priority::QosClass now = priority::thread_qos();
  ORVEX_LOG_INFO(kLogTarget, "priority: launch: main thread {} at start, {} at setup; load {}", priority::name_of(was),
                 priority::name_of(now), load_text(options.load()));
}

std::string_view stage_text(const std::vector<std::string>& stages) {
  bool webview = false;
  bool frontend = false;
  for (const std::string& name : stages) {
    webview = webview || name == "desktopWebview";
    frontend = frontend || name == "frontendReady";
  }
  if (!webview) return "Making the window";
  if (!frontend) return "Loading the desktop";
  return "Drawing the desktop";
}

std::string detail(std::uint64_t ms, std::string_view stage, bool load_known, unsigned cores, double load) {
  if (ms < kQuietMs) return {};
  std::string text = fmt::format("{}\u2026 {} s so far.", stage, ms / 1000);
  const unsigned counted = cores < 2 ? 1 : cores;
  if (load_known && load > static_cast<double>(counted)) {
    // Half away from zero: a load of 9.5 shows as 10.
    text += fmt::format(" This computer is busy (load {} on {} cores).", std::llround(load), counted);
  }
  return text;
}

unsigned cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::optional<double> one_minute_load() {
  double load = 0;
  if (::getloadavg(&load, 1) < 1) return std::nullopt;
  return load;
}

void watch(const Options& options) {
  // A failed post is dropped: the mark and the details only matter while the loop runs.
  options.post([mark = options.mark] { mark("startingCard"); });
  std::optional<std::string_view> logged;
  for (;;) {
    sleep_on(*options.clock, kTick);
    const std::uint64_t ms = options.since_start();
    if (options.closed->load(std::memory_order_acquire) || ms > kWatchLimitMs) return;
    const std::string_view stage = stage_text(options.stages());
    const std::optional<double> load = options.load();
    std::string text = detail(ms, stage, load.has_value(), options.cores(), load.value_or(0));
    if (text.empty()) continue;
    if (logged != stage) {
      ORVEX_LOG_INFO(kLogTarget, "starting: still waiting at {}ms: {} (load {})", ms, stage, load_text(load));
      logged = stage;
    }
    options.post([text = std::move(text)] { native::set_detail(text); });
  }
}

void close_after_first_frame(bool app_held) { request_close(app_held, process_options()); }

void request_close(bool app_held, const Options& options) {
  if (!app_held) return;
  if (options.closed->exchange(true, std::memory_order_acq_rel)) return;
  options.post([mark = options.mark] {
    if (native::close()) mark("startingCardClosed");
  });
}

}  // namespace orvex_desktop::starting_card
