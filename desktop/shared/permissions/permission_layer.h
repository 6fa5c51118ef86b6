// The floating layer that shows the first waiting card at the top right of the main window. The
// card's height is estimated from its shape, so that the layer can be sized and placed before the
// page has laid the card out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "desktop/shared/chrome/rect.h"

namespace orvex_desktop_permissions::permission_layer {

// The width of every card, and the margin kept to the area's top and right edges.
inline constexpr double kCardWidth = 360;
inline constexpr double kCardMargin = 12;

// What the height estimate needs to know of a card. Sizes are in points.
struct CardShape {
  struct Permission {
    friend bool operator==(const Permission&, const Permission&) = default;
  };
  // A question card: the estimated heights of its body and of its answer row.
  struct Ask {
    std::uint32_t body = 0;
    std::uint32_t actions = 0;
    friend bool operator==(const Ask&, const Ask&) = default;
  };

  std::size_t more = 0;  // cards waiting behind this one
  std::variant<Permission, Ask> kind;
  bool has_excludes = false;
  bool has_job = false;
  bool has_origin = false;

  // The card's estimated height: its rows, 6 points between rows, and 24 of padding.
  double height() const;

  friend bool operator==(const CardShape&, const CardShape&) = default;
};

// Where the card floats in an area of the given size, `top` below the area's top and clear of
// `right_inset` at its right; none when the card does not fit.
std::optional<orvex_desktop_chrome::WindowRect> rect(const CardShape& shape, double area_width, double area_height,
                                                     double top, double right_inset);

}  // namespace orvex_desktop_permissions::permission_layer
