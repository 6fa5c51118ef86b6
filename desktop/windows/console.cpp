#include "desktop/windows/console.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop/native-views/api.h"
#include "desktop/native-views/main_window.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/focus.h"
#include "desktop/windows/lazy_overlays.h"
#include "desktop/windows/permission_layer.h"
#include "desktop/windows/pill.h"
#include "desktop/windows/stacking.h"
#include "desktop/windows/state_push.h"

namespace orvex_windows::windows {

namespace {

using orvex_host::host::Host;
using orvex_native_views::NativeViews;
using orvex_native_views::Rect;

// Moves and sizes the view when it exists; shown or hidden alike.
void place_if_present(NativeViews& views, std::string_view label, Rect frame) {
  if (views.has(label)) views.set_frame(label, frame);
}

// The steps every change of the drawer ends with: the canvas follows the new inset, the pill its
// new room, then the session, the halo and the UI hear of it.
void after_drawer_change(Host& host, bool textbar) {
  insets_changed(host);
  place_pill(host, pill_shape(host));
  if (textbar) place_textbar(host);
  push_state(host);
}

}  // namespace

void set_console_open(Host& host, bool open) {
  {
    auto state = api::win_state(host);
    if (!state) return;
    state->console_open = open;
    if (!open) state->console_fullscreen = false;
  }
  if (open) lazy_overlays::ensure(host, kConsoleLabel);
  resize_console(host);
  if (std::shared_ptr<NativeViews> views = api::views(host)) {
    if (open) {
      // Made by now unless this is the main thread, where a worker makes it and `reapply` shows it.
      lazy_overlays::ensure(host, kConsoleLabel);
      if (host.app() != nullptr && views->has(kConsoleLabel)) views->set_hidden(kConsoleLabel, false);
    } else if (views->has(kConsoleLabel)) {
      views->set_hidden(kConsoleLabel, true);
    }
  }
  restack(host);
  if (open) hand_keyboard(host, kConsoleLabel);
  after_drawer_change(host, false);
  if (!open) focus_fallback(host);
}

double set_console_fraction(Host& host, double fraction) {
  const double stored = std::clamp(fraction, kConsoleFractionMin, kConsoleFractionMax);
  canvas::set_console_fraction(stored);
  resize_console(host);
  after_drawer_change(host, true);
  return stored;
}

void resize_console(Host& host) {
  if (host.app() == nullptr) return;
  std::shared_ptr<orvex_native_views::MainWindow> window = api::main_window(host);
  std::shared_ptr<NativeViews> views = api::views(host);
  if (window == nullptr || views == nullptr) return;
  const std::optional<std::pair<double, double>> size = known_inner_size(host);
  if (!size) return;
  const double w = size->first;
  const double h = std::max(size->second, 1.0);

  const double drawer = drawer_content_height(host);
  place_if_present(*views, kConsoleLabel, Rect{0, 0, w, drawer});
  place_if_present(*views, kPaletteLabel,
                   Rect{std::max((w - kPaletteWidth) / 2, 0.0), std::min(h * kPaletteTopShare, kPaletteTopMax),
                        std::min(w, kPaletteWidth), kPaletteHeight});
  place_if_present(*views, "wm-cursor", Rect{0, 0, w, h});
  place_if_present(*views, "wm-effects", Rect{0, 0, w, h});

  place_pill(host, pill_shape(host));
  place_textbar(host);
  permission_layer::place(host);
}

bool console_is_fullscreen(Host& host) {
  auto state = api::win_state(host);
  return state && state->console_fullscreen;
}

bool set_console_fullscreen(Host& host, bool on) {
  {
    auto state = api::win_state(host);
    if (!state || !state->console_open) return false;
    state->console_fullscreen = on;
  }
  resize_console(host);
  after_drawer_change(host, false);
  return on;
}

}  // namespace orvex_windows::windows
