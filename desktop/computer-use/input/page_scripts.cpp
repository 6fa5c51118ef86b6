#include "desktop/computer-use/input/page_scripts.h"

#include <cstdlib>

#include "libs/platform/log/log.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/write.h"

namespace orvex_computer_use::input::page_scripts {

std::string_view script(std::string_view key) {
  std::optional<std::string_view> found = embedded_file(key);
  if (!found) {
    ORVEX_LOG_ERROR("orvex_computer_use::input", "the page script {} is not in this build", key);
    std::abort();
  }
  return *found;
}

std::string_view deep_at() { return script("deep_at.js"); }

std::string plain(double d) {
  if (d == 0) return "0";  // -0 as well: a script has no use for the sign of zero
  std::string text = orvex_json::display_double(d);
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

std::string json_text(const orvex_json::Value& v) { return orvex_json::to_script_text(v); }

std::string json_text(std::string_view text) { return orvex_json::to_script_text(orvex_json::Value(std::string(text))); }

std::string point_json(CanvasPoint p) { return "[" + plain(p.x) + "," + plain(p.y) + "]"; }

std::string points_json(std::span<const CanvasPoint> points) {
  std::string out = "[";
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (i > 0) out += ',';
    out += point_json(points[i]);
  }
  out += ']';
  return out;
}

}  // namespace orvex_computer_use::input::page_scripts
