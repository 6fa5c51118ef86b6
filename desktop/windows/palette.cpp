#include "desktop/windows/palette.h"

#include <memory>
#include <optional>

#include "desktop/native-views/api.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/console.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/permission_layer.h"
#include "desktop/windows/pill.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"

namespace orvex_windows::windows {

namespace {

using orvex_host::host::Host;

using Flag = bool WindowState::*;

bool read_flag(Host& host, Flag flag) {
  auto state = api::win_state(host);
  return state && (*state).*flag;
}

// Stores the flag; false without a registry.
bool store_flag(Host& host, Flag flag, bool value) {
  auto state = api::win_state(host);
  if (!state) return false;
  (*state).*flag = value;
  return true;
}

// Flips the flag in one locked step, so that two toggles at once never both land on the same
// value; the new value, none without a registry.
std::optional<bool> flip_flag(Host& host, Flag flag) {
  auto state = api::win_state(host);
  if (!state) return std::nullopt;
  (*state).*flag = !((*state).*flag);
  return (*state).*flag;
}

// The workspaces sidebar docked or undocked: the canvas slides to the new left inset and the pill,
// whose place depends on the docking, follows.
void sidebar_changed(Host& host) {
  insets_changed(host);
  place_pill(host, pill_shape(host));
  push_state(host);
}

// The asks sidebar opened or closed: the permission card keeps clear of it.
void inbox_changed(Host& host) {
  insets_changed(host);
  push_state(host);
  permission_layer::place(host);
}

}  // namespace

bool palette_is_open(Host& host) { return read_flag(host, &WindowState::palette_open); }

bool launcher_is_open(Host& host) { return read_flag(host, &WindowState::launcher_open); }

bool create_is_open(Host& host) { return read_flag(host, &WindowState::create_open); }

bool toggle_palette_state(Host& host) { return flip_flag(host, &WindowState::palette_open).value_or(false); }

void set_palette_open(Host& host, bool open) {
  if (!store_flag(host, &WindowState::palette_open, open)) return;
  if (host.app() != nullptr) {
    if (std::shared_ptr<orvex_native_views::NativeViews> views = api::views(host)) {
      if (open) {
        // Made by now unless this is the main thread, where a worker makes it and `reapply` shows it.
        lazy_overlays::ensure(host, kPaletteLabel);
        if (views->has(kPaletteLabel)) views->set_hidden(kPaletteLabel, false);
      } else if (views->has(kPaletteLabel)) {
        views->set_hidden(kPaletteLabel, true);
      }
      // Also before the page exists: a page made later catches up when it reports ready.
      views->emit_to(kPaletteLabel, "wm://palette-toggle", open ? "true" : "false");
    }
  }
  resize_console(host);
  restack(host);
  if (open) {
    hand_keyboard(host, kPaletteLabel);
  } else {
    focus_fallback(host);
  }
}

bool set_sidebar_docked(Host& host, bool docked) {
  if (!store_flag(host, &WindowState::sidebar_docked, docked)) return false;
  sidebar_changed(host);
  return docked;
}

bool toggle_sidebar(Host& host) {
  const std::optional<bool> docked = flip_flag(host, &WindowState::sidebar_docked);
  if (!docked) return false;
  sidebar_changed(host);
  return *docked;
}

bool set_inbox_open(Host& host, bool open) {
  if (!store_flag(host, &WindowState::inbox_open, open)) return false;
  inbox_changed(host);
  return open;
}

bool toggle_inbox(Host& host) {
  const std::optional<bool> open = flip_flag(host, &WindowState::inbox_open);
  if (!open) return false;
  inbox_changed(host);
  return *open;
}

}  // namespace orvex_windows::windows
