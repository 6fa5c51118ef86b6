#include "desktop/canvas/gadget.h"

#include <algorithm>

#include "desktop/canvas/seams.h"
#include "desktop/host/host.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"
#include "desktop/wm-types/args.h"
#include "desktop/wm-types/error.h"

namespace orvex_canvas::windows::gadget {

namespace w = orvex_windows::windows;
using orvex_json::Object;
using orvex_json::Value;

std::pair<double, double> card_size(double min_width, double min_height) {
  return {std::clamp(min_width, kCardMinWidth, kCardMaxWidth), std::clamp(min_height, kCardMinHeight, kCardMaxHeight)};
}

std::expected<Value, ApiError> command(Host& host, Value args) {
  auto decoded = orvex_wm_types::error::parse<orvex_wm_types::args::window::GadgetArgs>(
      orvex_wm_types::error::optional(std::move(args)));
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::optional<std::string> id = decoded->window_id ? decoded->window_id : focused(host);
  if (!id) return Value(Object{{"windowId", Value()}, {"gadget", false}});
  auto state = set_gadget(host, *id, want_of(decoded->on));
  if (!state) return std::unexpected(std::move(state.error()));
  return Value(Object{{"windowId", w::tabs::top_level_id(host, *id)}, {"gadget", *state}});
}

std::expected<bool, ApiError> set_gadget(Host& host, std::string_view id_in, Want want) {
  const std::string id = w::tabs::top_level_id(host, id_in);
  if (auto found = w::find_window(host, id); !found) return std::unexpected(std::move(found.error()));
  const bool current = w::gadget::is_gadget(host, id);
  const bool target = target_of(want, current);
  if (target == current) return target;

  if (!target) {
    w::gadget::restore(host, id);
  } else {
    // Unmaximised first, so that the card unfolds to the window's normal rectangle.
    if (is_maximized(host, id)) w::maximize(host, id);
    if (const std::optional<WindowRect> rect = w::rect_of(host, id)) {
      const auto [min_w, min_h] = min_size_of(host, id);
      const auto [card_w, card_h] = card_size(min_w, min_h);
      const auto [inner_w, inner_h] = w::window_inner_size(host);
      const WindowRect card = orvex_desktop_chrome::layout::fit_rect(WindowRect{rect->x, rect->y, card_w, card_h},
                                                                    std::max(inner_w, 1.0), std::max(inner_h, 1.0));
      bool folded = false;
      {
        // One lock across both edits: no other caller sees the window half-folded.
        auto state = orvex_windows::api::win_state(host);
        if (state) {
          if (w::WindowInfo* record = state->find(id)) {
            state->gadget_normals.insert_or_assign(id, record->rect);
            record->rect = card;
            folded = true;
          }
        }
      }
      if (folded) w::apply_geometry(host, id);
    }
    const std::shared_ptr<seams::CanvasLeaves> leaves = seams::leaves(host);
    leaves->app_replay_activity(host, id);
    leaves->agent_health_replay(host, id);
  }
  w::push_state(host);
  return target;
}

std::optional<std::string> focused(Host& host) {
  if (orvex_host::host::state<std::shared_ptr<w::WindowRegistry>>(host) == nullptr) return std::nullopt;
  return w::focused_window_id(host);
}

void adopt(Host& host, std::string_view id, const WindowRect& unfolded) {
  if (orvex_host::host::state<std::shared_ptr<w::WindowRegistry>>(host) == nullptr) return;
  {
    auto state = orvex_windows::api::win_state(host);
    if (!state) return;
    state->gadget_normals.insert_or_assign(std::string(id), unfolded);
  }
  if (const std::optional<WindowRect> rect = w::rect_of(host, id)) {
    const auto [width, height] = w::gadget::cap(host, id, rect->width, rect->height);
    if ((width != rect->width || height != rect->height) && with_window(host, id, SetSize{width, height})) {
      w::apply_geometry(host, id);
    }
  }
  w::push_state(host);
}

}  // namespace orvex_canvas::windows::gadget
