#include "desktop/windows/state_push.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "desktop/host/events.h"
#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/shared/model/event.h"
#include "desktop/shared/permissions/waiting.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/glow_native.h"
#include "desktop/windows/restore_batch.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/log/log.h"
#include "libs/platform/text/white_space.h"

namespace orvex_windows::windows {

namespace {

using orvex_desktop_model::UiState;

constexpr std::string_view kLogTarget = "orvex_windows::windows::state_push";

// A displayed rectangle smaller than this in either direction is drawn as a widget.
constexpr double kWidgetWidth = 300;
constexpr double kWidgetHeight = 200;

// The registry as the host keeps it, shared, without the missing-registry log line: a push
// without one quietly does nothing.
std::shared_ptr<WindowRegistry> registry_arc(Host& host) {
  auto* held = orvex_host::host::state<std::shared_ptr<WindowRegistry>>(host);
  return held != nullptr ? *held : nullptr;
}

WindowRegistry* registry_of(Host& host) { return registry_arc(host).get(); }

// The UI state of a host without a registry: every list empty, every optional key absent, every
// flag false and every number 0.
UiState empty_state() {
  UiState state;
  state.fx_slow = 0;
  return state;
}

// The position on one axis whose window centre sits, relative to the free span, where it sat on
// the whole canvas extent.
double recentred(double position, double size, double extent, double free_start, double free_end) {
  const double centre = position + size / 2;
  // Multiplied before dividing, so that a window on a canvas with every panel closed keeps its
  // position exactly.
  return free_start + centre * (free_end - free_start) / std::max(extent, 1.0) - size / 2;
}

// The delayed push: waits on the registry's clock until its time, then sends unless the registry
// went away meanwhile.
// Ends a delayed push that never ran (its engine stopped, or refused it): without it, the pending
// mark would fold every later push into this one.
class Scheduled {
 public:
  explicit Scheduled(std::shared_ptr<WindowRegistry> registry) noexcept : registry_(std::move(registry)) {}
  Scheduled(Scheduled&&) noexcept = default;
  Scheduled(const Scheduled&) = delete;
  Scheduled& operator=(const Scheduled&) = delete;
  Scheduled& operator=(Scheduled&&) = delete;
  ~Scheduled() {
    if (registry_) registry_->push_coalescer().begin_delayed(registry_->clock().steady_now());
  }
  void ran() noexcept { registry_.reset(); }

 private:
  // Shared: the registry outlives the task's end, whoever else lets go of it first.
  std::shared_ptr<WindowRegistry> registry_;
};
orvex_engine::Task<void> delayed_send(std::shared_ptr<Host> host, Scheduled scheduled,
                                      std::shared_ptr<const orvex_clock::Clock> clock, orvex_clock::SteadyTime at) {
  co_await orvex_engine::sleep_until(*clock, at);
  scheduled.ran();
  WindowRegistry* registry = api::win(*host);  // logs the missing registry
  if (registry == nullptr) co_return;
  registry->push_coalescer().begin_delayed(registry->clock().steady_now());
  state_push::send(*host);
}

// ---- the chrome description ----

// What the chrome keys are read from: the window itself and the top-level window showing it.
struct ChromeSource {
  const WindowInfo& own;
  const WindowInfo& top;
  bool pinnable;
};

// A text of the window's own, whole, unless it is missing or blank.
orvex_json::Value filled(const std::optional<std::string>& text) {
  if (!text || orvex_text::trim(*text).empty()) return nullptr;
  return orvex_json::Value(*text);
}

struct ChromeKey {
  std::string_view key;
  orvex_json::Value (*of)(const ChromeSource&);
};

// The chrome description's own keys, in the order the frame page reads them.
constexpr std::array kChromeKeys = {
    ChromeKey{"x", [](const ChromeSource& s) { return orvex_json::Value(s.top.rect.x); }},
    ChromeKey{"y", [](const ChromeSource& s) { return orvex_json::Value(s.top.rect.y); }},
    ChromeKey{"width", [](const ChromeSource& s) { return orvex_json::Value(s.top.rect.width); }},
    ChromeKey{"height", [](const ChromeSource& s) { return orvex_json::Value(s.top.rect.height); }},
    ChromeKey{"title", [](const ChromeSource& s) { return filled(s.own.title); }},
    ChromeKey{"agent", [](const ChromeSource& s) { return filled(s.own.agent); }},
    ChromeKey{"sticky", [](const ChromeSource& s) { return orvex_json::Value(s.top.sticky); }},
    ChromeKey{"pinnable", [](const ChromeSource& s) { return orvex_json::Value(s.pinnable); }},
};

}  // namespace

UiState ui_state(Host& host) {
  const Insets insets = settled_panels(host);
  const auto [width, height] = window_inner_size(host);
  const FreeArea free = canvas::free_area(insets, width, height);
  const auto pinnable = sticky::pinnable_apps(host);
  const std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);

  UiState ui;
  {
    auto state = api::win_state(host);
    if (!state) return empty_state();
    ui.windows.reserve(state->windows.size());
    for (const WindowInfo& record : state->windows) {
      if (record.host_id) continue;
      WindowInfo& shown = ui.windows.emplace_back(record);
      leaves->tab_shown(*state, shown);
      shown.maximized = state->maximized.contains(record.id);
      shown.gadget = state->gadget_normals.contains(record.id);
      shown.pinnable = sticky::can_pin(shown, pinnable);
      WindowRect& rect = shown.rect;
      rect.x = recentred(rect.x, rect.width, width, free.left, free.right);
      rect.y = recentred(rect.y, rect.height, height, free.top, free.bottom);
      const WindowRect relative{rect.x - free.left, rect.y - free.top, rect.width, rect.height};
      const WindowRect fitted = orvex_desktop_chrome::layout::fit_rect(relative, std::max(free.width(), 1.0),
                                                                      std::max(free.height(), 1.0));
      shown.widget = fitted.width < kWidgetWidth || fitted.height < kWidgetHeight;
    }
    // The leaves below are called with the state locked, as they expect.
    ui.workspaces = leaves->workspaces(host);
    ui.inbox_pending = leaves->inbox_pending(host);
    const auto cards = leaves->pending_cards(host);
    ui.pending_permissions = orvex_desktop_permissions::waiting::permissions(cards);
    ui.background = leaves->background(host);
    ui.focused = state->focused;
    ui.launcher = state->launcher_open;
    ui.create_open = state->create_open;
    ui.expose = state->expose;
    ui.fullscreen = state->fullscreen;
    ui.console_open = state->console_open;
    ui.console_fullscreen = state->console_fullscreen;
    ui.sidebar_docked = state->sidebar_docked;
    ui.inbox_open = state->inbox_open;
    ui.brief_open = !state->brief_closed;
  }
  ui.active_workspace = seams::workspaces::active_id(host);
  ui.canvas_left = insets.sidebar;
  ui.canvas_top = insets.console;
  ui.canvas_right = insets.brief + insets.inbox;
  ui.fx_slow = UiState::fx_slow_of(std::getenv("ORVEX_FX_SLOW"));
  return ui;
}

void push_state(Host& host) {
  seams::leaves_arc(host)->session_mark_dirty();
  glow_native::sync(host, false);
  if (restore_batch::holding(host)) return;
  state_push::push(host);
}

std::expected<orvex_json::Value, ApiError> window_chrome(Host& host, std::string_view id) {
  const auto own = find_window(host, id);
  if (!own) return std::unexpected(own.error());
  const auto top = find_window(host, tabs::top_level_id(host, id));
  if (!top) return std::unexpected(top.error());
  const bool pinnable = top->sticky || sticky::can_pin(*top, sticky::pinnable_apps(host));
  const ChromeSource source{*own, *top, pinnable};

  orvex_json::Object chrome;
  chrome.reserve(kChromeKeys.size());
  for (const ChromeKey& entry : kChromeKeys) chrome.push_back(std::string(entry.key), entry.of(source));
  orvex_json::Value tab_chrome = seams::leaves_arc(host)->tab_chrome(host, id);
  if (orvex_json::Object* extra = tab_chrome.if_object()) {
    for (auto& [key, value] : extra->members()) chrome.set(std::move(key), std::move(value));
  }
  return orvex_json::Value(std::move(chrome));
}

orvex_desktop_model::UiState display_state(Host& host) {
  return seams::leaves_arc(host)->privacy_for_display(host, ui_state(host));
}

namespace state_push {

void push(Host& host) {
  WindowRegistry* registry = registry_of(host);
  if (registry == nullptr) return;
  const orvex_clock::SteadyTime now = registry->clock().steady_now();
  const Coalescer::Answer answer = registry->push_coalescer().request(now);
  switch (answer.decision) {
    case Coalescer::Decision::SendNow:
      send(host);
      return;
    case Coalescer::Decision::AlreadyScheduled:
      orvex_telemetry::perf::record("ui.state.folded", std::chrono::nanoseconds(0));
      return;
    case Coalescer::Decision::SendAfter:
      break;
  }
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    // Nothing can wait for the delay. Sending now keeps the change from being lost, and clearing
    // the pending mark keeps later pushes from folding into a push that never comes.
    ORVEX_LOG_WARN(kLogTarget, "no engine to delay the UI state push on: sending it now");
    registry->push_coalescer().begin_delayed(now);
    send(host);
    return;
  }
  std::shared_ptr<Host> held = host.arc();
  if (!held) {
    // The host is being torn down: nobody is left to see the push.
    registry->push_coalescer().begin_delayed(now);
    return;
  }
  orvex_engine::spawn(*engine,
                      delayed_send(std::move(held), Scheduled(registry_arc(host)), registry->clock_handle(), now + answer.delay));
}

void send(Host& host) {
  WindowRegistry* registry = registry_of(host);
  if (registry == nullptr) return;
  const std::lock_guard lock(registry->push_coalescer().send_lock());
  const auto started = std::chrono::steady_clock::now();
  orvex_desktop_model::UiState state = display_state(host);
  host.bus().emit(orvex_desktop_model::WmEvent(orvex_desktop_model::events::StateChanged{std::move(state)}));
  orvex_telemetry::perf::record("ui.state.push", std::chrono::steady_clock::now() - started);
}

}  // namespace state_push

}  // namespace orvex_windows::windows
