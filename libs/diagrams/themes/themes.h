// The built-in colour themes of diagrams: for each, the light colours used by default, the dark
// colours of the stylesheet's dark colour-scheme rule, and the labels' font family. Themes are plain
// values built on request.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvex_diagrams_themes {

// Every colour is "#" and six capital hexadecimal digits.
struct ThemeColors {
  std::string background;
  std::vector<std::string> node_fills;  // the palette nodes without a fill take in turn; never empty
  std::string node_stroke;
  std::string node_text;
  std::string edge_stroke;
  std::string edge_label;
  std::string container_fill;
  std::string container_stroke;
  std::string container_label;

  friend bool operator==(const ThemeColors&, const ThemeColors&) = default;
};

struct Theme {
  std::string name;
  ThemeColors light;
  ThemeColors dark;
  std::string font_family;  // a CSS font family list
  std::uint32_t id = 0;

  friend bool operator==(const Theme&, const Theme&) = default;
};

// "Default", theme 0.
Theme default_theme();
// The five built-in themes in their fixed order, "Default" first.
std::vector<Theme> all_themes();
// The theme numbered `id`, or "Default" when no theme has that number.
Theme get_theme(std::uint32_t id);

}  // namespace orvex_diagrams_themes
