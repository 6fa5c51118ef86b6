// What the UI draws for seat leases: the coloured cursor of a seat's holder and the marker on a
// leased window.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "libs/platform/json/record.h"

namespace orvex_desktop_model::seat {

// One of eight fixed colours ("#" and six lower-case hex digits) picked by a hash of the text's
// bytes, so one holder keeps one colour across runs and machines.
std::string cursor_color(std::string_view text);

// The identity drawn beside a leased cursor.
struct CursorSeat {
  std::string id;     // the holder's identifier
  std::string name;   // the holder's display name
  std::string color;  // `cursor_color` of the id

  static auto json_record() {
    using orvex_json::field;
    using S = CursorSeat;
    return orvex_json::record<S>("CursorSeat", field("id", &S::id), field("name", &S::name), field("color", &S::color));
  }
  friend bool operator==(const CursorSeat&, const CursorSeat&) = default;
};

// One active lease as the UI marks its window.
struct SeatMarker {
  std::string lease_id;
  std::string window_id;
  std::optional<std::string> workspace_id;
  std::string holder;
  std::string title;

  static auto json_record() {
    using orvex_json::field;
    using S = SeatMarker;
    return orvex_json::record<S>("SeatMarker", field("leaseId", &S::lease_id), field("windowId", &S::window_id),
                                 field("workspaceId", &S::workspace_id), field("holder", &S::holder),
                                 field("title", &S::title));
  }
  friend bool operator==(const SeatMarker&, const SeatMarker&) = default;
};

}  // namespace orvex_desktop_model::seat
