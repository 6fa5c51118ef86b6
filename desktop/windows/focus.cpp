#include "desktop/windows/focus.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/task_count.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows {

namespace {

constexpr std::string_view kLogTarget = "orvex_windows::windows::focus";
constexpr std::string_view kHostUi = "host-ui";

// Keyboard hand-overs so far; a check that finds a newer one than its own ends.
std::atomic<std::uint64_t> FOCUS_GEN{0};
std::atomic<std::size_t> CHECKS{0};

ApiError no_window(std::string_view id) { return ApiError("not_found", "no window " + std::string(id)); }

// The window id inside a window's content or frame label; none for any other label.
std::optional<std::string_view> window_of_label(std::string_view label) {
  if (label.size() > 10 && label.starts_with(kContentPrefix)) return label.substr(kContentPrefix.size());
  if (label.size() >= 9 && label.starts_with(kFramePrefix)) return label.substr(kFramePrefix.size());
  return std::nullopt;
}

// The active workspace as `WindowInfo::shown_in` takes it.
std::optional<std::string_view> workspace_view(const std::optional<std::string>& active) {
  return active ? std::optional<std::string_view>(*active) : std::nullopt;
}

// Gives the view the keyboard on the main thread. Native views are reached only from there.
void focus_natively(Host& host, std::shared_ptr<orvex_native_views::NativeViews> views, std::string label) {
  const bool posted = api::main_thread(host).post(
      [views = std::move(views), label = std::move(label)] { views->focus(label); });
  if (!posted) ORVEX_LOG_DEBUG(kLogTarget, "focus: the main thread takes no more work; the keyboard stays");
}

bool superseded(std::uint64_t generation) { return FOCUS_GEN.load(std::memory_order_seq_cst) != generation; }

orvex_json::Value reclaimed_details(const std::string& intended, const std::optional<std::string>& held,
                                    std::int64_t after_ms) {
  orvex_json::Object details;
  details.push_back("intended", orvex_json::Value(intended));
  details.push_back("held", held ? orvex_json::Value(*held) : orvex_json::Value(nullptr));
  details.push_back("afterMs", orvex_json::Value(after_ms));
  return orvex_json::Value(std::move(details));
}

// The checks of one hand-over, made at fixed points after `given` on the registry's clock.
orvex_engine::Task<void> check_keyboard(TaskCount count, std::shared_ptr<Host> host,
                                        std::shared_ptr<const orvex_clock::Clock> clock,
                                        std::shared_ptr<orvex_native_views::NativeViews> views,
                                        std::uint64_t generation, orvex_clock::SteadyTime given) {
  (void)count;
  std::chrono::milliseconds after{0};
  for (const std::chrono::milliseconds wait : kKeyboardChecks) {
    after += wait;
    co_await orvex_engine::sleep_until(*clock, given + after);
    if (superseded(generation)) co_return;
    const std::optional<std::string> intended = intended_keyboard(*host);
    if (!intended) co_return;

    std::optional<std::string> stale;
    {
      auto state = api::win_state(*host);
      if (!state) co_return;
      if (state->keyboard_target != intended) {
        stale = state->keyboard_target;
        state->keyboard_target = intended;
      }
    }
    if (stale) {
      ORVEX_LOG_DEBUG(kLogTarget, "focus: the keyboard was aimed at {} but {} is focused now", *stale, *intended);
    }

    std::vector<std::string> one{*intended};
    const std::vector<std::string> holds = co_await views->first_responder_labels(std::move(one));
    if (superseded(generation)) co_return;
    if (!holds.empty()) continue;

    std::vector<std::string> every = all_surface_labels(*host);
    const std::vector<std::string> holders = co_await views->first_responder_labels(std::move(every));
    if (superseded(generation)) co_return;
    const std::optional<std::string> holder =
        holders.empty() ? std::nullopt : std::optional<std::string>(holders.front());
    ORVEX_LOG_WARN(kLogTarget, "focus: {} holds the keyboard {}ms after it was given to {}; taking it back",
                   holder.value_or("nobody"), after.count(), *intended);
    const orvex_json::Value details = reclaimed_details(*intended, holder, after.count());
    seams::leaves_arc(*host)->trace(*host, "core", "focus.reclaimed", details);
    focus_natively(*host, views, *intended);
  }
}

}  // namespace

std::expected<orvex_json::Value, ApiError> focus_window(Host& host, std::string_view id) {
  const std::expected<WindowInfo, ApiError> found = find_window(host, id);
  if (!found) return std::unexpected(found.error());

  std::optional<std::string> hosting;
  if (found->host_id) {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    const WindowInfo* top = state->find(*found->host_id);
    if (top != nullptr && top->id != id && std::ranges::find(top->tabs, id) != top->tabs.end()) hosting = top->id;
  }
  // The tab subsystem shows the tab in its host; from here on the host is the window focused.
  if (hosting) (void)seams::leaves_arc(host)->tab_activate(host, id);
  const std::string target = hosting ? *hosting : std::string(id);

  bool reordered = false;
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    if (state->find(target) == nullptr) return std::unexpected(no_window(target));  // closed meanwhile
    const std::vector<std::string> before = stacking::stacking_order(*state);
    state->focused = target;
    tabs::ops::remember_focus(*state, target);
    state->top_z += 1;
    WindowInfo* record = state->find(target);
    record->z = state->top_z;
    record->attention = false;
    reordered = stacking::stacking_order(*state) != before;
  }
  if (reordered) restack(host);

  focus_webview_of(host, target);
  host.window_hooks().focused(target);
  push_state(host);

  orvex_json::Object answer;
  answer.push_back("focused", orvex_json::Value(true));
  return orvex_json::Value(std::move(answer));
}

std::optional<std::string> cycle_focus(Host& host) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  std::optional<std::string> next;
  {
    auto state = api::win_state(host);
    if (!state) return std::nullopt;
    std::vector<const std::string*> shown;
    for (const WindowInfo& record : state->windows) {
      if (!record.host_id && record.shown_in(workspace_view(active))) shown.push_back(&record.id);
    }
    if (shown.empty()) return std::nullopt;
    auto at = state->focused
                  ? std::ranges::find_if(shown, [&](const std::string* id) { return *id == *state->focused; })
                  : shown.end();
    next = at == shown.end() || std::next(at) == shown.end() ? *shown.front() : **std::next(at);
  }
  (void)focus_window(host, *next);
  return next;
}

void focus_frontmost_visible(Host& host) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  {
    auto state = api::win_state(host);
    if (!state) return;
    const WindowInfo* front = nullptr;
    for (const WindowInfo& record : state->windows) {
      if (record.host_id || !record.shown_in(workspace_view(active))) continue;
      // On equal z the later one is drawn on top.
      if (front == nullptr || record.z >= front->z) front = &record;
    }
    state->focused = front != nullptr ? std::optional<std::string>(front->id) : std::nullopt;
  }
  focus_fallback(host);
}

void focus_fallback(Host& host) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  std::optional<std::string> kept;
  {
    auto state = api::win_state(host);
    if (!state) return;
    if (state->focused) {
      const WindowInfo* top = tabs::host_of(*state, *state->focused);
      if (top != nullptr && top->shown_in(workspace_view(active))) kept = state->focused;
    }
  }
  hand_keyboard(host, kHostUi);
  if (kept) focus_webview_of(host, *kept);
}

void focus_webview_of(Host& host, std::string_view id) {
  std::optional<std::string> label;
  {
    auto state = api::win_state(host);
    if (!state) return;
    label = keyboard_label_of(*state, id);
  }
  if (label) hand_keyboard(host, *label);
}

std::optional<std::string> keyboard_label_of(const WindowState& state, std::string_view id) {
  const WindowInfo* record = state.find(id);
  if (record == nullptr) return std::nullopt;
  if (has_content_view(record->kind)) return content_label(tabs::content_target(state, id));
  return frame_label(id);
}

std::optional<std::string> intended_keyboard(Host& host) {
  auto state = api::win_state(host);
  if (!state || !state->keyboard_target) return std::nullopt;
  const std::string& recorded = *state->keyboard_target;
  const std::optional<std::string_view> window = window_of_label(recorded);
  if (window && state->focused && *state->focused != *window) {
    if (std::optional<std::string> label = keyboard_label_of(*state, *state->focused)) return label;
  }
  return recorded;
}

std::optional<std::string> keyboard_window(Host& host) {
  const std::optional<std::string> label = intended_keyboard(host);
  if (!label) return std::nullopt;
  const std::optional<std::string_view> window = window_of_label(*label);
  if (!window) return std::nullopt;
  return std::string(*window);
}

void hand_keyboard(Host& host, std::string_view label) {
  {
    auto state = api::win_state(host);
    if (!state) return;
    state->keyboard_target = std::string(label);
  }
  if (host.app() != nullptr) {
    if (std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host)) {
      focus_natively(host, std::move(views), std::string(label));
    }
  }
  reconcile_focus(host);
}

void reconcile_focus(Host& host) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr) return;
  WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return;
  const std::uint64_t generation = FOCUS_GEN.fetch_add(1, std::memory_order_seq_cst) + 1;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kLogTarget, "focus: no engine to check the keyboard hand-over on");
    return;
  }
  TaskCount count(CHECKS);
  const orvex_clock::SteadyTime given = registry->clock().steady_now();
  // Detached: the checks end by themselves after the last one, or at a newer hand-over.
  orvex_engine::JoinHandle<void> checks = orvex_engine::spawn(
      *engine, check_keyboard(std::move(count), host.arc(), registry->clock_handle(), std::move(views), generation,
                              given));
}

void set_attention(Host& host, std::string_view id, bool on) {
  {
    auto state = api::win_state(host);
    if (!state) return;
    WindowInfo* record = state->find(id);
    if (record == nullptr || record->attention == on) return;
    record->attention = on;
  }
  push_state(host);
}

void reload_content(Host& host, std::string_view id) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr) return;
  const bool posted = api::main_thread(host).post(
      [views = std::move(views), label = content_label(id)] { views->reload(label); });
  if (!posted) ORVEX_LOG_DEBUG(kLogTarget, "the main thread takes no more work; window {} is not reloaded", id);
}

std::size_t keyboard_checks_running() { return CHECKS.load(); }

namespace tabs::ops {

void remember_focus(WindowState& state, std::string_view id) {
  const std::string target = tabs::content_target(state, id);
  const WindowInfo* record = state.find(target);
  if (record == nullptr || !record->app_id) return;
  state.last_focused_by_app.insert_or_assign(*record->app_id, target);
}

}  // namespace tabs::ops

}  // namespace orvex_windows::windows
