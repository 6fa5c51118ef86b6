#include <cmath>
#include <string>

#include "desktop/computer-use/input/actions.h"
#include "desktop/computer-use/input/poster.h"
#include "libs/platform/json/quote.h"
#include "libs/platform/text/ascii.h"

namespace orvex_computer_use::input {

std::expected<std::string, ApiError> norm_button(std::optional<std::string_view> button) {
  if (!button) return std::string("left");
  std::string name = orvex_text::ascii_lower(*button);
  if (name == "left" || name == "right" || name == "middle") return name;
  return std::unexpected(ApiError(orvex_wm_types::error::code::invalid_args,
                                  "unknown button " + orvex_json::quoted(name) + " (left | right | middle)"));
}

std::chrono::milliseconds type_pause(std::optional<double> wpm) {
  if (!wpm || !std::isfinite(*wpm) || *wpm <= 0) return std::chrono::milliseconds(6);
  const double ms = std::round(60000.0 / (*wpm * 5.0));
  return std::chrono::milliseconds(static_cast<long long>(std::min(ms, 5000.0)));
}

std::expected<std::vector<Resolved>, ApiError> resolve_real(Host& host, std::string_view window_id,
                                                            std::initializer_list<light::Point> points) {
  std::vector<Resolved> out;
  for (const light::Point& p : points) {
    std::expected<Resolved, ApiError> r = resolve(host, window_id, p.x, p.y);
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(*r);
  }
  for (const Resolved& r : out) {
    if (guard::Result allowed = guard::hard_point(host, r.screen); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }
  if (platform::Result can = platform::real_input(host).poster()->injectable(); !can) {
    return std::unexpected(std::move(can.error()));
  }
  return out;
}

}  // namespace orvex_computer_use::input
