#include "desktop/windows/brief.h"

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "desktop/host/host.h"
#include "desktop/settings/store.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"

namespace orvex_windows::windows {

namespace {

using orvex_host::host::Host;

constexpr std::string_view kBriefLabel = "wm-brief";

// Where the rail goes on the canvas as it is settled now: B × (H − T) at (W − R − B, T), docked at
// the right edge inboard of the asks sidebar and below the console drawer. None when it has no
// width (dismissed, or nothing to show) or the window leaves it no room: less than one point of
// height below the drawer, or too narrow for the asks sidebar and the rail.
std::optional<orvex_native_views::Rect> brief_frame(Host& host) {
  const auto [w, h] = window_inner_size(host);
  const Insets insets = settled_panels(host);
  const double b = insets.brief;
  const double r = insets.inbox;
  const double t = insets.console;
  if (!(b > 0) || !(h - t >= 1) || !(w - r - b >= 0)) return std::nullopt;
  return orvex_native_views::Rect{w - r - b, t, b, h - t};
}

}  // namespace

bool set_brief_open(Host& host, bool open) {
  {
    auto state = api::win_state(host);
    if (!state) return false;
    state->brief_closed = !open;
  }
  // Slides the canvas to the new right inset, refreshes the brief item and places the rail.
  insets_changed(host);
  restack(host);
  push_state(host);
  return open;
}

bool toggle_brief(Host& host) {
  bool closed = false;
  {
    auto state = api::win_state(host);
    if (!state) return false;
    closed = state->brief_closed;
  }
  return set_brief_open(host, closed);
}

void refresh_brief_item(Host& host) {
  // The snapshot is taken with no registry lock held.
  const std::shared_ptr<const orvex_settings::settings::Settings> settings = host.settings().get();
  bool item = false;
  if (settings->active_workspace) {
    for (const orvex_desktop_model::Workspace& workspace : settings->workspaces) {
      if (workspace.id != *settings->active_workspace) continue;
      item = workspace.active_work() != nullptr;
      break;
    }
  }
  if (auto state = api::win_state(host)) state->brief_item = item;
}

void place_brief(Host& host) {
  if (host.app() == nullptr || api::win(host) == nullptr) return;
  const std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views == nullptr) return;

  // Made only when it is to show; an absent rail is not made just to be hidden. On the main thread
  // `ensure` hands the creation to a worker and the overlay is placed once made, so whether the
  // view is there now is the view layer's word in either case.
  if (brief_frame(host)) lazy_overlays::ensure(host, kBriefLabel);
  if (!views->has(kBriefLabel)) return;

  // Read again: making the overlay may have taken a while, and the canvas may have changed.
  const std::optional<orvex_native_views::Rect> frame = brief_frame(host);
  if (!frame) {
    views->set_hidden(kBriefLabel, true);
    if (auto state = api::win_state(host)) state->brief_placed = false;
    // The layer cache's lock is a leaf: taken after the registry's is released.
    forget_layer(kBriefLabel);
    return;
  }
  views->set_frame(kBriefLabel, *frame);
  views->set_hidden(kBriefLabel, false);
  bool was_placed = true;
  if (auto state = api::win_state(host)) was_placed = std::exchange(state->brief_placed, true);
  // Only when it becomes visible: the stacking order already holds it otherwise.
  if (!was_placed) restack(host);
}

void raise_brief(Host& host) {
  // Only the native focus moves: the registry's keyboard target stays as it is.
  if (host.app() == nullptr) return;
  const std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host);
  if (views != nullptr && views->has(kBriefLabel)) views->focus(kBriefLabel);
}

double brief_width(Host& host) {
  std::optional<double> stored;
  {
    auto state = api::win_state(host);
    if (!state) return 0;
    stored = state->brief_width;
  }
  return canvas::brief_width(stored, window_inner_size(host).first);
}

double set_brief_width(Host& host, double width) {
  if (api::win(host) == nullptr) return 0;
  // The canvas's own rule, so that the stored width is the one the inset takes.
  const double stored = canvas::brief_width(width, window_inner_size(host).first);
  {
    auto state = api::win_state(host);
    if (!state) return 0;
    state->brief_width = stored;
  }
  // A slide in progress would keep drawing the old width: stopped, so the new one applies at once.
  canvas::cancel_slide();
  retile(host);
  relayout_all(host);
  push_state(host);
  return stored;
}

double resize_brief_by(Host& host, double dx) { return set_brief_width(host, brief_width(host) - dx); }

}  // namespace orvex_windows::windows
