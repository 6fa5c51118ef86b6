#include "desktop/windows/geometry.h"
#include "desktop/windows/task_count.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/shared/chrome/geometry.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/glow_native.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/restore_batch.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/clock_sleep.h"
#include "libs/platform/engine/engine.h"

namespace orvex_windows::windows {

namespace layout = orvex_desktop_chrome::layout;

namespace {

constexpr double kTileGap = 8;

ApiError no_window(std::string_view id) { return ApiError("not_found", "no window " + std::string(id)); }

orvex_json::Value ok_reply() {
  return orvex_json::Value(orvex_json::Object{{"ok", true}});
}

// The canvas as the windows are fitted into it: each side at least 1.
std::pair<double, double> fit_area(Host& host) {
  const auto [w, h] = window_inner_size(host);
  return {std::max(w, 1.0), std::max(h, 1.0)};
}

// A stored coordinate computed back from a displayed one carries the rounding of the display
// mapping: a window moved to where it already shows would otherwise creep by a rounding step, and
// glide for it. A value within such a step of the old one keeps the old one.
double keep_if_unmoved(double computed, std::optional<double> old) {
  if (!old) return computed;
  const double step = 1e-9 * std::max(1.0, std::abs(*old));
  return std::abs(computed - *old) <= step ? *old : computed;
}

// The session changed, the halo follows, and the UI hears of it unless a session restore holds.
void after_change(Host& host) {
  seams::leaves(host).session_mark_dirty();
  glow_native::sync(host, false);
  if (!restore_batch::holding(host)) state_push::push(host);
}

std::optional<std::string_view> active_view(const std::optional<std::string>& active) {
  return active ? std::optional<std::string_view>(*active) : std::nullopt;
}

// The maximised top-level windows shown in the active workspace, as registry indices in list order.
std::vector<std::size_t> maximized_shown(const WindowState& state, std::optional<std::string_view> active) {
  std::vector<std::size_t> listed;
  for (std::size_t i = 0; i < state.windows.size(); ++i) {
    const WindowInfo& w = state.windows[i];
    if (w.host_id || !state.maximized.contains(w.id) || !w.shown_in(active)) continue;
    listed.push_back(i);
  }
  return listed;
}

// Glides made and not yet ended or freed.
std::atomic<std::size_t> GLIDES{0};

// Each window's latest glide: a new glide (or a placement without one) supersedes the one before,
// also when the window comes back to that glide's target meanwhile.
std::mutex GLIDE_GENS_MU;
IdMap<std::uint64_t> GLIDE_GENS;  // guarded by GLIDE_GENS_MU; one entry per window ever glided

std::uint64_t supersede_glides(std::string_view id) {
  const std::lock_guard lock(GLIDE_GENS_MU);
  auto it = GLIDE_GENS.find(id);
  if (it == GLIDE_GENS.end()) it = GLIDE_GENS.emplace(std::string(id), 0).first;
  return ++it->second;
}

bool latest_glide(std::string_view id, std::uint64_t gen) {
  const std::lock_guard lock(GLIDE_GENS_MU);
  auto it = GLIDE_GENS.find(id);
  return it != GLIDE_GENS.end() && it->second == gen;
}

WindowRect lerp(const WindowRect& a, const WindowRect& b, double e) {
  return {a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.width + (b.width - a.width) * e,
          a.height + (b.height - a.height) * e};
}

orvex_engine::Task<void> run_glide(TaskCount count, std::uint64_t gen, std::shared_ptr<Host> host, std::string id,
                                   WindowRect from, WindowRect to, GlidePlacer place) {
  (void)count;
  WindowRegistry* registry = api::win(*host);
  if (registry == nullptr) co_return;
  // The host keeps the registry (and with it the clock) for as long as this task holds the host.
  const orvex_clock::Clock& clock = registry->clock();
  const orvex_clock::SteadyTime start = clock.steady_now();
  const double duration = std::chrono::duration<double>(kGlide).count();
  for (;;) {
    const double elapsed = std::chrono::duration<double>(clock.steady_now() - start).count();
    const double p = std::min(elapsed / duration, 1.0);
    const double e = canvas::ease_out(p);
    // The last frame is the target itself: interpolating to e = 1 may miss it by a rounding step.
    const WindowRect frame = p >= 1 ? to : lerp(from, to, e);
    std::uint8_t kind = kNoSuchWindow;
    {
      auto state = api::win_state(*host);
      if (!state) co_return;
      const WindowInfo* w = state->find(id);
      if (w == nullptr || w->rect != to || !latest_glide(id, gen)) co_return;
      kind = kind_value(w->kind);
    }
    place(*host, id, frame, kind);
    if (p >= 1) co_return;
    co_await orvex_engine::sleep_until(clock, clock.steady_now() + kGlideFrame);
  }
}

}  // namespace

// ---- rectangles ----

std::optional<WindowRect> rect_of(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  if (!state) return std::nullopt;
  const WindowInfo* w = state->find(id);
  if (w == nullptr) return std::nullopt;
  if (w->host_id) {
    const WindowInfo* top = state->find(*w->host_id);
    if (top == nullptr) return std::nullopt;
    return top->rect;
  }
  return w->rect;
}

std::optional<WindowRect> displayed_rect(Host& host, std::string_view id) {
  const std::optional<WindowRect> stored = rect_of(host, id);
  if (!stored) return std::nullopt;
  const Insets live = live_panels(host);
  const auto [w, h] = window_inner_size(host);
  return canvas::display_rect(*stored, live, w, h);
}

bool is_maximized(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  return state && state->maximized.contains(id);
}

Reply move_window_with(Host& host, std::string_view id_in, bool animate, double x, double y) {
  const std::string id = tabs::top_level_id(host, id_in);
  if (is_maximized(host, id)) {
    rearrange_maximized(host, id, x, y);
    return ok_reply();
  }
  const std::optional<WindowRect> previous = rect_of(host, id);
  const double rw = previous ? previous->width : 0;
  const double rh = previous ? previous->height : 0;
  const Insets settled = settled_panels(host);
  const auto [w, h] = window_inner_size(host);
  const auto [sx, sy] = canvas::stored_origin(x, y, rw, rh, settled, w, h);
  const WindowRect fitted = layout::fit_rect(WindowRect{sx, sy, rw, rh}, std::max(w, 1.0), std::max(h, 1.0));
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    WindowInfo* record = state->find(id);
    if (record == nullptr) return std::unexpected(no_window(id));
    record->rect.x = keep_if_unmoved(fitted.x, record->rect.x);
    record->rect.y = keep_if_unmoved(std::max(fitted.y, 0.0), record->rect.y);
  }
  settle(host, id, previous, animate);
  after_change(host);
  return ok_reply();
}

Reply resize_window_with(Host& host, std::string_view id_in, bool animate, double width, double height) {
  const std::string id = tabs::top_level_id(host, id_in);
  if (is_maximized(host, id)) {
    retile(host);
    relayout_all(host);
    after_change(host);
    return ok_reply();
  }
  std::optional<WindowRect> previous;
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    const WindowInfo* record = state->find(id);
    if (record != nullptr && record->host_id) record = state->find(*record->host_id);
    if (record == nullptr) return std::unexpected(no_window(id));
    previous = record->rect;
  }
  const Insets settled = settled_panels(host);
  const auto [w, h] = window_inner_size(host);
  const WindowRect shown = canvas::display_rect(*previous, settled, w, h);
  return set_rect_window_with(host, id, animate, shown.x, shown.y, width, height);
}

Reply set_rect_window_with(Host& host, std::string_view id_in, bool animate, double x, double y, double width,
                           double height) {
  const std::string id = tabs::top_level_id(host, id_in);
  if (is_maximized(host, id)) {
    rearrange_maximized(host, id, x, y);
    return ok_reply();
  }
  const std::optional<WindowRect> previous = rect_of(host, id);
  double min_width = 0;
  double min_height = 0;
  {
    auto state = api::win_state(host);
    if (state) {
      min_width = kMinWidth;
      min_height = kMinHeight;
      if (auto found = state->min_sizes.find(id); found != state->min_sizes.end()) {
        min_width = std::max(found->second.first, kMinWidth);
        min_height = std::max(found->second.second, kMinHeight);
      }
    }
  }
  width = std::max(width, min_width);
  height = std::max(height, min_height);
  if (gadget::is_gadget(host, id)) {
    width = std::min(width, gadget::kCapWidth);
    height = std::min(height, gadget::kCapHeight);
  }
  const Insets settled = settled_panels(host);
  const auto [w, h] = window_inner_size(host);
  const auto [sx, sy] = canvas::stored_origin(x, y, width, height, settled, w, h);
  const WindowRect fitted = layout::fit_rect(WindowRect{sx, sy, width, height}, std::max(w, 1.0), std::max(h, 1.0));
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    WindowInfo* record = state->find(id);
    if (record == nullptr) return std::unexpected(no_window(id));
    record->rect = WindowRect{keep_if_unmoved(fitted.x, record->rect.x),
                              keep_if_unmoved(std::max(fitted.y, 0.0), record->rect.y), fitted.width, fitted.height};
  }
  settle(host, id, previous, animate);
  after_change(host);
  return ok_reply();
}

Reply move_window(Host& host, std::string_view id, double x, double y) {
  return move_window_with(host, id, true, x, y);
}

Reply resize_window(Host& host, std::string_view id, double width, double height) {
  return resize_window_with(host, id, true, width, height);
}

Reply set_rect_window(Host& host, std::string_view id, double x, double y, double width, double height) {
  return set_rect_window_with(host, id, true, x, y, width, height);
}

std::expected<void, ApiError> place_stored(Host& host, std::string_view id, const WindowRect& rect) {
  const auto [w, h] = fit_area(host);
  const WindowRect fitted = layout::fit_rect(rect, w, h);
  {
    auto state = api::win_state(host);
    if (!state) return std::unexpected(api::no_registry());
    WindowInfo* record = state->find(id);
    if (record == nullptr) return std::unexpected(no_window(id));
    record->rect = WindowRect{fitted.x, std::max(fitted.y, 0.0), fitted.width, fitted.height};
  }
  apply_geometry(host, id);
  after_change(host);
  return {};
}

void settle(Host& host, std::string_view id, std::optional<WindowRect> previous, bool animate) {
  const std::optional<WindowRect> current = rect_of(host, id);
  if (!animate || !previous || !current) {
    supersede_glides(id);
    apply_geometry(host, id);
    return;
  }
  if (host.app() == nullptr || *previous == *current) return;
  orvex_engine::Engine* engine = orvex_engine::Engine::current_or_global();
  // The glide holds the host; none while the host is being torn down.
  std::shared_ptr<Host> held = engine != nullptr ? host.arc() : nullptr;
  if (!held) {
    // Nowhere to run the glide: the window goes straight to where it now is.
    apply_geometry(host, id);
    return;
  }
  GlidePlacer place = &place_webviews;
  // Detached: the glide ends by itself within one frame of its time or its target changing.
  orvex_engine::JoinHandle<void> glide =
      orvex_engine::spawn(*engine, glide_to(std::move(held), std::string(id), *previous, *current, std::move(place)));
}

orvex_engine::Task<void> glide_to(std::shared_ptr<Host> host, std::string id, WindowRect from, WindowRect to,
                                  GlidePlacer place) {
  TaskCount count(GLIDES);
  const std::uint64_t gen = supersede_glides(id);
  return run_glide(std::move(count), gen, std::move(host), std::move(id), from, to, std::move(place));
}

std::size_t glides_running() { return GLIDES.load(); }

// ---- maximise ----

void retile(Host& host) {
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  std::vector<std::string> ids;
  {
    auto state = api::win_state(host);
    if (!state) return;
    for (std::size_t i : maximized_shown(*state, active_view(active))) ids.push_back(state->windows[i].id);
  }
  if (ids.empty()) return;
  const Insets settled = settled_panels(host);
  const auto [w, h] = window_inner_size(host);
  const FreeArea free = canvas::free_area(settled, w, h);
  const double fw = free.width();
  const double fh = free.height();
  if (fw < 1 || fh < 1) return;
  const std::vector<WindowRect> tiles = layout::tile_area(WindowRect{0, 0, fw, fh}, ids.size(), kTileGap);
  auto state = api::win_state(host);
  if (!state) return;
  for (std::size_t i = 0; i < ids.size() && i < tiles.size(); ++i) {
    WindowInfo* record = state->find(ids[i]);
    if (record == nullptr) continue;  // closed since the list was taken
    const WindowRect& tile = tiles[i];
    // The inverse display mapping, the tile given relative to the free area.
    record->rect = WindowRect{std::max(w, 1.0) * ((tile.x + tile.width / 2) / std::max(fw, 1.0)) - tile.width / 2,
                              std::max(h, 1.0) * ((tile.y + tile.height / 2) / std::max(fh, 1.0)) - tile.height / 2,
                              tile.width, tile.height};
  }
}

void rearrange_maximized(Host& host, std::string_view id, double x, double y) {
  const Insets live = live_panels(host);
  const auto [w, h] = window_inner_size(host);
  const FreeArea free = canvas::free_area(live, w, h);
  const WindowRect area{0, 0, std::max(free.width(), 1.0), std::max(free.height(), 1.0)};
  const std::optional<std::string> active = seams::workspaces::active_id(host);
  {
    auto state = api::win_state(host);
    if (!state) return;
    const std::vector<std::size_t> listed = maximized_shown(*state, active_view(active));
    const auto moved = std::find_if(listed.begin(), listed.end(),
                                    [&](std::size_t index) { return state->windows[index].id == id; });
    if (listed.size() >= 2 && moved != listed.end()) {
      const std::vector<WindowRect> tiles = layout::tile_area(area, listed.size(), kTileGap);
      const std::size_t i = static_cast<std::size_t>(moved - listed.begin());
      if (i < tiles.size()) {
        const double cx = x + tiles[i].width / 2 - free.left;
        const double cy = y + tiles[i].height / 2 - free.top;
        std::size_t nearest = 0;
        double best = 0;
        for (std::size_t t = 0; t < tiles.size(); ++t) {
          const double dx = tiles[t].x + tiles[t].width / 2 - cx;
          const double dy = tiles[t].y + tiles[t].height / 2 - cy;
          const double d = dx * dx + dy * dy;
          if (t == 0 || d < best) {
            best = d;
            nearest = t;
          }
        }
        if (nearest != i && nearest < listed.size()) std::swap(state->windows[listed[i]], state->windows[listed[nearest]]);
      }
    }
  }
  retile(host);
  relayout_all(host);
  after_change(host);
}

bool maximize(Host& host, std::string_view id_in) {
  const std::string id = tabs::top_level_id(host, id_in);
  gadget::restore(host, id);
  bool result = false;
  {
    auto state = api::win_state(host);
    if (!state) return false;
    if (state->maximized.erase(id) == 0) {
      if (const WindowInfo* record = state->find(id)) {
        state->restore_rects[id] = record->rect;
        state->maximized.insert(id);
        result = true;
      }
    } else if (auto saved = state->restore_rects.find(id); saved != state->restore_rects.end()) {
      if (WindowInfo* record = state->find(id)) record->rect = saved->second;
      state->restore_rects.erase(saved);
    }
  }
  retile(host);
  relayout_all(host);
  after_change(host);
  return result;
}

bool maximize_focused(Host& host) {
  std::optional<std::string> focused;
  {
    auto state = api::win_state(host);
    if (!state) return false;
    focused = state->focused;
  }
  if (!focused) return false;
  return maximize(host, *focused);
}

// ---- gadget cards ----

namespace gadget {

bool is_gadget(Host& host, std::string_view id) {
  auto state = api::win_state(host);
  return state && state->gadget_normals.contains(id);
}

std::pair<double, double> cap(Host& host, std::string_view id, double width, double height) {
  if (!is_gadget(host, id)) return {width, height};
  return {std::min(width, kCapWidth), std::min(height, kCapHeight)};
}

void restore(Host& host, std::string_view id) {
  std::optional<WindowRect> saved;
  {
    auto state = api::win_state(host);
    if (!state) return;
    auto entry = state->gadget_normals.find(id);
    if (entry == state->gadget_normals.end()) return;
    saved = entry->second;
    state->gadget_normals.erase(entry);
  }
  const auto [w, h] = fit_area(host);
  if (!with_window(host, id, layout::fit_rect(*saved, w, h))) return;
  apply_geometry(host, id);
}

}  // namespace gadget

// ---- sticky windows ----

namespace sticky {

namespace {
// The windows shown by the most recent visibility pass.
std::mutex SHOWN_MU;
std::set<std::string, std::less<>> SHOWN;  // guarded by SHOWN_MU
}  // namespace

bool arriving(std::string_view id, bool shown) {
  const std::lock_guard lock(SHOWN_MU);
  if (!shown) {
    if (auto found = SHOWN.find(id); found != SHOWN.end()) SHOWN.erase(found);
    return false;
  }
  return SHOWN.emplace(id).second;
}

bool can_pin(const WindowInfo& record, const std::set<std::string, std::less<>>& pinnable) {
  switch (record.kind) {
    case WindowKind::Browser:
    case WindowKind::Viewer:
    case WindowKind::Pdf:
      return true;
    case WindowKind::App:
      return record.app_id && pinnable.contains(*record.app_id);
    default:
      return false;
  }
}

std::set<std::string, std::less<>> pinnable_apps(Host& host) {
  std::set<std::string, std::less<>> owners;
  {
    auto state = api::win_state(host);
    if (!state) return owners;
    for (const WindowInfo& w : state->windows) {
      if (w.app_id) owners.insert(*w.app_id);
    }
  }
  const std::shared_ptr<seams::WindowLeaves> leaves = seams::leaves_arc(host);
  std::erase_if(owners, [&](const std::string& app) { return !leaves->package_allows_pin(app); });
  return owners;
}

}  // namespace sticky

}  // namespace orvex_windows::windows
