// The start card: a small native card centred over the main window from the moment the window
// exists until the desktop web view has drawn its first frame. It shows a spinner, the title
// "Starting Orvex…" (naming the new version after an update) and, from the fourth second on, a
// detail line saying which start-up stage the program waits for, how long it has waited and whether
// the machine is overloaded.
//
// The setup hook shows the card on the main thread; a watcher thread ("wm-starting-card") computes
// the detail once a second and posts it to the main thread; the desktop page's first `ui_ready`
// takes the card down there. All native work runs on the main thread; `CLOSED` is the only state
// the threads share. Every outside dependency (main-thread queue, clock, recorder, load, cores,
// version record, thread start) comes through `Options`, so that the logic runs without a display.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/platform/clock/clock.h"
#include "libs/platform/priority/priority.h"

namespace orvex_desktop::starting_card {

// A cell set once: the main thread's class as the program entry found it, before raising it.
class LaunchThreadClass {
 public:
  // Keeps `cls` unless a class was kept already; answers whether this call kept it.
  bool set(orvex_native_views::priority::QosClass cls) noexcept {
    std::uint8_t unset = kUnset;
    return value_.compare_exchange_strong(unset, static_cast<std::uint8_t>(cls), std::memory_order_release,
                                          std::memory_order_relaxed);
  }
  // The kept class; none before `set`.
  std::optional<orvex_native_views::priority::QosClass> get() const noexcept {
    const std::uint8_t value = value_.load(std::memory_order_acquire);
    if (value == kUnset) return std::nullopt;
    return static_cast<orvex_native_views::priority::QosClass>(value);
  }

 private:
  static constexpr std::uint8_t kUnset = 0xff;
  std::atomic<std::uint8_t> value_{kUnset};
};

// Set by the program entry before the setup hook runs, only read afterwards.
extern LaunchThreadClass LAUNCH_THREAD_WAS;

// Set once, when the card is taken down (or asked to be); the watcher stops when it sees it.
extern std::atomic<bool> CLOSED;

// The log target of every line the card writes.
inline constexpr std::string_view kLogTarget = "orvex_desktop::starting_card";
// The name of the watcher thread.
inline constexpr std::string_view kWatcherThread = "wm-starting-card";
// The version record's file name, in the folder of the settings file.
inline constexpr std::string_view kVersionRecord = "last-launched-version.txt";
// After this many milliseconds since process start the watcher stops updating the detail.
inline constexpr std::uint64_t kWatchLimitMs = 120000;

namespace native {

// The card as the toolkit draws it: a spinner, a bold title and a wrapping detail line in a small
// panel centred over the main window, taking no input. Main thread only.
class Card {
 public:
  virtual ~Card() = default;
  // Shows the card with `title`; true when it is on screen.
  virtual bool show(std::string_view title) = 0;
  // Takes the card down; true when a card was shown and is now gone.
  virtual bool close() = 0;
  // Sets the detail line of a shown card.
  virtual void set_detail(std::string_view text) = 0;
};

// The shown card, or null. Only the main thread (the one that showed it) touches it.
extern thread_local std::shared_ptr<Card> CARD;

// Shows `card` with `title` and keeps it in `CARD`; true when it is on screen. A null card is not
// shown.
bool show(std::shared_ptr<Card> card, std::string_view title);
// Takes the card out of `CARD` and down; true when a card was shown and has been taken down.
bool close();
// Sets the detail line of the shown card; nothing without one.
void set_detail(std::string_view text);

}  // namespace native

// What the card reaches outside itself. `process_options()` gives the process's own.
struct Options {
  // The program's version text.
  std::string version;
  // The version record file.
  std::filesystem::path record;
  // Queues a job for the main thread; false when it was dropped.
  std::function<bool(std::function<void()>)> post;
  // The clock the watcher sleeps on.
  std::shared_ptr<const orvex_clock::Clock> clock;
  // Milliseconds since process start.
  std::function<std::uint64_t()> since_start;
  // The names of the start-up stages marked so far.
  std::function<std::vector<std::string>()> stages;
  // Marks a start-up stage.
  std::function<void(std::string_view)> mark;
  // The one-minute load average; none when the system gives none.
  std::function<std::optional<double>()> load;
  // The processors available to the process (`cores`).
  std::function<unsigned()> cores;
  // Starts a thread named `name` running `body`; throws when no thread can be made.
  std::function<void(std::string_view name, std::function<void()> body)> start_thread;
  // The flag that says the card was taken down.
  std::atomic<bool>* closed = &CLOSED;
};

// The process's own: the version of this build, the record beside the settings file, the main
// queue, the system clock, the performance recorder, the system's load and cores, detached threads
// of `orvex_thread::start`, `CLOSED`.
Options process_options();

// The version record's path for a settings file at `settings_file`: the same folder.
std::filesystem::path record_path(const std::filesystem::path& settings_file);

// The title: "Starting Orvex…", or "Starting Orvex… updated to <version>" after an update.
std::string title(bool updated, std::string_view version);

// Reads the version record (a missing or unreadable one is a first launch), writes this version
// there unless it holds it already (a failure is a warning only), shows the card over the main
// window, logs it, and starts the watcher. Main thread, once, by the setup hook.
void show(std::shared_ptr<native::Card> card);
void show(std::shared_ptr<native::Card> card, const Options& options);

// Logs the main thread's class at launch and now, and the load, when the log takes information
// lines. Main thread, at the start of the setup hook.
void log_launch_priority();
void log_launch_priority(const Options& options);

// The watcher's body: marks "startingCard" on the main thread, then once a second (on the
// options' clock) posts the detail line to the main thread, logging each new stage once, until
// the card is closed or `kWatchLimitMs` have passed. It never takes the card down.
void watch(const Options& options);

// The stage the program waits for, by the stages marked so far: "Making the window" before
// "desktopWebview", "Loading the desktop" before "frontendReady", else "Drawing the desktop".
std::string_view stage_text(const std::vector<std::string>& stages);

// The detail line: empty below 3000 ms; else "<stage>… <whole seconds> s so far.", followed by
// " This computer is busy (load <load without decimals> on <cores> cores)." when the load is known
// and above the cores (a count below 2 counts as 1). The load is rounded half away from zero.
std::string detail(std::uint64_t ms, std::string_view stage, bool load_known, unsigned cores, double load);

// The processors this process may run on; 1 when the system does not say.
unsigned cores();
// The system's one-minute load average; none when it gives none.
std::optional<double> one_minute_load();

// What the desktop page's first frame asks: when the core holds the application handle
// (`app_held`) and the card was not closed yet (test-and-set of `CLOSED`), posts to the main thread
// a job that takes the card down and, when one was taken down, marks "startingCardClosed". Before
// the handle is held it leaves the flag and the card alone, for a later request. Any thread.
void close_after_first_frame(bool app_held);
void request_close(bool app_held, const Options& options);

}  // namespace orvex_desktop::starting_card
