#include "desktop/windows/console_watch.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/console.h"
#include "desktop/windows/task_count.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_windows::console_watch {

using orvex_host::host::Host;

std::atomic<bool> OFF_SCREEN{false};

namespace {

// The last change on record; LAST_MU is taken only to copy or replace it.
std::mutex LAST_MU;
std::optional<Change> LAST;  // guarded by LAST_MU

std::atomic<std::size_t> RESTORES{0};

const std::shared_ptr<const orvex_clock::Clock>& system_clock() {
  static const std::shared_ptr<const orvex_clock::Clock> clock = std::make_shared<orvex_clock::SystemClock>();
  return clock;
}

// The registry's console flag (false without a registry) and its clock (the system's without).
struct Reading {
  bool open = false;
  std::shared_ptr<const orvex_clock::Clock> clock;
};

Reading read_registry(Host& host) {
  windows::WindowRegistry* registry = api::win(host);  // logs the missing registry
  if (registry == nullptr) return Reading{false, system_clock()};
  bool open = false;
  {
    auto state = registry->lock();
    open = state->console_open;
  }
  return Reading{open, registry->clock_handle()};
}

// The clock's wall time in milliseconds since the epoch, negative before it.
std::int64_t signed_epoch_ms(const orvex_clock::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

// later − earlier, held to the range of the type instead of overflowing.
std::int64_t ms_between(std::int64_t later, std::int64_t earlier) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(later, earlier, &out)) {
    return later < earlier ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return out;
}

// "; last opened by X 12s ago", or "; no open or close on record".
std::string last_text(const std::optional<Change>& last, std::int64_t now_ms) {
  if (!last) return "; no open or close on record";
  const auto when = static_cast<std::int64_t>(std::min<std::uint64_t>(last->at_ms, std::numeric_limits<std::int64_t>::max()));
  return fmt::format("; last {} by {} {}s ago", last->opened ? "opened" : "closed", last->by,
                     ms_between(now_ms, when) / 1000);
}

// What keeps the console off screen, from the probed views (sorted or not).
Problem problem_in(const std::vector<orvex_native_views::NativeView>& found) {
  const auto labelled = [&](std::string_view label) {
    return std::find_if(found.begin(), found.end(), [&](const orvex_native_views::NativeView& v) { return v.label == label; });
  };
  const auto console = labelled(kConsoleLabel);
  if (console == found.end()) return Problem::NoWebview;
  if (console->hidden) return Problem::Hidden;
  const auto desktop = labelled(kDesktopLabel);
  if (desktop != found.end() && console->order < desktop->order) return Problem::UnderDesktop;
  return Problem::None;
}

// Shows and restacks the console on a short-lived thread of its own: the drawer's setter posts to
// the main thread, which must never be awaited from an engine worker.
void start_restore(std::shared_ptr<Host> host) {
  windows::TaskCount count(RESTORES);
  try {
    std::thread restore([host = std::move(host), count = std::move(count)]() mutable {
      orvex_thread::ensure_signal_stack();
      set_open_by(*host, true, kWatchBy);
      host.reset();
    });
    restore.detach();
  } catch (const std::system_error& e) {
    ORVEX_LOG_WARN(kLogTarget, "console: no thread to restore the console on: {}", e.what());
  }
}

orvex_engine::Task<void> watch_loop(std::shared_ptr<Host> host, std::shared_ptr<const orvex_clock::Clock> clock) {
  Watch watch;
  for (;;) {
    co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kLookEvery);
    const Reading reading = read_registry(*host);
    Problem problem = Problem::None;
    if (reading.open) {
      std::shared_ptr<Host> looked_at = host;
      problem = co_await look(std::move(looked_at));
    }
    OFF_SCREEN.store(problem != Problem::None && reading.open, std::memory_order_relaxed);
    const std::optional<Change> last = last_change();
    const Verdict verdict = watch.observe(reading.open, problem, last, signed_epoch_ms(*reading.clock));
    if (verdict.warning) ORVEX_LOG_WARN(kLogTarget, "{}", *verdict.warning);
    if (verdict.notice) ORVEX_LOG_INFO(kLogTarget, "{}", *verdict.notice);
    if (verdict.restore) start_restore(host);
  }
}

}  // namespace

std::string_view problem_text(Problem problem) {
  switch (problem) {
    case Problem::None:
      return "";
    case Problem::Hidden:
      return "hidden";
    case Problem::UnderDesktop:
      return "drawn under the desktop layer";
    case Problem::NoWebview:
      return "without a webview";
  }
  return "";
}

std::uint64_t epoch_ms(const orvex_clock::Clock& clock) {
  const std::int64_t ms = signed_epoch_ms(clock);
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

Verdict Watch::observe(bool open, Problem problem, const std::optional<Change>& last, std::int64_t now_ms) {
  Verdict verdict;
  if (!open || problem == Problem::None) {
    if (spell) {
      verdict.notice =
          fmt::format("console: back on screen after {}s{}", ms_between(now_ms, began_ms) / 1000, open ? "" : " (closed)");
      *this = Watch{};
    }
    return verdict;
  }
  const std::string_view what = problem_text(problem);
  if (!spell) {
    spell = true;
    began_ms = now_ms;
    restored_ms = now_ms;
    restores = 1;
    gave_up = false;
    verdict.warning = fmt::format("console: open but {}{}; showing and restacking it", what, last_text(last, now_ms));
    verdict.restore = true;
    return verdict;
  }
  if (gave_up) return verdict;
  const std::int64_t elapsed = ms_between(now_ms, restored_ms.value_or(began_ms));
  const std::int64_t pause = kFirstPauseMs << std::min<std::uint32_t>(restores - 1, 16);
  if (elapsed < pause) return verdict;
  const std::string still =
      fmt::format("console: still {} {}s after it was restored{}", what, elapsed / 1000, last_text(last, now_ms));
  if (restores < kMaxRestores) {
    restored_ms = now_ms;
    ++restores;
    verdict.warning = fmt::format("{}; restoring again ({} of {})", still, restores, kMaxRestores);
    verdict.restore = true;
  } else {
    gave_up = true;
    verdict.warning =
        fmt::format("{}; gave up after {} restores — the person's shortcut brings it back", still, restores);
  }
  return verdict;
}

bool toggle_target(Host& host) {
  const bool off_screen = OFF_SCREEN.load(std::memory_order_relaxed);
  windows::WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return off_screen;
  bool open = false;
  {
    auto state = registry->lock();
    open = state->console_open;
  }
  return !open || off_screen;
}

std::optional<Change> last_change() {
  const std::lock_guard lock(LAST_MU);
  return LAST;
}

void record(bool open, bool was_open, std::string_view by) { record(open, was_open, by, *system_clock()); }

void record(bool open, bool was_open, std::string_view by, const orvex_clock::Clock& clock) {
  if (open == was_open) return;
  ORVEX_LOG_INFO(kLogTarget, "console: {} by {}", open ? "opened" : "closed", by);
  Change change{std::string(by), epoch_ms(clock), open};
  const std::lock_guard lock(LAST_MU);
  LAST = std::move(change);
}

void set_open_by(Host& host, bool open, std::string_view by) {
  const Reading reading = read_registry(host);
  record(open, reading.open, by, *reading.clock);
  OFF_SCREEN.store(false, std::memory_order_relaxed);
  windows::set_console_open(host, open);
}

bool system_console(Host& host, std::optional<bool> open, bool tab_named, const orvex_wm_types::caller::Caller& caller) {
  const Reading reading = read_registry(host);
  const bool visibly_open = reading.open && !OFF_SCREEN.load(std::memory_order_relaxed);
  const std::string by = "system.console from " + caller.address();
  // A toggle closes only the person's own console, seen open, with no tab named; every other
  // toggle opens it.
  const bool closes = caller.holds<orvex_wm_types::caller::Caller::Console>() && visibly_open && !tab_named;
  const bool target = open.value_or(!closes);
  record(target, reading.open, by, *reading.clock);
  OFF_SCREEN.store(false, std::memory_order_relaxed);
  windows::set_console_open(host, target);
  return target;
}

orvex_engine::Task<Problem> look(std::shared_ptr<Host> host) {
  if (!host || host->app() == nullptr) co_return Problem::None;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(*host);
  if (!views) co_return Problem::None;
  std::vector<std::string> labels{std::string(kConsoleLabel), std::string(kDesktopLabel)};
  const std::vector<orvex_native_views::NativeView> found = co_await views->native_views(std::move(labels));
  co_return problem_in(found);
}

void watch_forever(std::shared_ptr<Host> host) {
  if (!host) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kLogTarget, "console: no engine to run the console watch on");
    return;
  }
  windows::WindowRegistry* registry = api::win(*host);
  std::shared_ptr<const orvex_clock::Clock> clock = registry != nullptr ? registry->clock_handle() : system_clock();
  // Detached: the watch runs for as long as the engine does.
  orvex_engine::JoinHandle<void> watch = orvex_engine::spawn(*engine, watch_loop(std::move(host), std::move(clock)));
}

std::size_t restores_running() { return RESTORES.load(); }

void reset_for_tests() {
  {
    const std::lock_guard lock(LAST_MU);
    LAST.reset();
  }
  OFF_SCREEN.store(false);
}

}  // namespace orvex_windows::console_watch
