// The agent's own pointer on the canvas: where the seat last pressed or moved in a leased window,
// placed on the canvas as the window shows now, and told to the UI as "input.cursor" events that
// carry the seat (id, name, colour). Events go out only on change; a cursor that was never shown is
// never removed. `SHOWN` (lease id → the point last sent, or hidden) is held only for one lookup or
// change, never with the book's lock.
#pragma once

#include <optional>
#include <string_view>

#include "desktop/computer-use/seat/book.h"
#include "desktop/computer-use/seat/record.h"
#include "desktop/host/host.h"
#include "desktop/shared/model/seat.h"
#include "desktop/shared/model/window.h"
#include "desktop/windows/placement.h"

namespace orvex_computer_use::seat::cursor {

using orvex_host::host::Host;
using Point = record::Point;

// The seat as its cursor is drawn: its address, its name and the colour of its address.
orvex_desktop_model::seat::CursorSeat identity(const lease::Seat& seat);

// Where a point of the page (CSS px, in a page of `page_w` × `page_h`) of a window of `kind` falls
// on the canvas: none when the content is off screen, too small to show (a compact card) or
// covered; the page's rectangle for windows whose page is the content view, else the frame.
std::optional<Point> place(const orvex_windows::windows::ContentPlacement& placement,
                           orvex_desktop_model::WindowKind kind, double x, double y, double page_w, double page_h);
// `place` for the target (a window or tab) as the registry places it now.
std::optional<Point> on_canvas(Host& host, std::string_view target, double x, double y, double page_w, double page_h);

// Remembers the point (or hidden) for the lease and sends the event: "hide" without a point.
void emit(Host& host, const lease::Lease& lease, std::string_view target, std::optional<Point> point,
          std::string_view action);
// After a seat action that points somewhere: stores the pointer in the seat's record and shows it.
void moved(Host& host, const lease::Lease& lease, std::string_view target, std::string_view action, double x,
           double y, double page_w, double page_h);
// The lease paused or ended: "gone", only for a cursor that was shown.
void gone(Host& host, const lease::Lease& lease);
// Once a second: every active lease's cursor placed again, sent only when it changed.
void refresh(Host& host);

}  // namespace orvex_computer_use::seat::cursor
