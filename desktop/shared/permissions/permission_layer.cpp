#include "desktop/shared/permissions/permission_layer.h"

#include <algorithm>

namespace orvex_desktop_permissions::permission_layer {

double CardShape::height() const {
  double sum = 0;
  int rows = 0;
  auto row = [&](double h) {
    sum += h;
    ++rows;
  };
  row(16);  // head
  row(20);  // title
  if (const Ask* ask = std::get_if<Ask>(&kind)) {
    if (ask->body != 0) row(ask->body);
    row(std::max<double>(ask->actions, 28));
  } else {
    row(18);
    if (has_excludes) row(32);
    if (has_origin) row(16);
    row(28);  // buttons
  }
  if (has_job) row(16);
  if (more != 0) row(18);  // how many wait behind
  return sum + 6.0 * (rows - 1) + 24;
}

std::optional<orvex_desktop_chrome::WindowRect> rect(const CardShape& shape, double area_width, double area_height,
                                                     double top, double right_inset) {
  if (area_width < kCardWidth) return std::nullopt;
  const double h = shape.height();
  const double y = top + kCardMargin;
  if (area_height < y + h) return std::nullopt;
  const double x = std::max(area_width - std::max(right_inset, 0.0) - kCardWidth - kCardMargin, 0.0);
  return orvex_desktop_chrome::WindowRect{x, y, kCardWidth, h};
}

}  // namespace orvex_desktop_permissions::permission_layer
