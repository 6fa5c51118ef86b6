#include "desktop/windows/stacking.h"

#include <algorithm>
#include <functional>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/glow_native.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/tabs.h"
#include "libs/platform/engine/main_queue.h"

namespace orvex_windows::windows {

namespace {

// An overlay of the main window and whether the state shows it now.
struct Overlay {
  std::string_view label;
  bool (*shown)(const WindowState&);
};

constexpr bool always(const WindowState&) { return true; }

// Drawn under every window, bottom first.
constexpr Overlay kBelowWindows[] = {
    {"host-ui", always},
    {"wm-brief", [](const WindowState& s) { return !s.brief_closed; }},
    {"wm-console", [](const WindowState& s) { return s.console_open; }},
};

// Drawn over every window, bottom first. The effects layer steps aside for the full-canvas sheets.
constexpr Overlay kAboveWindows[] = {
    {"wm-effects", [](const WindowState& s) { return !s.launcher_open && !s.create_open && !s.expose; }},
    {"wm-pill", always},
    {"wm-textbar", [](const WindowState& s) { return s.textbar_open; }},
    {"wm-palette", [](const WindowState& s) { return s.palette_open; }},
    {"wm-cursor", always},
    {"wm-permission", always},
};

// The overlays the window manager may own, as the surface list gives them ("wm-permission" is the
// card layer's own).
constexpr std::string_view kOwnedOverlays[] = {
    "host-ui", "wm-console", "wm-palette", "wm-pill", "wm-textbar", "wm-brief", "wm-effects", "wm-cursor",
};

// Folds any number of restack requests made before the main thread runs into one pass. Lives as
// long as the process, as every queued pass reaches it.
coalesce::Coalesced RESTACK;

// The last frame and mask each label's view was given natively.
std::mutex APPLIED_LAYER_MU;
std::map<std::string, Layer, std::less<>> APPLIED_LAYER;  // guarded by APPLIED_LAYER_MU

// A window of the listing: its stacking order and where its record is, so that sorting moves
// two numbers rather than the record's id.
struct Listed {
  std::int32_t z = 0;
  std::size_t index = 0;
};

}  // namespace

namespace stacking {

std::vector<std::string> stacking_order(const WindowState& state) {
  std::vector<std::string> labels;
  labels.reserve(state.windows.size() * 2 + std::size(kBelowWindows) + std::size(kAboveWindows));
  for (const Overlay& overlay : kBelowWindows) {
    if (overlay.shown(state)) labels.emplace_back(overlay.label);
  }

  // Top-level windows by z, equal z in registry order: sorting on (z, place in the list) gives the
  // stable order without a stable sort's buffer.
  std::vector<std::pair<std::int32_t, std::uint32_t>> top;
  top.reserve(state.windows.size());
  for (std::size_t i = 0; i < state.windows.size(); ++i) {
    if (!state.windows[i].host_id) top.emplace_back(state.windows[i].z, static_cast<std::uint32_t>(i));
  }
  std::sort(top.begin(), top.end());
  for (const auto& placed : top) {
    const WindowInfo* w = &state.windows[placed.second];
    labels.push_back(frame_label(w->id));
    if (!has_content_view(w->kind)) continue;
    // From the record at hand: looking it up again by id would make the order quadratic.
    for (std::string& label : tabs::live::content_labels_of(*w)) labels.push_back(std::move(label));
  }

  for (const Overlay& overlay : kAboveWindows) {
    if (overlay.shown(state)) labels.emplace_back(overlay.label);
  }
  return labels;
}

}  // namespace stacking

void restack(Host& host) {
  if (host.app() == nullptr) return;
  std::shared_ptr<Host> held = host.arc();
  if (!held) return;  // the host is being torn down
  RESTACK.request(api::main_thread(host), [held = std::move(held)] { restack_now(*held); });
}

void restack_now(Host& host) {
  if (host.app() == nullptr) return;
  std::vector<std::string> labels;
  {
    auto state = api::win_state(host);
    if (!state) return;
    labels = stacking::stacking_order(*state);
  }
  if (std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host)) views->restack(std::move(labels));
  glow_native::sync(host, true);
}

namespace {

// Walks the shown windows from the front, each with the rectangle it shows at, until `visit`
// answers true.
void walk_front_to_back(Host& host, const std::function<bool(const WindowInfo&, const WindowRect&)>& visit) {
  if (api::win(host) == nullptr) return;
  auto [w, h] = window_inner_size(host);
  w = std::max(w, 1.0);
  h = std::max(h, 1.0);
  const std::optional<std::string> active = seams::workspaces::active_id(host);

  const CanvasSlide slide = slide_or_settled(host);
  const Insets& from = slide.from;
  const Insets& to = slide.to;
  const double t = slide.t;
  const bool sliding = t < 1;

  auto state = api::win_state(host);
  if (!state) return;
  const std::optional<std::string_view> shown_in = active ? std::optional<std::string_view>(*active) : std::nullopt;
  std::vector<Listed> listed;
  listed.reserve(state->windows.size());
  for (std::size_t i = 0; i < state->windows.size(); ++i) {
    const WindowInfo& record = state->windows[i];
    if (record.host_id || !record.shown_in(shown_in)) continue;
    listed.push_back(Listed{record.z, i});
  }
  std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.z > b.z; });

  for (const Listed& entry : listed) {
    const WindowInfo& record = state->windows[entry.index];
    WindowRect rect = canvas::display_rect(record.rect, to, w, h);
    if (sliding) {
      // The origin blends from where the window showed in the old layout; the size is the new one.
      const WindowRect old = canvas::display_rect(record.rect, from, w, h);
      rect.x += (old.x - rect.x) * (1 - t);
      rect.y += (old.y - rect.y) * (1 - t);
    }
    if (visit(record, rect)) return;
  }
}

}  // namespace

std::vector<ShownWindow> windows_front_to_back(Host& host) {
  std::vector<ShownWindow> shown;
  walk_front_to_back(host, [&shown](const WindowInfo& record, const WindowRect& rect) {
    shown.push_back(ShownWindow{record.id, rect});
    return false;
  });
  return shown;
}

std::optional<std::string> front_window_where(Host& host, const std::function<bool(const WindowRect&)>& holds) {
  std::optional<std::string> found;
  walk_front_to_back(host, [&](const WindowInfo& record, const WindowRect& rect) {
    if (holds(rect)) found = record.id;
    return found.has_value();
  });
  return found;
}

std::vector<std::string> all_surface_labels(Host& host) {
  auto state = api::win_state(host);
  if (!state) return {};
  std::vector<std::string> labels;
  labels.reserve(std::size(kOwnedOverlays) + state->windows.size() * 2);
  for (std::string_view label : kOwnedOverlays) labels.emplace_back(label);
  for (const WindowInfo& record : state->windows) {
    labels.push_back(frame_label(record.id));
    if (has_content_view(record.kind)) labels.push_back(content_label(record.id));
  }
  return labels;
}

LayerChange layer_diff(std::string_view label, const Layer& layer) {
  const std::lock_guard lock(APPLIED_LAYER_MU);
  auto found = APPLIED_LAYER.find(label);
  if (found == APPLIED_LAYER.end()) {
    APPLIED_LAYER.emplace(std::string(label), layer);
    return LayerChange{true, true};
  }
  const Layer& old = found->second;
  // Compared as floats: a NaN never equals anything, so a layer holding one always counts as changed.
  LayerChange change;
  change.frame = !(old.frame == layer.frame);
  change.mask = old.mask.has_value() != layer.mask.has_value() || (old.mask && !(*old.mask == *layer.mask));
  found->second = layer;
  return change;
}

void forget_layer(std::string_view label) {
  {
    const std::lock_guard lock(APPLIED_LAYER_MU);
    if (auto found = APPLIED_LAYER.find(label); found != APPLIED_LAYER.end()) APPLIED_LAYER.erase(found);
  }
  forget_page_mask(label);
}

}  // namespace orvex_windows::windows
