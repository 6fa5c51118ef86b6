#include "desktop/windows/pill.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string_view>

#include "desktop/host/host.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/task_count.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows {

namespace {

using orvex_host::host::Host;

inline constexpr std::string_view kLogTarget = "orvex_windows::windows::pill";
inline constexpr std::string_view kPillLabel = "wm-pill";
inline constexpr std::string_view kTextbarLabel = "wm-textbar";
inline constexpr std::string_view kTextbarToggle = "wm://textbar-toggle";

std::atomic<std::size_t> ANIMATIONS{0};

double target_width(std::uint8_t shape) { return shape != 0 ? pill::kExpandedWidth : pill::kCompactWidth; }

bool call_is_live(Host& host) { return seams::leaves_arc(host)->call_live(host); }

// One step of the width animation for `shape`: records the width and places the pill with it.
// False, without placing, when a newer shape took over.
bool draw_width(Host& host, std::uint8_t shape, double width) {
  bool docked = false;
  TaskArea shelf;
  {
    auto state = api::win_state(host);
    if (!state || state->pill_shape != shape) return false;
    state->pill_width = width;
    docked = state->sidebar_docked;
    shelf = state->task_area;
  }
  const bool live = call_is_live(host);
  place_pill_docked(host, docked, live, shelf.height, shelf.present, width);
  return true;
}

orvex_engine::Task<void> animate_width(TaskCount count, std::shared_ptr<Host> host, std::uint8_t shape, double from,
                                       double target, orvex_clock::SteadyTime began) {
  (void)count;
  WindowRegistry* registry = api::win(*host);
  if (registry == nullptr) co_return;
  // The host keeps the registry, and with it the clock, while this task holds the host.
  const orvex_clock::Clock& clock = registry->clock();
  const double seconds = std::chrono::duration<double>(pill::kAnimation).count();
  for (;;) {
    const double elapsed = std::chrono::duration<double>(clock.steady_now() - began).count();
    const double f = std::min(elapsed / seconds, 1.0);
    if (!draw_width(*host, shape, from + canvas::ease_out(f) * (target - from))) co_return;
    if (f >= 1) co_return;
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + pill::kFrame);
  }
}

void start_animation(Host& host, std::uint8_t shape, double from, double target) {
  WindowRegistry* registry = api::win(host);
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::shared_ptr<Host> held = registry != nullptr && engine != nullptr ? host.arc() : nullptr;
  if (!held) {
    // Nothing to time the animation on: the pill takes its new width at once rather than keeping
    // the old one.
    if (engine == nullptr) ORVEX_LOG_WARN(kLogTarget, "pill: no engine to animate the width on; it changes at once");
    draw_width(host, shape, target);
    return;
  }
  TaskCount count(ANIMATIONS);
  // Detached: it ends at its last frame, or at its first frame after a newer shape took over.
  orvex_engine::JoinHandle<void> animation = orvex_engine::spawn(
      *engine, animate_width(std::move(count), std::move(held), shape, from, target, registry->clock().steady_now()));
}

}  // namespace

namespace pill {

std::size_t animations_running() { return ANIMATIONS.load(); }

}  // namespace pill

void place_pill(Host& host, std::uint8_t shape) {
  if (host.app() == nullptr) return;
  double width = 0;
  bool docked = false;
  bool console_fullscreen = false;
  {
    auto state = api::win_state(host);
    if (!state) return;
    width = state->pill_width > 0 ? state->pill_width : target_width(shape);
    docked = state->sidebar_docked;
    console_fullscreen = state->console_fullscreen;
  }
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr) return;
  const bool exists = views->has(kPillLabel);
  if (console_fullscreen) {
    if (exists) views->set_hidden(kPillLabel, true);
    return;
  }
  if (exists) views->set_hidden(kPillLabel, false);
  const bool live = call_is_live(host);
  const TaskArea shelf = pill_tasks::task_area(host);
  place_pill_docked(host, docked, live, shelf.height, shelf.present, width);
}

void place_pill_docked(Host& host, bool docked, bool call_live, std::uint16_t task_height, bool task_present,
                       double width) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (views == nullptr || window == nullptr || !views->has(kPillLabel)) return;
  const std::optional<std::pair<double, double>> size = known_inner_size(host);
  if (!size) return;
  const double area_height = size->second;
  const double t = task_height;
  orvex_native_views::Rect rect;
  if (docked) {
    const double h = (call_live ? pill::kDockedLiveHeight : pill::kBarHeight) + t;
    rect = {pill::kDockedLeft, std::max(area_height - h - pill::kDockedBottom, 0.0), pill::kDockedWidth, h};
  } else {
    const double h = task_present ? t + pill::kShelfGap + pill::kBarHeight : pill::kBarHeight + t;
    rect = {pill::kFloatingLeft, std::max(area_height - h - pill::kFloatingBottom, 0.0),
            std::max(width, t > 0 ? pill::kShelfMinWidth : 0.0), h};
  }
  // One posted job: the position, then the size.
  views->set_frame(kPillLabel, rect);
}

void set_pill_shape(Host& host, std::uint8_t shape) {
  double from = 0;
  {
    auto state = api::win_state(host);
    if (!state) return;
    if (state->pill_shape == shape) return;
    state->pill_shape = shape;
    if (state->pill_width <= 0) state->pill_width = pill::kCompactWidth;
    from = state->pill_width;
  }
  const double target = target_width(shape);
  if (host.app() != nullptr && std::abs(target - from) >= 0.5) start_animation(host, shape, from, target);
  restack(host);
}

std::uint8_t pill_shape(Host& host) {
  auto state = api::win_state(host);
  return state ? state->pill_shape : 0;
}

bool pill_is_hovered(Host& host) {
  auto state = api::win_state(host);
  return state ? state->pill_hovered : false;
}

bool set_pill_hovered(Host& host, bool hovered) {
  if (auto state = api::win_state(host)) state->pill_hovered = hovered;
  return hovered;
}

std::optional<WindowRect> pill_anchor_rect(Host& host) {
  if (host.app() == nullptr) return std::nullopt;
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (window == nullptr) return std::nullopt;
  double width = 0;
  bool docked = false;
  {
    auto state = api::win_state(host);
    if (!state) return std::nullopt;
    width = state->pill_width > 0 ? state->pill_width : pill::kCompactWidth;
    docked = state->sidebar_docked;
  }
  const std::optional<std::pair<double, double>> size = known_inner_size(host);
  if (!size) return std::nullopt;
  const double area_height = size->second;
  if (docked) {
    return WindowRect{pill::kDockedLeft, std::max(area_height - pill::kBarHeight - pill::kDockedBottom, 0.0),
                      pill::kDockedWidth, pill::kBarHeight};
  }
  return WindowRect{pill::kFloatingLeft, std::max(area_height - pill::kBarHeight - pill::kFloatingBottom, 0.0), width,
                    pill::kBarHeight};
}

namespace pill_tasks {

TaskArea make(bool present, std::optional<double> height) {
  if (!present) return {};
  TaskArea area;
  area.present = true;
  if (height && std::isfinite(*height) && *height > 0) {
    area.height = static_cast<std::uint16_t>(std::round(std::min(*height, pill::kShelfMaxHeight)));
  }
  return area;
}

TaskArea task_area(Host& host) {
  auto state = api::win_state(host);
  return state ? state->task_area : TaskArea{};
}

void set_task_area(Host& host, TaskArea area) {
  std::uint8_t shape = 0;
  {
    auto state = api::win_state(host);
    if (!state) return;
    if (state->task_area == area) return;
    state->task_area = area;
    shape = state->pill_shape;
  }
  place_pill(host, shape);
}

}  // namespace pill_tasks

bool textbar_is_open(Host& host) {
  auto state = api::win_state(host);
  return state ? state->textbar_open : false;
}

void set_textbar_open(Host& host, bool open) {
  {
    auto state = api::win_state(host);
    if (!state) return;
    state->textbar_open = open;
  }
  place_textbar(host);
  restack(host);
  if (host.app() != nullptr) {
    // A page made later learns the flag when it reports itself ready.
    if (std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host)) {
      views->emit_to(kTextbarLabel, kTextbarToggle, open ? "true" : "false");
    }
  }
  if (open) {
    hand_keyboard(host, kTextbarLabel);
  } else {
    focus_fallback(host);
  }
}

void set_textbar_height(Host& host, double height) {
  const double wanted = orvex_desktop_chrome::textbar_height(height);
  {
    auto state = api::win_state(host);
    if (!state) return;
    if (std::abs(state->textbar_height - wanted) < 0.5) return;
    state->textbar_height = wanted;
  }
  place_textbar(host);
}

void place_textbar(Host& host) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  if (views == nullptr || window == nullptr) return;
  const std::optional<std::pair<double, double>> size = known_inner_size(host);
  if (!size) return;
  const auto [w, h] = *size;

  bool open = false;
  bool console_fullscreen = false;
  double recorded = 0;
  {
    auto state = api::win_state(host);
    if (!state) return;
    open = state->textbar_open;
    recorded = state->textbar_height;
    console_fullscreen = state->console_fullscreen;
  }
  const Insets insets = settled_panels(host);
  const double left = insets.sidebar;
  const double right = insets.brief + insets.inbox;
  const double top = insets.console;

  if (!open || console_fullscreen) {
    if (views->has(kTextbarLabel)) views->set_hidden(kTextbarLabel, true);
    return;
  }

  // The free area's edges, as the canvas lays windows out.
  const double gap = (left > 0 || right > 0 || top > 0) ? canvas::kGap : 0;
  const double lx = left > 0 ? left : gap;
  const double rx = right > 0 ? right : gap;
  const double upper = top + gap;
  const double bar_height = orvex_desktop_chrome::textbar_height(recorded);
  const double lowest = h - gap - bar_height;
  const double highest = std::max(lowest, upper);

  // Not made yet: it is placed again once made.
  if (!lazy_overlays::ensure(host, kTextbarLabel)) return;

  const double span = std::max(w - rx - lx, 1.0);
  const double width = std::min(span, pill::kTextbarMaxWidth);
  const double x = lx + (span - width) / 2;
  const double y = std::min(std::max(lowest - pill::kTextbarLift, upper), highest);
  views->set_frame(kTextbarLabel, {x, y, width, bar_height});
  views->set_hidden(kTextbarLabel, false);
}

void voice_hover(Host& host, bool over, bool call_live_phase) {
  set_pill_hovered(host, over);
  set_pill_shape(host, over && call_live_phase ? 1 : 0);
}

void voice_phase_changed(Host& host, bool was_live, bool is_live) {
  set_pill_shape(host, pill_is_hovered(host) && is_live ? 1 : 0);
  if (was_live != is_live) place_pill(host, pill_shape(host));
}

}  // namespace orvex_windows::windows
