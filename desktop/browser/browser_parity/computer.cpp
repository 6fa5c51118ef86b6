#include "desktop/browser/browser_parity/computer.h"

#include <algorithm>
#include <array>

#include "libs/platform/text/white_space.h"

namespace orvex_browser::browser_parity::computer {

namespace {

constexpr auto kClicks = std::to_array<std::string_view>({"left_click", "right_click", "double_click", "triple_click"});

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

ApiError password_refused() {
  return ApiError("password_refused",
                  "typing into a password field is refused outside the person's own machine (localhost, *.test). Ask "
                  "the person to type it themselves.");
}

std::string normalise(std::string_view action) {
  const std::string_view trimmed = orvex_text::trim(action);
  std::string out;
  out.reserve(trimmed.size() + 4);
  for (char c : trimmed) {
    if (c >= 'A' && c <= 'Z') {
      out += '_';
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<Action> card_for(std::string_view action) {
  if (action == "screenshot" || action == "zoom") return Action::Capture;
  if (is_click(action) || action == "left_click_drag" || action == "type" || action == "key" || action == "hover" ||
      action == "scroll") {
    return Action::Input;
  }
  return std::nullopt;
}

bool is_click(std::string_view action) { return std::find(kClicks.begin(), kClicks.end(), action) != kClicks.end(); }

std::optional<bool> link_tab_front(std::string_view action, const std::vector<std::string>& modifiers) {
  if (action != "left_click" || !has(modifiers, "meta")) return std::nullopt;
  return has(modifiers, "shift");
}

}  // namespace orvex_browser::browser_parity::computer
