#include "desktop/computer-use/computer/act.h"

#include <cmath>

#include "desktop/computer-use/computer/results.h"
#include "desktop/computer-use/input/hard.h"
#include "desktop/computer-use/input/page_scripts.h"
#include "desktop/computer-use/input/points.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::computer {

namespace {

namespace code = orvex_wm_types::error::code;
using input::CanvasPoint;
using orvex_json::Value;

// [x, y]: two numbers, finite and not negative.
std::optional<CanvasPoint> point_of(const Value* v) {
  if (v == nullptr || !v->is_array() || v->as_array().size() != 2) return std::nullopt;
  const Value& x = v->as_array()[0];
  const Value& y = v->as_array()[1];
  if (!x.is_number() || !y.is_number()) return std::nullopt;
  const double px = x.to_f64().value_or(-1);
  const double py = y.to_f64().value_or(-1);
  if (!std::isfinite(px) || !std::isfinite(py) || px < 0 || py < 0) return std::nullopt;
  return CanvasPoint{px, py};
}

ApiError invalid(std::string message) { return ApiError(code::invalid_args, std::move(message)); }

}  // namespace

std::string fields::Pick::js() const {
  using input::page_scripts::plain;
  std::string out = "{ slot: " + (slot ? std::to_string(*slot) : std::string("null")) + ", ";
  out += point ? "x: " + plain(point->x) + ", y: " + plain(point->y) : std::string("x: null, y: null");
  out += std::string(", focused: ") + (focused ? "true" : "false") + " }";
  return out;
}

namespace act {

Result<std::string> button_arg(const Value& args) {
  const Value* button = args.find("button");
  if (button == nullptr || !button->is_string() || button->as_string() == "left") return std::string("left");
  if (button->as_string() == "right") return std::unexpected(results::menu_refused("a right click (a context menu)"));
  std::string message = "button is \"left\" or \"right\", not ";
  orvex_json::write_string(message, button->as_string());
  return std::unexpected(invalid(std::move(message)));
}

Result<int> count_arg(const Value& args) {
  const Value* count = args.find("count");
  if (count == nullptr || count->is_null()) return 1;
  if (count->is_number()) {
    const std::optional<std::int64_t> n = count->to_i64();
    if (n && *n >= 1 && *n <= input::platform::kMostClicks) return static_cast<int>(*n);
  }
  return std::unexpected(invalid(std::string(input::platform::kClickCountMessage)));
}

ApiError no_target() {
  return invalid("no target: pass coordinate or elementIndex from a screenshot, or target: \"focused\"");
}

Result<std::vector<CanvasPoint>> drag_points(const Value& args) {
  const Value* path = args.find("path");
  if (path != nullptr && path->is_array()) {
    std::vector<CanvasPoint> points;
    for (const Value& item : path->as_array()) {
      std::optional<CanvasPoint> at = point_of(&item);
      if (!at) return std::unexpected(invalid("every path point is [x, y], finite and non-negative"));
      points.push_back(*at);
    }
    if (points.size() < kMinPathPoints || points.size() > kMaxPathPoints) {
      return std::unexpected(
          invalid("a path has 2 to 20 points; for more, run several drags (the button is released between them)"));
    }
    return points;
  }
  if (path != nullptr && !path->is_null()) return std::unexpected(invalid("path is a list of [x, y] points"));
  const std::optional<CanvasPoint> from = point_of(args.find("coordinate"));
  const std::optional<CanvasPoint> to = point_of(args.find("toCoordinate"));
  if (!from || !to) {
    return std::unexpected(invalid("a drag is coordinate and toCoordinate, or a path of 2\u20132" "0 points"));
  }
  return std::vector<CanvasPoint>{*from, *to};
}

bool layer_for(orvex_host::host::Host& host, const Window& window, const Target& target) {
  if (window.frame_only) return true;
  if (std::holds_alternative<Focused>(target)) return input::light::key_layer(window.id);
  if (const auto* element = std::get_if<elements::Element>(&target)) return element->layer;
  const CanvasPoint at = std::get<CanvasPoint>(target);
  // The screenshot point as a window point, judged as page input judges it.
  const CanvasPoint in_page = input::light::frame_to_content(host, window.id, at.x, at.y);
  return input::light::layer_of(host, window.id, in_page.x, in_page.y);
}

fields::Pick pick(orvex_host::host::Host& host, const Window& window, bool frame, const Target& target) {
  if (std::holds_alternative<Focused>(target)) return fields::Pick{.slot = std::nullopt, .point = std::nullopt, .focused = true};
  fields::Pick out;
  CanvasPoint at;
  if (const auto* element = std::get_if<elements::Element>(&target)) {
    at = CanvasPoint{element->x, element->y};
    out.slot = element->slot;
  } else {
    at = std::get<CanvasPoint>(target);
  }
  if (!frame && !window.frame_only) at = input::light::frame_to_content(host, window.id, at.x, at.y);
  out.point = at;
  return out;
}

CanvasPoint from_layer(orvex_host::host::Host& host, const Window& window, bool frame, CanvasPoint at) {
  if (frame || window.frame_only) return at;
  return input::light::point_in(host, window.id, true, at.x, at.y);
}

}  // namespace act

}  // namespace orvex_computer_use::computer
