#include "desktop/windows/closing.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/host/hooks.h"
#include "desktop/host/host.h"
#include "desktop/windows/api.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/private_store.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/visibility.h"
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

constexpr std::string_view kLogTarget = "orvex_windows::windows::closing";

std::atomic<std::size_t> CLOSES{0};

template <class Map>
void drop(Map& map, std::string_view id) {
  if (auto found = map.find(id); found != map.end()) map.erase(found);
}

// The window's labels: forgotten by the layer cache, and their views closed on the main thread.
void close_views(Host& host, std::shared_ptr<orvex_native_views::NativeViews> views, const std::string& id) {
  std::vector<std::string> labels{frame_label(id), content_label(id)};
  for (const std::string& label : labels) {
    forget_layer(label);
    forget_content_visibility(label);
  }
  if (views == nullptr) return;
  const bool posted = api::main_thread(host).post([views = std::move(views), labels = std::move(labels)] {
    for (const std::string& label : labels) {
      if (views->has(label)) views->close(label);
    }
  });
  if (!posted) ORVEX_LOG_DEBUG(kLogTarget, "close: the main thread takes no more work; window {} keeps its views", id);
}

// The leave class on the frame page; its answer, or its failure, does not matter.
orvex_engine::Task<void> mark_leaving(std::shared_ptr<orvex_native_views::NativeViews> views, std::string label) {
  std::string script(kLeavingScript);
  std::optional<std::string> world;
  (void)co_await views->evaluate(std::move(label), std::move(script), std::move(world),
                                 orvex_native_views::Gesture::With);
}

// The web views go once the leave animation has played.
orvex_engine::Task<void> close_after_leave(TaskCount count, std::shared_ptr<Host> host,
                                           std::shared_ptr<const orvex_clock::Clock> clock,
                                           std::shared_ptr<orvex_native_views::NativeViews> views, std::string id,
                                           orvex_clock::SteadyTime released) {
  (void)count;
  co_await orvex_engine::sleep_until(*clock, released + kLeaveDelay);
  close_views(*host, std::move(views), id);
}

void forget_owned(Host& host, std::string_view id) {
  WindowRegistry* registry = api::win(host);
  if (registry == nullptr) return;
  const std::lock_guard lock(registry->owners_lock());
  IdMap<IdSet>& owners = registry->owners();
  for (auto at = owners.begin(); at != owners.end();) {
    auto owned = at->second.find(id);
    if (owned == at->second.end()) {
      ++at;
      continue;
    }
    at->second.erase(owned);
    // An owner whose last window this was keeps no entry.
    at = at->second.empty() ? owners.erase(at) : std::next(at);
  }
}

void forget_in_state(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return;
  std::erase_if(state->windows, [&](const WindowInfo& w) { return w.id == id; });
  if (state->focused == id) state->focused.reset();
  drop(state->created, id);
  drop(state->set_aside, id);
  drop(state->maximized, id);
  drop(state->policed, id);
  drop(state->restore_rects, id);
  drop(state->gadget_normals, id);
  drop(state->min_sizes, id);
  drop(state->tab_restores, id);
  drop(state->page_titles, id);
  // Called locked: the tab subsystem forgets its own per-window state.
  seams::leaves(host).tab_forget(id);
  drop(state->tab_marks, id);
  std::erase_if(state->last_focused_by_app, [&](const auto& entry) { return entry.second == id; });
}

void tell_owners_of_kind(Host& host, const WindowInfo& record) {
  std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
  switch (record.kind) {
    case WindowKind::App:
      if (!record.app_id) return;
      leaves->app_notify_closed(host, *record.app_id, record.id, record.workspace_id);
      if (record.agent) {
        leaves->app_forget_instance_state(*record.app_id, *record.agent);
        leaves->agent_forget(host, *record.agent);
      }
      return;
    case WindowKind::Terminal:
      leaves->pty_close(host, record.id);
      return;
    default:
      return;
  }
}

// The leave animation, then the web views closed: on the engine, timed by the registry's clock.
void leave(Host& host, const std::string& id) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  WindowRegistry* registry = api::win(host);
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  std::shared_ptr<Host> held = host.arc();
  if (registry == nullptr || engine == nullptr || !held) {
    // Nothing to time the animation on: the views go at once.
    close_views(host, std::move(views), id);
    return;
  }
  if (views != nullptr) {
    // Detached: nobody waits for the page's answer.
    orvex_engine::JoinHandle<void> marked = orvex_engine::spawn(*engine, mark_leaving(views, frame_label(id)));
  }
  TaskCount count(CLOSES);
  const orvex_clock::SteadyTime released = registry->clock().steady_now();
  // Detached: it ends by itself once the views are closed.
  orvex_engine::JoinHandle<void> closing = orvex_engine::spawn(
      *engine, close_after_leave(std::move(count), std::move(held), registry->clock_handle(), std::move(views), id,
                                 released));
}

}  // namespace

std::expected<orvex_json::Value, ApiError> close_window(Host& host, std::string_view id) {
  const std::expected<WindowInfo, ApiError> record = find_window(host, id);
  if (!record) return std::unexpected(record.error());

  bool was_shown = false;
  std::vector<WindowInfo> hosted;
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    const std::string top = tabs::top_level_id_in(*state, id);
    was_shown = tabs::content_target(*state, top) == id;
    hosted = tabs::detach_for_close(*state, *record);
  }

  for (const WindowInfo& tab : hosted) release_window(host, tab);
  release_window(host, *record);
  if (record->host_id) seams::leaves_arc(host)->tab_after_close(host, *record->host_id, id, was_shown);

  restack(host);
  focus_fallback(host);
  // The session is marked changed, the halo synced and the UI pushed unless a restore holds.
  push_state(host);

  orvex_json::Object answer;
  answer.push_back("closed", orvex_json::Value(true));
  return orvex_json::Value(std::move(answer));
}

void release_window(Host& host, const WindowInfo& record) {
  forget_owned(host, record.id);
  forget_in_state(host, record.id);
  private_store::release(host, record.id);
  host.window_hooks().closed(record.id);
  tell_owners_of_kind(host, record);
  leave(host, record.id);
}

std::size_t closes_pending() { return CLOSES.load(); }

}  // namespace orvex_windows::windows
