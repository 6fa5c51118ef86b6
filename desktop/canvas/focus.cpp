#include "desktop/canvas/focus.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/canvas/gadget.h"
#include "desktop/host/host.h"
#include "desktop/shared/chrome/geometry.h"
#include "desktop/windows/api.h"
#include "desktop/windows/canvas.h"
#include "desktop/windows/geometry.h"
#include "desktop/windows/placement.h"
#include "desktop/windows/seams.h"
#include "desktop/windows/state_push.h"
#include "desktop/windows/windows.h"
#include "libs/platform/json/write.h"

namespace orvex_canvas::windows::focus_mode {

namespace w = orvex_windows::windows;
using orvex_json::Array;
using orvex_json::Object;
using orvex_json::Value;

namespace {

// Workspace key → its focus record; nothing of it outlives the process.
std::mutex FOCUS_MU;
std::map<std::string, Focus, std::less<>> FOCUS;  // guarded by FOCUS_MU

std::string workspace_key(Host& host) { return orvex_windows::seams::workspaces::active_id(host).value_or(""); }

Value ids_value(const std::vector<std::string>& ids) {
  Array out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.emplace_back(id);
  return Value(std::move(out));
}

// The top-level windows shown in the active workspace, as they are now.
std::vector<Kept> windows_of_workspace(Host& host) {
  std::vector<Kept> kept;
  for_each_shown(host, [&](const w::WindowInfo& record, const w::WindowState& state) {
    Kept k{record.id, record.rect, state.maximized.contains(record.id), state.gadget_normals.contains(record.id)};
    if (k.maximized) {
      auto saved = state.restore_rects.find(record.id);
      if (saved != state.restore_rects.end()) k.rect = saved->second;
    }
    kept.push_back(std::move(k));
  });
  return kept;
}

double number_at(const Value& object, std::string_view key) {
  const Value* member = object.find(key);
  if (member == nullptr || !member->is_number()) return 0;
  return member->to_f64().value_or(0);
}

}  // namespace

Result<Value> command(Host& host, Value args) {
  std::expected<std::optional<bool>, ApiError> on = on_argument(args);
  if (!on) return std::unexpected(std::move(on.error()));
  if (target_of(want_of(*on), is_on(host))) return enter(host);
  return exit(host);
}

bool is_on(Host& host) {
  const std::string key = workspace_key(host);
  const std::lock_guard lock(FOCUS_MU);
  return FOCUS.contains(key);
}

Result<Value> enter(Host& host) {
  const std::string key = workspace_key(host);
  {
    const std::lock_guard lock(FOCUS_MU);
    if (auto found = FOCUS.find(key); found != FOCUS.end()) {
      return Value(Object{{"on", true}, {"focused", found->second.focused}, {"folded", Array{}}});
    }
  }
  const std::optional<std::string> focused = gadget::focused(host);
  if (!focused) {
    return Value(Object{{"on", false}, {"reason", "no window has the focus, so there is nothing to keep open"}});
  }
  std::vector<Kept> kept = windows_of_workspace(host);

  std::vector<std::string> folded;
  std::vector<std::string> cards;
  for (const Kept& k : kept) {
    if (k.id == *focused) continue;
    cards.push_back(k.id);
    if (k.gadget) continue;
    if (auto done = gadget::set_gadget(host, k.id, Want::On); !done) return std::unexpected(std::move(done.error()));
    folded.push_back(k.id);
  }

  std::vector<std::string> placed;
  for (const std::string& id : cards) {
    if (w::rect_of(host, id)) placed.push_back(id);
  }
  Result<Plan> planned = plan(host, *focused, placed);
  if (!planned) return std::unexpected(std::move(planned.error()));

  for (std::size_t i = 0; i < placed.size() && i < planned->cards.size(); ++i) {
    const WindowRect& r = planned->cards[i];
    if (auto moved = w::set_rect_window_with(host, placed[i], false, r.x, r.y, r.width, r.height); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }
  if (const std::optional<WindowRect>& r = planned->focused) {
    if (is_maximized(host, *focused)) w::maximize(host, *focused);
    if (auto moved = w::set_rect_window_with(host, *focused, false, r->x, r->y, r->width, r->height); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }

  {
    const std::lock_guard lock(FOCUS_MU);
    FOCUS.insert_or_assign(key, Focus{*focused, std::move(kept)});
  }
  w::push_state(host);
  return Value(Object{{"on", true}, {"focused", *focused}, {"folded", ids_value(folded)}, {"cards", ids_value(cards)}});
}

Result<Plan> plan(Host& host, std::string_view focused, const std::vector<std::string>& cards) {
  const Value viewport = w::viewport(host);
  const WindowRect area{number_at(viewport, "x"), number_at(viewport, "y"), number_at(viewport, "width"),
                        number_at(viewport, "height")};
  std::vector<std::pair<double, double>> sizes;
  sizes.reserve(cards.size());
  for (const std::string& id : cards) {
    const std::optional<WindowRect> rect = w::rect_of(host, id);
    sizes.emplace_back(rect ? rect->width : 0, rect ? rect->height : 0);
  }
  orvex_desktop_chrome::arrange::CardStrip strip =
      orvex_desktop_chrome::arrange::card_strip(area, w::displayed_rect(host, focused), sizes, kGap, kReferenceWidth);
  return Plan{std::move(strip.cards), strip.focused};
}

Value exit(Host& host) {
  std::optional<Focus> record;
  {
    const std::string key = workspace_key(host);
    const std::lock_guard lock(FOCUS_MU);
    if (auto found = FOCUS.find(key); found != FOCUS.end()) {
      record = std::move(found->second);
      FOCUS.erase(found);
    }
  }
  if (!record) return Value(Object{{"on", false}, {"restored", Array{}}});
  const std::vector<std::string> restored = restore(host, record->kept);
  w::push_state(host);
  return Value(Object{{"on", false}, {"restored", ids_value(restored)}});
}

std::vector<std::string> restore(Host& host, const std::vector<Kept>& kept) {
  std::vector<std::string> restored;
  for (const Kept& k : kept) {
    if (!w::find_window(host, k.id)) continue;
    const bool card_now = w::gadget::is_gadget(host, k.id);
    if (k.gadget && !card_now) continue;  // the person unfolded it meanwhile: leave it be
    if (!k.gadget && card_now) (void)gadget::set_gadget(host, k.id, Want::Off);
    if (is_maximized(host, k.id)) {
      if (k.maximized) continue;
      w::maximize(host, k.id);
    }
    if (with_window(host, k.id, SetRect{k.rect})) {
      w::apply_geometry(host, k.id);
      restored.push_back(k.id);
    }
  }
  for (const Kept& k : kept) {
    if (!k.maximized || !w::find_window(host, k.id) || is_maximized(host, k.id)) continue;
    w::maximize(host, k.id);
    if (std::ranges::find(restored, k.id) == restored.end()) restored.push_back(k.id);
  }
  return restored;
}

void reset_for_tests() {
  const std::lock_guard lock(FOCUS_MU);
  FOCUS.clear();
}

}  // namespace orvex_canvas::windows::focus_mode
