#include "desktop/windows/visibility.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/host.h"
#include "desktop/telemetry/perf_recorder.h"
#include "desktop/windows/api.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/task_count.h"
#include "desktop/windows/windows.h"
#include "libs/platform/engine/engine.h"
#include "libs/platform/engine/main_queue.h"
#include "libs/platform/engine/oneshot.h"
#include "libs/platform/engine/task.h"
#include "libs/platform/log/log.h"

namespace orvex_windows::windows {

namespace {

constexpr std::string_view kLogTarget = "orvex_windows::windows::visibility";
constexpr std::string_view kDesktopPage = "host-ui";

// In an arriving window's frame page: the leaving state is dropped and the entry animation of the
// body's first element starts again (reading its width forces the layout between the two steps).
constexpr std::string_view kFrameArrives =
    "(() => { document.documentElement.classList.remove('wm-leaving'); "
    "const first = document.body ? document.body.firstElementChild : null; "
    "if (first) { first.classList.remove('wm-enter'); void first.offsetWidth; first.classList.add('wm-enter'); } "
    "})()";
// In an arriving window's shown content page.
constexpr std::string_view kContentShown = "window.dispatchEvent(new Event('wm:shown'))";

// Visibility passes so far; a pass whose number is no longer the latest stops.
std::atomic<std::uint64_t> VISIBILITY_GEN{0};
// Passes and arrival scripts alive now.
std::atomic<std::size_t> TASKS{0};

// The shown flag last applied to each content view.
std::mutex CONTENT_VISIBLE_MU;
std::map<std::string, bool, std::less<>> CONTENT_VISIBLE;  // guarded by CONTENT_VISIBLE_MU

bool superseded(std::uint64_t generation) { return VISIBILITY_GEN.load(std::memory_order_seq_cst) != generation; }

// Whether one of the full-canvas overviews covers the canvas.
bool overview_shown(const WindowState& state) { return state.launcher_open || state.create_open || state.expose; }

// One top-level window of a pass: whether it shows, and its content labels bottom first (the last
// is the one that shows).
struct Entry {
  std::string id;
  bool shown = false;
  std::vector<std::string> contents;
};

// Main thread: the window's frame view shown or hidden, and of its content views only the last
// one shown, and only when the window shows. Content views that do not exist are left alone.
void show_or_hide(orvex_native_views::NativeViews& views, const Entry& entry) {
  views.set_hidden(frame_label(entry.id), !entry.shown);
  const std::size_t n = entry.contents.size();
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& label = entry.contents[k];
    if (!views.has(label)) continue;
    const bool show = entry.shown && k + 1 == n;
    content_visibility_changed(label, show);
    views.set_hidden(label, !show);
  }
}

// The entry animation of a window that comes on screen, frame page first. Runs apart from its
// pass, so that a page slow to answer holds up no other window.
orvex_engine::Task<void> announce_arrival(TaskCount count, std::shared_ptr<orvex_native_views::NativeViews> views,
                                          std::string frame, std::optional<std::string> content) {
  (void)count;
  const std::optional<std::string> no_world;
  std::string frame_script(kFrameArrives);
  (void)co_await views->evaluate(std::move(frame), std::move(frame_script), no_world,
                                 orvex_native_views::Gesture::Without);
  if (!content) co_return;
  std::string content_script(kContentShown);
  (void)co_await views->evaluate(std::move(*content), std::move(content_script), no_world,
                                 orvex_native_views::Gesture::Without);
}

// Applies the plan of pass `generation`, window by window, stopping as soon as a newer pass began.
// The host, held, keeps the registry (its clock and main queue) alive for the whole pass.
orvex_engine::Task<void> apply_plan(TaskCount count, std::shared_ptr<Host> host,
                                    std::shared_ptr<const orvex_clock::Clock> clock,
                                    std::shared_ptr<orvex_native_views::NativeViews> views, std::vector<Entry> plan,
                                    std::uint64_t generation, bool overview, orvex_clock::SteadyTime started) {
  (void)count;
  orvex_engine::MainQueue& main = api::main_thread(*host);
  const std::optional<orvex_clock::SteadyTime> no_deadline;
  for (const Entry& entry : plan) {
    if (superseded(generation)) co_return;

    auto [done, finished] = orvex_engine::one_shot<bool>();
    auto slot = std::make_shared<orvex_engine::OneShotSender<bool>>(std::move(done));
    std::function<void()> step = [views, entry, slot] {
      if (views != nullptr) show_or_hide(*views, entry);
      slot->send(true);
    };
    // A main loop that has ended takes no more steps; one that drops the step closes the wait.
    if (!main.post(std::move(step))) co_return;
    const std::expected<bool, orvex_engine::OneShotEnd> applied = co_await finished.wait(*clock, no_deadline);
    if (!applied || superseded(generation)) co_return;

    const bool arrives = sticky::arriving(entry.id, entry.shown);
    if (entry.shown) {
      // Placement sets every layer afresh: what it last applied may not be what shows after a hide.
      forget_layer(frame_label(entry.id));
      for (const std::string& label : entry.contents) forget_layer(label);
      apply_geometry(*host, entry.id);
    }
    if (arrives && views != nullptr) {
      if (orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global()) {
        std::optional<std::string> content;
        if (!entry.contents.empty()) content = entry.contents.back();
        TaskCount script_count(TASKS);
        // Detached: it ends with its second script.
        orvex_engine::JoinHandle<void> scripts = orvex_engine::spawn(
            *engine, announce_arrival(std::move(script_count), views, frame_label(entry.id), std::move(content)));
      }
    }
  }
  if (superseded(generation)) co_return;
  restack(*host);
  // While an overview covers the canvas every window is hidden: the keyboard stays with the
  // desktop page, which draws the overview, rather than going back to a hidden window's view.
  if (!overview) focus_fallback(*host);
  orvex_telemetry::perf::record("workspace.visibility",
                                std::chrono::duration_cast<std::chrono::nanoseconds>(clock->steady_now() - started));
}

// Sets one overview flag (opening the create sheet also closes the launcher) and, when it changed,
// applies visibility, re-aims the keyboard and pushes the UI state.
bool switch_overview(Host& host, bool WindowState::*flag, bool open, bool closes_launcher) {
  bool still_covered = false;
  {
    auto state = api::win_state(host);
    if (!state) return false;
    if ((*state).*flag == open) return open;
    (*state).*flag = open;
    if (open && closes_launcher) state->launcher_open = false;
    still_covered = overview_shown(*state);
  }
  apply_workspace_visibility(host);
  if (open) {
    hand_keyboard(host, kDesktopPage);
  } else if (!still_covered) {
    // Another overview still showing keeps the keyboard where it is: on the desktop page.
    focus_fallback(host);
  }
  push_state(host);
  return open;
}

}  // namespace

void apply_workspace_visibility(Host& host) {
  if (host.app() == nullptr) return;
  WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  if (engine == nullptr) {
    ORVEX_LOG_WARN(kLogTarget, "no engine to apply workspace visibility on; the next pass applies it");
    return;
  }
  std::shared_ptr<Host> held = host.arc();
  if (!held) return;  // the host is being torn down

  const std::uint64_t generation = VISIBILITY_GEN.fetch_add(1, std::memory_order_seq_cst) + 1;
  const orvex_clock::SteadyTime started = registry->clock().steady_now();
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  const std::optional<std::string_view> shown_in =
      active ? std::optional<std::string_view>(*active) : std::nullopt;

  std::vector<Entry> plan;
  bool overview = false;
  {
    auto state = api::win_state(host);
    if (!state) return;
    overview = overview_shown(*state);
    plan.reserve(state->windows.size());
    for (const WindowInfo& record : state->windows) {
      if (record.host_id) continue;
      Entry entry;
      entry.id = record.id;
      entry.shown = !overview && record.shown_in(shown_in);
      if (has_content_view(record.kind)) entry.contents = tabs::live::content_labels_of(record);
      plan.push_back(std::move(entry));
    }
  }

  TaskCount count(TASKS);
  // Detached: a pass ends by itself, at its last window or when a newer pass begins.
  orvex_engine::JoinHandle<void> pass =
      orvex_engine::spawn(*engine, apply_plan(std::move(count), std::move(held), registry->clock_handle(),
                                              api::views(host), std::move(plan), generation, overview, started));
}

bool content_visibility_changed(std::string_view label, bool shown) {
  const std::lock_guard lock(CONTENT_VISIBLE_MU);
  auto found = CONTENT_VISIBLE.find(label);
  if (found == CONTENT_VISIBLE.end()) {
    CONTENT_VISIBLE.emplace(std::string(label), shown);
    return true;
  }
  if (found->second == shown) return false;
  found->second = shown;
  return true;
}

bool set_launcher(Host& host, bool open) { return switch_overview(host, &WindowState::launcher_open, open, false); }

bool set_create_sheet(Host& host, bool open) { return switch_overview(host, &WindowState::create_open, open, true); }

bool set_expose(Host& host, bool on) { return switch_overview(host, &WindowState::expose, on, false); }

std::size_t visibility_tasks_running() { return TASKS.load(); }

void forget_content_visibility(std::string_view label) {
  const std::lock_guard lock(CONTENT_VISIBLE_MU);
  if (auto found = CONTENT_VISIBLE.find(label); found != CONTENT_VISIBLE.end()) CONTENT_VISIBLE.erase(found);
}

void reset_content_visibility_for_tests() {
  const std::lock_guard lock(CONTENT_VISIBLE_MU);
  CONTENT_VISIBLE.clear();
}

}  // namespace orvex_windows::windows
