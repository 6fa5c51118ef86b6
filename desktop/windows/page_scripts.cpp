#include "desktop/windows/page_scripts.h"

#include <array>
#include <cstddef>
#include <optional>

#include "desktop/windows/page_scripts/embedded.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/json/write.h"

namespace orvex_windows::page_scripts {
namespace {

// One placeholder, quotes included, and what replaces it.
struct Fill {
  std::string_view placeholder;
  std::string value;
};

std::string json_string(std::string_view value) {
  std::string out;
  if (!orvex_json::valid_utf8(value)) return "\"\"";
  orvex_json::write_string(out, value);
  return out;
}

// The script with every placeholder replaced in one pass over the script's own text, so a filled
// value is never read again as a placeholder.
template <std::size_t N>
std::string filled(std::string_view script, const std::array<Fill, N>& fills) {
  std::string out;
  out.reserve(script.size() + 256);
  std::size_t at = 0;
  while (at < script.size()) {
    std::optional<std::size_t> next;
    const Fill* which = nullptr;
    for (const Fill& fill : fills) {
      const std::size_t found = script.find(fill.placeholder, at);
      if (found != std::string_view::npos && (!next || found < *next)) {
        next = found;
        which = &fill;
      }
    }
    if (!next) break;
    out.append(script.substr(at, *next - at));
    out += which->value;
    at = *next + which->placeholder.size();
  }
  if (at < script.size()) out.append(script.substr(at));
  return out;
}

}  // namespace

std::string app_ui_bridge_js(std::string_view package_id, std::string_view window_id,
                             std::string_view public_mode_json) {
  const std::array<Fill, 3> fills = {{
      {"\"__APP_ID__\"", json_string(package_id)},
      {"\"__WINDOW_ID__\"", json_string(window_id)},
      {"\"__PUBLIC_MODE__\"", std::string(public_mode_json)},
  }};
  std::string script = filled(embedded::kBridge, fills);
  script += '\n';
  script += window_chrome_js(window_id);
  return script;
}

std::string window_chrome_js(std::string_view window_id) {
  const std::array<Fill, 1> fills = {{{"\"__WINDOW_ID__\"", json_string(window_id)}}};
  return filled(embedded::kChrome, fills);
}

std::string_view comment_js() { return embedded::kComment; }

}  // namespace orvex_windows::page_scripts
