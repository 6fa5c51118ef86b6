#include "libs/diagrams/themes/themes.h"

#include <gtest/gtest.h>

#include <regex>

namespace orvex_diagrams_themes {
namespace {

TEST(Themes, LookupFallsBackToDefault) {
  struct Case {
    std::uint32_t id;
    std::string_view name;
  } cases[] = {{0, "Default"}, {7, "Default"}, {100, "Cool Classics"}, {200, "Terminal"},
               {300, "Grape Soda"}, {400, "Earth Tones"}, {4294967295u, "Default"}};
  for (const Case& c : cases) EXPECT_EQ(get_theme(c.id).name, c.name) << c.id;
  EXPECT_EQ(get_theme(7), default_theme());
  const Theme terminal = get_theme(200);
  EXPECT_EQ(terminal.light, terminal.dark);
  EXPECT_EQ(terminal.font_family, "\"JetBrains Mono\", \"Fira Code\", monospace");
  EXPECT_EQ(get_theme(400).font_family, "\"Source Sans Pro\", Georgia, serif");
}

// Every theme in table order, its palettes of the right size in both sets, and every colour "#"
// with six capital hexadecimal digits.
TEST(Themes, TableWalked) {
  const std::vector<Theme> themes = all_themes();
  struct Row {
    std::string_view name;
    std::uint32_t id;
    std::size_t palette;
  } rows[] = {{"Default", 0, 6}, {"Terminal", 200, 3}, {"Cool Classics", 100, 4}, {"Grape Soda", 300, 4},
              {"Earth Tones", 400, 4}};
  ASSERT_EQ(themes.size(), std::size(rows));
  EXPECT_EQ(themes[0], default_theme());
  const std::regex colour("#[0-9A-F]{6}");
  for (std::size_t i = 0; i < themes.size(); ++i) {
    const Theme& t = themes[i];
    SCOPED_TRACE(t.name);
    EXPECT_EQ(t.name, rows[i].name);
    EXPECT_EQ(t.id, rows[i].id);
    EXPECT_EQ(get_theme(t.id), t);
    for (const ThemeColors* set : {&t.light, &t.dark}) {
      EXPECT_EQ(set->node_fills.size(), rows[i].palette);
      for (const std::string& c : set->node_fills) EXPECT_TRUE(std::regex_match(c, colour)) << c;
      for (const std::string* c : {&set->background, &set->node_stroke, &set->node_text, &set->edge_stroke,
                                   &set->edge_label, &set->container_fill, &set->container_stroke, &set->container_label}) {
        EXPECT_TRUE(std::regex_match(*c, colour)) << *c;
      }
    }
  }
  EXPECT_EQ(themes[0].light.node_fills.front(), "#E3F2FD");
  EXPECT_EQ(themes[0].dark.background, "#1E1E1E");
  EXPECT_EQ(themes[3].light.edge_stroke, "#8E24AA");
  EXPECT_EQ(themes[4].dark.node_fills.back(), "#1B5E20");
}

}  // namespace
}  // namespace orvex_diagrams_themes
