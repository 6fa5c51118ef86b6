#include "desktop/windows/lazy_overlays.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/native-views/api.h"
#include "desktop/native-views/overlays.h"
#include "desktop/native-views/speakers.h"
#include "desktop/native-views/ui_pages.h"
#include "desktop/shared/chrome/rect.h"
#include "desktop/shared/permissions/permission_layer.h"
#include "desktop/telemetry/inflight.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/telemetry/timed.h"
#include "desktop/windows/api.h"
#include "desktop/windows/brief.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/console.h"
#include "desktop/windows/permission_layer.h"
#include "desktop/windows/pill.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/task_count.h"
#include "desktop/windows/windows.h"
#include "libs/platform/clock/clock.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/log/log.h"
#include "libs/platform/thread/thread.h"

namespace orvex_windows::windows {

namespace {

using orvex_host::host::Host;
using orvex_native_views::NativeViews;
using SteadyClock = std::chrono::steady_clock;

orvex_native_views::Rect native_rect(const WindowRect& r) { return {r.x, r.y, r.width, r.height}; }

// The five lazy overlays: label, page query, the name their creation is timed under (a literal, so
// that the timer may keep it), and their first rectangle on a content area of w × h points.
struct Row {
  std::string_view label;
  std::string_view query;
  std::string_view timing;
  WindowRect (*first)(double w, double h);
};

constexpr std::array<Row, 5> kOverlays = {{
    {"wm-permission", "mode=permission", "overlay.addChild.permission",
     [](double w, double) {
       namespace card = orvex_desktop_permissions::permission_layer;
       const double height = card::CardShape{}.height();
       return WindowRect{std::max(w - card::kCardWidth - card::kCardMargin, 0.0), card::kCardMargin, card::kCardWidth,
                         height};
     }},
    {"wm-console", "mode=console", "overlay.addChild.console",
     [](double w, double h) { return WindowRect{0, 0, w, canvas::kConsoleFraction * h}; }},
    {"wm-palette", "mode=palette", "overlay.addChild.palette",
     [](double w, double) { return WindowRect{std::max((w - 620) / 2, 0.0), 120, 620, 420}; }},
    {"wm-textbar", "mode=textbar", "overlay.addChild.textbar",
     [](double w, double h) { return WindowRect{std::max((w - 560) / 2, 0.0), std::max(h - 52 - 20, 0.0), 560, 52}; }},
    {"wm-brief", "mode=brief", "overlay.addChild.brief",
     [](double w, double h) { return WindowRect{std::max(w - canvas::kBriefDefault, 0.0), 0, canvas::kBriefDefault, h}; }},
}};

const Row* row_of(std::string_view label) {
  const auto found = std::find_if(kOverlays.begin(), kOverlays.end(), [&](const Row& row) { return row.label == label; });
  return found == kOverlays.end() ? nullptr : &*found;
}

constexpr std::chrono::seconds kPrewarmDelay{2};
constexpr std::chrono::milliseconds kPrewarmPause{300};
constexpr std::chrono::milliseconds kToggleDelay{300};

// ---- process-wide state ----

std::mutex HANDED_OFF_MU;
std::set<std::string, std::less<>> HANDED_OFF;  // guarded by HANDED_OFF_MU
// Held for the whole of one creation: checking for the view and making it never interleave.
std::mutex CREATING;
std::atomic<bool> PREWARMED{false};
std::atomic<std::size_t> OVERLAY_TASKS{0};

std::atomic<bool> ASKED{false};
std::atomic<std::size_t> FURNITURE_TASKS{0};

// Posts a job that records how long the main thread's queue took to reach it.
void probe_main_queue(Host& host) {
  const SteadyClock::time_point posted = SteadyClock::now();
  (void)api::main_thread(host).post(
      [posted] { orvex_telemetry::perf::record("overlay.mainQueue", SteadyClock::now() - posted); });
}

// What a hand-off worker and pre-warming do for one overlay, on the blocking pool: make it, and
// bring it to its panel's state when this call made it. Whether it was made here.
bool make_and_reapply(Host& host, const lazy_overlays::Spec& spec) {
  const lazy_overlays::Created created = lazy_overlays::create(host, spec);
  if (created.made) lazy_overlays::reapply(host, spec.label);
  return created.made;
}

// Takes the label out of the hand-offs when the worker ends, however it ends (also when the
// engine frees it unstarted), so that a later `ensure` can try again.
class HandedOff {
 public:
  explicit HandedOff(std::string label) : label_(std::move(label)) {}
  HandedOff(HandedOff&& other) noexcept : label_(std::exchange(other.label_, std::nullopt)) {}
  HandedOff(const HandedOff&) = delete;
  HandedOff& operator=(const HandedOff&) = delete;
  HandedOff& operator=(HandedOff&&) = delete;
  ~HandedOff() {
    if (label_) lazy_overlays::release_hand_off(*label_);
  }

 private:
  std::optional<std::string> label_;
};

orvex_engine::Task<void> hand_off(TaskCount count, HandedOff handed, std::shared_ptr<Host> host,
                                  lazy_overlays::Spec spec) {
  const TaskCount mine = std::move(count);
  const HandedOff release = std::move(handed);
  auto step = [&host, &spec] { return make_and_reapply(*host, spec); };
  (void)co_await orvex_engine::blocking(std::move(step));
}

orvex_engine::Task<void> prewarm(TaskCount count, std::shared_ptr<Host> host,
                                 std::shared_ptr<const orvex_clock::Clock> clock) {
  const TaskCount mine = std::move(count);
  co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kPrewarmDelay);
  const orvex_telemetry::perf::inflight::InFlight in_flight = orvex_telemetry::perf::inflight::enter("overlay.prewarm");
  const SteadyClock::time_point started = SteadyClock::now();
  for (const Row& row : kOverlays) {
    const std::optional<lazy_overlays::Spec> spec = lazy_overlays::spec(row.label);
    auto step = [&host, &spec] { return make_and_reapply(*host, *spec); };
    const bool made = co_await orvex_engine::blocking(std::move(step));
    // An overlay that existed already, or could not be made, costs no pause.
    if (made) co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kPrewarmPause);
  }
  orvex_telemetry::perf::record("overlay.prewarm", SteadyClock::now() - started);
}

orvex_engine::Task<void> tell_open(TaskCount count, std::shared_ptr<Host> host,
                                   std::shared_ptr<const orvex_clock::Clock> clock, std::string label,
                                   std::string_view event) {
  const TaskCount mine = std::move(count);
  co_await orvex_engine::sleep_until(*clock, clock->steady_now() + kToggleDelay);
  if (host->app() == nullptr) co_return;
  if (std::shared_ptr<NativeViews> views = api::views(*host)) (void)views->emit_to(label, event, "true");
}

orvex_engine::Task<void> furniture_fallback(TaskCount count, std::shared_ptr<Host> host,
                                            std::shared_ptr<const orvex_clock::Clock> clock) {
  const TaskCount mine = std::move(count);
  co_await orvex_engine::sleep_until(*clock, clock->steady_now() + furniture::kFallbackAfter);
  if (!ASKED.load()) {
    ORVEX_LOG_WARN(furniture::kLogTarget,
                   "furniture: no first frame from the desktop after {} s; making the pill and the overlays anyway",
                   furniture::kFallbackAfter.count());
  }
  furniture::make(*host);
}

// The registry's clock, the host held and the engine to wait on; none when one is missing.
struct Waiter {
  orvex_engine::Engine* engine = nullptr;
  std::shared_ptr<Host> host;
  std::shared_ptr<const orvex_clock::Clock> clock;
};
std::optional<Waiter> waiter(Host& host) {
  WindowRegistry* registry = api::win(host);
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (registry == nullptr || engine == nullptr) return std::nullopt;
  std::shared_ptr<Host> held = host.arc();
  if (!held) return std::nullopt;  // the host is being torn down
  return Waiter{engine, std::move(held), registry->clock_handle()};
}

void say(FILE* stream, const std::string& line) {
  const std::string text = "[orvex-desktop] " + line + "\n";
  std::fputs(text.c_str(), stream);
}

}  // namespace

namespace lazy_overlays {

std::optional<Spec> spec(std::string_view label) {
  const Row* row = row_of(label);
  if (row == nullptr) return std::nullopt;
  return Spec{std::string(row->label), std::string(row->query), std::string(row->timing)};
}

bool ensure(Host& host, std::string_view label) {
  if (host.app() == nullptr) return false;
  std::shared_ptr<NativeViews> views = api::views(host);
  if (views == nullptr) return false;
  if (views->has(label)) return true;
  std::optional<Spec> found = spec(label);
  if (!found) return false;
  // Made here only on a thread that may wait for the main thread: neither the main thread itself
  // nor an engine worker (whose wait would hold up every task queued behind it, and the main
  // thread's own wait for one of them) waits for a web view to be made. Those hand it to the
  // engine's blocking pool, and `reapply` brings it to what its panel wants by then.
  if (!orvex_telemetry::perf::inflight::on_main_thread() && orvex_engine::Engine::current() == nullptr) {
    return create(host, *found).exists;
  }
  {
    std::lock_guard lock(HANDED_OFF_MU);
    if (!HANDED_OFF.insert(std::string(label)).second) return false;
  }
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::shared_ptr<Host> held = host.arc();
  if (engine == nullptr || !held) {
    ORVEX_LOG_WARN(kLogTarget, "no engine to make the {} overlay on; a later request tries again", label);
    release_hand_off(label);
    return false;
  }
  TaskCount count(OVERLAY_TASKS);
  HandedOff handed{std::string(label)};
  // Detached: the worker ends by itself and then releases the hand-off.
  orvex_engine::JoinHandle<void> started = orvex_engine::spawn(
      *engine, hand_off(std::move(count), std::move(handed), std::move(held), std::move(*found)));
  return false;
}

Created create(Host& host, const Spec& spec) {
  if (host.app() == nullptr) return {};
  const std::lock_guard creating(CREATING);
  std::shared_ptr<NativeViews> views = api::views(host);
  if (views == nullptr) return {};
  if (views->has(spec.label)) return {.exists = true, .made = false};
  if (api::main_window(host) == nullptr) return {};
  const Row* row = row_of(spec.label);
  if (row == nullptr) return {};
  const auto [w, h] = window_inner_size(host);

  orvex_native_views::ViewSpec view;
  view.label = spec.label;
  view.url = std::string(orvex_native_views::ui_url::kBase) + ui_url(host, spec.query);
  view.frame = native_rect(row->first(w, h));
  view.ipc = true;
  view.transparent = true;

  probe_main_queue(host);
  const std::expected<void, std::string> added =
      orvex_telemetry::perf::timed(row->timing, [&] { return views->add_child(view); });
  if (!added) {
    ORVEX_LOG_WARN(kLogTarget, "could not create the {} overlay: {}", spec.label, added.error());
    return {};
  }
  views->set_hidden(spec.label, true);
  if (spec.label == "wm-console") {
    const std::shared_ptr<orvex_native_views::speakers::Speakers> speakers = api::speakers(host);
    const std::vector<std::string> switched = orvex_telemetry::perf::timed("overlay.speakers", [&] {
      return speakers ? speakers->enable_for(spec.label) : std::vector<std::string>{};
    });
    if (switched.empty()) {
      ORVEX_LOG_WARN(kLogTarget, "voice: the console cannot choose a speaker; it plays on the default");
    }
  }
  return {.exists = true, .made = true};
}

void reapply(Host& host, std::string_view label) {
  if (host.app() == nullptr) return;
  if (label == "wm-permission") {
    permission_layer::place(host);
    return;
  }
  if (label == "wm-brief") {
    place_brief(host);
    return;
  }
  if (label != "wm-console" && label != "wm-palette" && label != "wm-textbar") return;

  bool open = false;
  std::optional<std::string> keyboard;
  {
    auto state = api::win_state(host);
    if (!state) return;
    open = label == "wm-console" ? state->console_open
           : label == "wm-palette" ? state->palette_open
                                   : state->textbar_open;
    keyboard = state->keyboard_target;
  }
  if (!open) return;
  resize_console(host);
  std::shared_ptr<NativeViews> views = api::views(host);
  // The text bar is shown by its own placement.
  if (views != nullptr && label != "wm-textbar") views->set_hidden(label, false);
  restack(host);
  if (views != nullptr && keyboard == label) views->focus(label);
}

void release_hand_off(std::string_view label) {
  std::lock_guard lock(HANDED_OFF_MU);
  if (auto found = HANDED_OFF.find(label); found != HANDED_OFF.end()) HANDED_OFF.erase(found);
}

void page_ready(Host& host, std::string_view label) {
  if (label == "host-ui") {
    if (PREWARMED.exchange(true)) return;
    std::optional<Waiter> w = waiter(host);
    if (!w) {
      // Nothing to wait on: a later report from the desktop page tries again.
      ORVEX_LOG_WARN(kLogTarget, "no engine or registry to make the overlays ahead of use on");
      PREWARMED.store(false);
      return;
    }
    TaskCount count(OVERLAY_TASKS);
    orvex_engine::JoinHandle<void> started =
        orvex_engine::spawn(*w->engine, prewarm(std::move(count), std::move(w->host), std::move(w->clock)));
    return;
  }
  if (label != "wm-palette" && label != "wm-textbar") return;
  const bool palette = label == "wm-palette";
  {
    auto state = api::win_state(host);
    if (!state) return;
    if (!(palette ? state->palette_open : state->textbar_open)) return;
  }
  std::optional<Waiter> w = waiter(host);
  if (!w) return;
  TaskCount count(OVERLAY_TASKS);
  const std::string_view event = palette ? "wm://palette-toggle" : "wm://textbar-toggle";
  orvex_engine::JoinHandle<void> started = orvex_engine::spawn(
      *w->engine, tell_open(std::move(count), std::move(w->host), std::move(w->clock), std::string(label), event));
}

std::size_t tasks_running() { return OVERLAY_TASKS.load(); }

void reset_for_tests() {
  PREWARMED.store(false);
  std::lock_guard lock(HANDED_OFF_MU);
  HANDED_OFF.clear();
}

}  // namespace lazy_overlays

namespace furniture {

void after_first_frame(Host& host) { make(host); }

void fallback(Host& host) {
  std::optional<Waiter> w = waiter(host);
  if (!w) return;
  TaskCount count(FURNITURE_TASKS);
  orvex_engine::JoinHandle<void> started =
      orvex_engine::spawn(*w->engine, furniture_fallback(std::move(count), std::move(w->host), std::move(w->clock)));
}

void make(Host& host) {
  if (ASKED.exchange(true)) return;
  if (host.app() == nullptr) return;
  std::shared_ptr<Host> held = host.arc();
  if (!held) return;
  try {
    std::thread poster = orvex_thread::start("wm-furniture-post", [held, count = TaskCount(FURNITURE_TASKS)] {
      orvex_engine::MainQueue& main = api::main_thread(*held);
      (void)main.post([held] { add_pill(*held); });
      (void)main.post([held] { add_overlays(*held); });
    });
    poster.detach();
  } catch (const std::exception&) {
    // No thread to post from: the furniture is not made.
  }
}

void add_pill(Host& host) {
  if (host.app() == nullptr) return;
  std::shared_ptr<NativeViews> views = api::views(host);
  if (views == nullptr || api::main_window(host) == nullptr) return;
  const double h = window_inner_size(host).second;

  orvex_native_views::ViewSpec view;
  view.label = "wm-pill";
  view.url = std::string(orvex_native_views::ui_url::kBase) + ui_url(host, "mode=pill");
  view.frame = {20, std::max(h - 34 - 20, 0.0), 34, 34};
  view.ipc = true;
  view.transparent = true;
  // The pill's page runs the call's microphone.
  view.microphone = true;
  const std::expected<void, std::string> added =
      orvex_telemetry::perf::timed("startup.webview.pill", [&] { return views->add_child(view); });
  if (!added) {
    say(stderr, "the pill could not be made: " + added.error());
    return;
  }

  const std::shared_ptr<orvex_native_views::speakers::Speakers> speakers = api::speakers(host);
  const std::vector<std::string> switched = orvex_telemetry::perf::timed("startup.speakers", [&] {
    return speakers ? speakers->enable_for(view.label) : std::vector<std::string>{};
  });
  if (switched.empty()) {
    say(stderr, "voice: pill cannot choose a speaker; it will play on the system default");
  } else {
    std::string names;
    for (const std::string& name : switched) {
      if (!names.empty()) names += ", ";
      names += name;
    }
    say(stdout, "voice: pill speaker choice on (" + names + ")");
  }

  place_pill(host, pill_shape(host));
  restack(host);
}

void add_overlays(Host& host) {
  if (host.app() == nullptr) return;
  std::shared_ptr<NativeViews> views = api::views(host);
  if (views == nullptr || api::main_window(host) == nullptr) return;
  const auto [w, h] = window_inner_size(host);
  const orvex_native_views::overlays::ErrorSink errors = [](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
  };
  orvex_telemetry::perf::timed("startup.webview.overlays",
                               [&] { orvex_native_views::overlays::add(*views, w, h, errors); });
  orvex_telemetry::perf::startup("overlayWebviews");
  restack(host);
}

std::size_t tasks_running() { return FURNITURE_TASKS.load(); }

void reset_for_tests() { ASKED.store(false); }

}  // namespace furniture

}  // namespace orvex_windows::windows
