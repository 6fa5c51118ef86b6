#include "desktop/computer-use/seat/cursor.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/computer-use/seat/world.h"
#include "desktop/host/events.h"
#include "desktop/shared/model/event.h"
#include "desktop/windows/tabs.h"
#include "desktop/windows/windows.h"

namespace orvex_computer_use::seat::cursor {

namespace {

using lease::Lease;
using orvex_desktop_model::WindowKind;

struct ShownMap {
  std::mutex mu;
  std::map<std::string, std::optional<Point>, std::less<>> by_lease;  // none: hidden
};

ShownMap& SHOWN() {
  static ShownMap shared;
  return shared;
}

void send(Host& host, const Lease& lease, std::string_view target, std::optional<Point> point,
          std::string_view action) {
  orvex_desktop_model::events::InputCursor event;
  if (point) {
    event.x = point->x;
    event.y = point->y;
  }
  event.action = std::string(action);
  event.window_id = std::string(target);
  event.seat = identity(lease.seat);
  host.bus().emit(orvex_desktop_model::WmEvent(std::move(event)));
}

}  // namespace

orvex_desktop_model::seat::CursorSeat identity(const lease::Seat& seat) {
  return orvex_desktop_model::seat::CursorSeat{seat.address, seat.name,
                                               orvex_desktop_model::seat::cursor_color(seat.address)};
}

std::optional<Point> place(const orvex_windows::windows::ContentPlacement& placement, WindowKind kind, double x,
                           double y, double page_w, double page_h) {
  if (!placement.on_screen || placement.compact || placement.covered) return std::nullopt;
  const auto& rect = world::takes_content(kind) ? placement.page : placement.frame;
  const double sx = page_w > 0 ? rect.width / page_w : 1.0;
  const double sy = page_h > 0 ? rect.height / page_h : 1.0;
  return Point{rect.x + x * sx, rect.y + y * sy};
}

std::optional<Point> on_canvas(Host& host, std::string_view target, double x, double y, double page_w,
                               double page_h) {
  const auto found = orvex_windows::windows::find_window(host, target);
  if (!found) return std::nullopt;
  const std::optional<orvex_windows::windows::ContentPlacement> placement =
      orvex_windows::windows::content_placement(host, target);
  if (!placement) return std::nullopt;
  return place(*placement, found->kind, x, y, page_w, page_h);
}

void emit(Host& host, const Lease& lease, std::string_view target, std::optional<Point> point,
          std::string_view action) {
  {
    std::lock_guard lock(SHOWN().mu);
    SHOWN().by_lease.insert_or_assign(lease.id, point);
  }
  send(host, lease, target, point, point ? action : std::string_view("hide"));
}

void moved(Host& host, const Lease& lease, std::string_view target, std::string_view action, double x, double y,
           double page_w, double page_h) {
  const std::string window = orvex_windows::windows::tabs::top_level_id(host, target);
  record::with(lease.seat.address, [&](record::SeatRecord& r) {
    r.pointers.insert_or_assign(window, Point{x, y});
    r.page_sizes.insert_or_assign(std::string(target), record::Size{page_w, page_h});
  });
  emit(host, lease, target, on_canvas(host, target, x, y, page_w, page_h), action);
}

void gone(Host& host, const Lease& lease) {
  bool was_shown = false;
  {
    std::lock_guard lock(SHOWN().mu);
    if (auto it = SHOWN().by_lease.find(lease.id); it != SHOWN().by_lease.end()) {
      SHOWN().by_lease.erase(it);
      was_shown = true;
    }
  }
  if (was_shown) send(host, lease, lease.window_id, std::nullopt, "gone");
}

void refresh(Host& host) {
  std::vector<Lease> active;
  {
    auto book = lease::book();
    for (const Lease& l : book->leases()) {
      if (l.state == lease::LeaseState::active) active.push_back(l);
    }
  }
  for (const Lease& l : active) {
    const std::string target = orvex_windows::windows::tabs::content_target_of(host, l.window_id);
    std::optional<std::pair<Point, record::Size>> stored = record::with(
        l.seat.address, [&](record::SeatRecord& r) -> std::optional<std::pair<Point, record::Size>> {
          auto pointer = r.pointers.find(l.window_id);
          if (pointer == r.pointers.end()) return std::nullopt;
          auto size = r.page_sizes.find(target);
          return std::pair{pointer->second, size != r.page_sizes.end() ? size->second : record::Size{}};
        });
    if (!stored) continue;
    const std::optional<Point> point =
        on_canvas(host, target, stored->first.x, stored->first.y, stored->second.width, stored->second.height);
    bool changed = false;
    {
      std::lock_guard lock(SHOWN().mu);
      auto it = SHOWN().by_lease.find(l.id);
      changed = it == SHOWN().by_lease.end() || it->second.has_value() != point.has_value() ||
                (point && (it->second->x != point->x || it->second->y != point->y));
    }
    if (changed) emit(host, l, target, point, "move");
  }
}

}  // namespace orvex_computer_use::seat::cursor
