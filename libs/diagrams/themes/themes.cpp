#include "libs/diagrams/themes/themes.h"

#include <array>
#include <string_view>

namespace orvex_diagrams_themes {

namespace {

constexpr std::string_view kSans = "\"Source Sans Pro\", \"Helvetica Neue\", Arial, sans-serif";
constexpr std::string_view kMono = "\"JetBrains Mono\", \"Fira Code\", monospace";
constexpr std::string_view kSerif = "\"Source Sans Pro\", Georgia, serif";

struct Colors {
  std::string_view background;
  std::array<std::string_view, 6> node_fills;  // the palette, then empty views
  std::string_view node_stroke;
  std::string_view node_text;
  std::string_view edge_stroke;
  std::string_view edge_label;
  std::string_view container_fill;
  std::string_view container_stroke;
  std::string_view container_label;
};

struct Row {
  std::string_view name;
  std::uint32_t id;
  std::string_view font_family;
  Colors light;
  Colors dark;
};

constexpr Colors kTerminal{"#0D1117", {"#161B22", "#1C2128", "#21262D"}, "#58A6FF", "#C9D1D9", "#58A6FF",
                           "#8B949E", "#161B22", "#30363D", "#C9D1D9"};

constexpr std::array<Row, 5> kThemes{{
    {"Default", 0, kSans,
     {"#FFFFFF", {"#E3F2FD", "#E8F5E9", "#FFF3E0", "#F3E5F5", "#E0F7FA", "#FBE9E7"}, "#0D47A1", "#0D47A1",
      "#0D47A1", "#0D47A1", "#F5F5F5", "#BDBDBD", "#424242"},
     {"#1E1E1E", {"#1A237E", "#1B5E20", "#E65100", "#4A148C", "#006064", "#BF360C"}, "#90CAF9", "#E3F2FD",
      "#90CAF9", "#90CAF9", "#2C2C2C", "#616161", "#E0E0E0"}},
    {"Terminal", 200, kMono, kTerminal, kTerminal},
    {"Cool Classics", 100, kSans,
     {"#FAFAFA", {"#BBDEFB", "#B2DFDB", "#C5CAE9", "#B3E5FC"}, "#1565C0", "#1A237E", "#1565C0", "#1565C0",
      "#E8EAF6", "#7986CB", "#283593"},
     {"#1A1A2E", {"#0D3B66", "#14555A", "#2E3A6E", "#0D475B"}, "#64B5F6", "#BBDEFB", "#64B5F6", "#64B5F6",
      "#1E2A4A", "#5C6BC0", "#C5CAE9"}},
    {"Grape Soda", 300, kSans,
     {"#FEFAFF", {"#E1BEE7", "#CE93D8", "#F3E5F5", "#D1C4E9"}, "#6A1B9A", "#4A148C", "#8E24AA", "#6A1B9A",
      "#F3E5F5", "#AB47BC", "#4A148C"},
     {"#1A0A2E", {"#4A148C", "#6A1B9A", "#38006B", "#311B92"}, "#CE93D8", "#E1BEE7", "#CE93D8", "#CE93D8",
      "#2A0845", "#7B1FA2", "#E1BEE7"}},
    {"Earth Tones", 400, kSerif,
     {"#FFFAF0", {"#D7CCC8", "#FFCCBC", "#F0E68C", "#C8E6C9"}, "#5D4037", "#3E2723", "#6D4C41", "#5D4037",
      "#EFEBE9", "#8D6E63", "#3E2723"},
     {"#1B1510", {"#3E2723", "#4E342E", "#33301A", "#1B5E20"}, "#BCAAA4", "#D7CCC8", "#BCAAA4", "#BCAAA4",
      "#2C1F1A", "#795548", "#D7CCC8"}},
}};

ThemeColors colors_of(const Colors& c) {
  ThemeColors out{
      .background = std::string(c.background),
      .node_fills = {},
      .node_stroke = std::string(c.node_stroke),
      .node_text = std::string(c.node_text),
      .edge_stroke = std::string(c.edge_stroke),
      .edge_label = std::string(c.edge_label),
      .container_fill = std::string(c.container_fill),
      .container_stroke = std::string(c.container_stroke),
      .container_label = std::string(c.container_label),
  };
  for (std::string_view fill : c.node_fills) {
    if (!fill.empty()) out.node_fills.emplace_back(fill);
  }
  return out;
}

Theme theme_of(const Row& row) {
  return Theme{
      .name = std::string(row.name),
      .light = colors_of(row.light),
      .dark = colors_of(row.dark),
      .font_family = std::string(row.font_family),
      .id = row.id,
  };
}

}  // namespace

Theme default_theme() { return theme_of(kThemes[0]); }

std::vector<Theme> all_themes() {
  std::vector<Theme> out;
  out.reserve(kThemes.size());
  out.push_back(default_theme());
  for (std::size_t i = 1; i < kThemes.size(); ++i) out.push_back(theme_of(kThemes[i]));
  return out;
}

Theme get_theme(std::uint32_t id) {
  for (const Row& row : kThemes) {
    if (row.id == id) return theme_of(row);
  }
  return default_theme();
}

}  // namespace orvex_diagrams_themes
