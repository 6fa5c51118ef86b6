#include <cmath>
#include <string>

#include "desktop/computer-use/input/actions.h"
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

}  // namespace orvex_computer_use::input
