// The renderer's parts on their own: the writer and its escaping, the colour functions, the edge
// paths and the code-label tokens.
#include <gtest/gtest.h>

#include <algorithm>

#include "libs/diagrams/renderer/colors.h"
#include "libs/diagrams/renderer/edge.h"
#include "libs/diagrams/renderer/svg_builder.h"
#include "libs/diagrams/renderer/syntax.h"

namespace orvex_diagrams_renderer {
namespace {

TEST(SvgBuilder, DepthAndEscaping) {
  SvgBuilder b;
  b.close_tag("x");  // at depth 0: no indentation, the depth stays 0
  EXPECT_EQ(b.indent(), 0u);
  b.open_tag("svg", {});
  b.open_tag("g", {});
  b.self_closing("rect", {{"title", "a<b&\"c\""}, {"k", "it's"}});
  b.text("a<b&\"c\">");
  b.text("");
  b.close_tag("g");
  b.close_tag("svg");
  EXPECT_EQ(b.buffer(),
            "</x>\n"
            "<svg>\n"
            "  <g>\n"
            "    <rect title=\"a&lt;b&amp;&quot;c&quot;\" k=\"it's\"/>\n"
            "    a&lt;b&amp;\"c\"&gt;\n"
            "    \n"
            "  </g>\n"
            "</svg>\n");
  EXPECT_EQ(xml_escape("&amp;<>\"'"), "&amp;amp;&lt;&gt;&quot;'");
  // What no XML document may hold is replaced, so that the picture stays readable.
  EXPECT_EQ(xml_escape(std::string("a\0b\x01\x1F\t\n\r\x7F", 9)), "a\uFFFDb\uFFFD\uFFFD\t\n\r\x7F");
  EXPECT_EQ(xml_escape("x\uFFFE\uFFFFy\uFFFD"), "x\uFFFD\uFFFDy\uFFFD");
}

TEST(Colors, ParseLightenDarken) {
  EXPECT_EQ(lighten_color("#E3F2FD", 0.08), "#e5f3fd");
  EXPECT_EQ(darken_color("#E3F2FD", 0.05), "#d7e5f0");
  struct Case {
    std::string_view text;
    std::optional<Rgb> rgb;
  } cases[] = {
      {"##fff", Rgb{255, 255, 255}},
      {"fff", Rgb{255, 255, 255}},
      {"#abc", Rgb{170, 187, 204}},
      {"#ffff", std::nullopt},
      {"#+f+f+f", Rgb{15, 15, 15}},
      {"#f+f000", std::nullopt},
      {"red", std::nullopt},
      {"url(#x)", std::nullopt},
      {"#é12", std::nullopt},
      {"#éé", std::nullopt},
      {"", std::nullopt},
      {"#12345g", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.rgb) << c.text;
  EXPECT_EQ(lighten_color("red", 0.08), "red");
  EXPECT_EQ(lighten_color("url(#x)", 0.08), "url(#x)");
  EXPECT_EQ(darken_color("url(#x)", 0.05), "url(#x)");
  EXPECT_EQ(lighten_color("#ABC", 0), "#aabbcc");
  EXPECT_EQ(darken_color("#ABC", 0), "#aabbcc");
  EXPECT_EQ(lighten_color("#000000", 2), "#ffffff");  // held at 255
  EXPECT_EQ(darken_color("#808080", 2), "#000000");   // negative results become 0
}

// A colour short of the contrast it needs on its grounds is moved toward black or white only as far
// as it must: it then reaches the ratio, and a step less would not. A colour that reaches it, or
// a text that is no colour, is kept as written.
TEST(Colors, LegibleOnItsGrounds) {
  struct Case {
    std::string_view name, colour;
    std::array<std::string_view, 2> grounds;  // the one ground twice, where there is one
    double ratio;
    std::string_view kept;  // when the colour stays as written
  } const cases[] = {
      {"reaches it", "#0D47A1", {"#FFFFFF", "#FFFFFF"}, 4.5, "#0D47A1"},
      {"light grey on white", "#BDBDBD", {"#FFFFFF", "#F5F5F5"}, 3, ""},
      {"dark grey on near-black", "#30363D", {"#0D1117", "#161B22"}, 3, ""},
      {"light blue on white", "#90CAF9", {"#FFFFFF", "#FFFFFF"}, 4.5, ""},
      {"a middle grey between black and white", "#777777", {"#000000", "#FFFFFF"}, 7, ""},
      {"a name", "red", {"#FFFFFF", "#FFFFFF"}, 4.5, "red"},
      {"no ground is a colour", "#EEEEEE", {"url(#g)", "none"}, 4.5, "#EEEEEE"},
  };
  const auto least = [](const Rgb& c, const std::array<std::string_view, 2>& grounds) {
    double out = 100;
    for (const auto g : grounds) out = std::min(out, contrast_ratio(c, *parse_hex_color(g)));
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string moved = legible_on(c.colour, {c.grounds[0], c.grounds[1]}, c.ratio);
    if (!c.kept.empty()) {
      EXPECT_EQ(moved, c.kept);
      continue;
    }
    const auto rgb = parse_hex_color(moved);
    ASSERT_TRUE(rgb) << moved;
    const double reached = least(*rgb, c.grounds);
    if (c.ratio > 6) {
      // Neither black nor white reaches 7:1 on both: the end that comes closer.
      EXPECT_TRUE(moved == "#000000" || moved == "#FFFFFF") << moved;
      continue;
    }
    EXPECT_GE(reached, c.ratio) << moved;
    EXPECT_LT(reached, c.ratio + 0.15) << moved << ": moved further than it must";
  }
  EXPECT_DOUBLE_EQ(contrast_ratio({0, 0, 0}, {255, 255, 255}), 21);
  EXPECT_DOUBLE_EQ(contrast_ratio({18, 52, 86}, {18, 52, 86}), 1);
}

TEST(EdgePaths, NormalStyle) {
  using P = std::vector<orvex_diagrams_layout::Point>;
  struct Case {
    P points;
    std::string_view d;
  } cases[] = {
      {{}, ""},
      {{{1.5, 2}}, "M1.5,2"},
      {{{0, 0}, {10, -3}}, "M0,0 L10,-3"},
      {{{0, 0}, {100, 0}, {100, 100}}, "M0,0 L92,0 Q100,0 100,8 L100,100"},
      {{{0, 0}, {10, 0}, {10, 100}}, "M0,0 L5,0 Q10,0 10,5 L10,100"},
      {{{0, 0}, {50, 0}, {50, 0}, {50, 40}}, "M0,0 L50,0 L50,0 L50,40"},
      {{{0, 0}, {50, 0}, {100, 0}}, "M0,0 L42,0 Q50,0 58,0 L100,0"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_edge_path(c.points, false), c.d);
  // The hand-drawn path is rough lines from the first point on, the same for the same points.
  const P bent{{0, 0}, {100, 0}, {100, 100}};
  const std::string rough = render_edge_path(bent, true);
  EXPECT_TRUE(rough.starts_with("M")) << rough;
  EXPECT_EQ(rough, render_edge_path(bent, true));
  EXPECT_EQ(std::ranges::count(rough, 'M'), 4);  // two segments, two strokes each
}

TEST(CodeTokens, LinesCutAndClassed) {
  using K = TokenClass;
  struct Case {
    std::string_view line;
    std::vector<Token> tokens;
  } cases[] = {
      {"fn main() {",
       {{"fn", K::Keyword}, {" ", K::Punct}, {"main", K::Ident}, {"(", K::Punct}, {")", K::Punct}, {" ", K::Punct},
        {"{", K::Punct}}},
      {"let x = 42; // answer",
       {{"let", K::Keyword}, {" ", K::Punct}, {"x", K::Ident}, {" ", K::Punct}, {"=", K::Punct}, {" ", K::Punct},
        {"42", K::Number}, {";", K::Punct}, {" ", K::Punct}, {"// answer", K::Comment}}},
      {R"(s = "a\"b" + c)",
       {{"s", K::Ident}, {" ", K::Punct}, {"=", K::Punct}, {" ", K::Punct}, {R"("a\"b")", K::String}, {" ", K::Punct},
        {"+", K::Punct}, {" ", K::Punct}, {"c", K::Ident}}},
      {"Foo_bar9 _x 9lives None",
       {{"Foo_bar9", K::Type}, {" ", K::Punct}, {"_x", K::Ident}, {" ", K::Punct}, {"9lives", K::Number},
        {" ", K::Punct}, {"None", K::Keyword}}},
      {"x = 'open it", {{"x", K::Ident}, {" ", K::Punct}, {"=", K::Punct}, {" ", K::Punct}, {"'open it", K::String}}},
      {"a#b", {{"a", K::Ident}, {"#b", K::Comment}}},
      {"`a\\`b", {{"`a\\`", K::String}, {"b", K::Ident}}},
      {"a/b", {{"a", K::Ident}, {"/", K::Punct}, {"b", K::Ident}}},
      {"Été énergie x²", {{"Été", K::Type}, {" ", K::Punct}, {"énergie", K::Ident}, {" ", K::Punct}, {"x²", K::Ident}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokenize_code_line(c.line), c.tokens) << c.line;
  EXPECT_EQ(code_keywords().size(), 67u);
  EXPECT_EQ(token_color(TokenClass::Keyword), "#c678dd");
  EXPECT_EQ(token_color(TokenClass::Comment), "#5c6370");
  EXPECT_EQ(token_color(TokenClass::Punct), "#abb2bf");
}

}  // namespace
}  // namespace orvex_diagrams_renderer
