// Label measurement and wrapping with the built-in advance table.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "libs/diagrams/ir/measure.h"

namespace orvex_diagrams_ir {
namespace {

TEST(DiagramMeasure, TextIsMeasuredLineByLineWithTheAdvanceTable) {
  const BuiltinFontMeasurer measurer;
  struct Case {
    std::string text;
    double size;
    double width;
    double height;
  };
  const Case cases[] = {
      {"", 16, 0, 19.52},
      {"W", 10, 10.89, 12.2},
      {"ab\n", 10, 11.39, 24.4},
      {"\n\n", 10, 0, 36.6},
      {"i\nWW", 10, 21.78, 24.4},
      {"日本", 10, 20, 12.2},
      {"😀", 10, 10, 12.2},
      {"\t\r ", 10, 6, 12.2},
      {"\xff", 10, 2, 12.2},
      {"Ça", 10, 12.74, 12.2},
  };
  for (const Case& c : cases) {
    const auto [width, height] = measurer.measure_text(c.text, false, c.size);
    EXPECT_NEAR(width, c.width, 1e-9) << c.text;
    EXPECT_NEAR(height, c.height, 1e-9) << c.text;
    // Bold text as a document's: never narrower, as many lines.
    const auto [bold_width, bold_height] = measurer.measure_text(c.text, true, c.size);
    EXPECT_GE(bold_width, width) << c.text;
    EXPECT_EQ(bold_height, height) << c.text;
  }
}

// The table as its rows list it, walked character by character, with the Latin-1 letters.
TEST(DiagramMeasure, EveryCharacterHasItsAdvance) {
  const std::pair<double, std::u32string> rows[] = {
      {0.232, U"'"},    {0.24, U"ijl"},   {0.242, U"|"},      {0.254, U"I"},   {0.255, U",.:;"}, {0.273, U"!"},
      {0.354, U"`f"},   {0.375, U"r"},    {0.377, U"t"},      {0.384, U"\""},  {0.391, U"1"},    {0.406, U"()[]{}"},
      {0.408, U"*"},    {0.426, U"_"},    {0.443, U"/\\"},    {0.455, U"J"},   {0.473, U"s"},    {0.496, U"z"},
      {0.506, U"-"},    {0.523, U"vy"},   {0.531, U"+<=>^~×÷"}, {0.532, U"7"}, {0.533, U"ac"},   {0.535, U"k"},
      {0.545, U"2"},    {0.551, U"x"},    {0.564, U"e"},      {0.567, U"?"},   {0.574, U"35"},   {0.582, U"8"},
      {0.584, U"o"},    {0.588, U"L"},    {0.589, U"u"},      {0.599, U"6hn"}, {0.6, U"4"},      {0.602, U"F"},
      {0.606, U"bdgpqþ"}, {0.608, U"$S"}, {0.61, U"9"},       {0.623, U"Z"},   {0.636, U"B"},    {0.638, U"E"},
      {0.648, U"T"},    {0.656, U"PRÞ"},  {0.666, U"0"},      {0.676, U"Y"},   {0.688, U"X"},    {0.692, U"K"},
      {0.712, U"U"},    {0.716, U"#"},    {0.728, U"AV"},     {0.736, U"HN"},  {0.741, U"C"},    {0.752, U"DÐ"},
      {0.755, U"&"},    {0.765, U"G"},    {0.767, U"w"},      {0.786, U"%O"},  {0.787, U"Q"},    {0.853, U"@"},
      {0.906, U"M"},    {0.922, U"m"},    {1.089, U"W"},      {0.936, U"Æ"},   {0.865, U"æ"},    {0.592, U"ð"},
      {0.612, U"ß"},
  };
  std::u32string seen;
  for (const auto& [em, characters] : rows) {
    for (char32_t c : characters) {
      EXPECT_EQ(font_metrics::bold_advance(c), em) << static_cast<std::uint32_t>(c);
      seen += c;
    }
  }
  for (char32_t c = 33; c < 127; ++c) EXPECT_NE(seen.find(c), std::u32string::npos) << "no row for " << static_cast<char>(c);
  const std::pair<std::u32string, char32_t> letters[] = {
      {U"ÀÁÂÃÄÅ", U'A'}, {U"Ç", U'C'}, {U"ÈÉÊË", U'E'}, {U"ÌÍÎÏ", U'I'}, {U"Ñ", U'N'}, {U"ÒÓÔÕÖØ", U'O'},
      {U"ÙÚÛÜ", U'U'},   {U"Ý", U'Y'}, {U"àáâãäå", U'a'}, {U"ç", U'c'}, {U"èéêë", U'e'}, {U"ìíîï", U'i'},
      {U"ñ", U'n'},      {U"òóôõöø", U'o'}, {U"ùúûü", U'u'}, {U"ýÿ", U'y'},
  };
  for (const auto& [accented, base] : letters) {
    for (char32_t c : accented) EXPECT_EQ(font_metrics::bold_advance(c), font_metrics::bold_advance(base));
  }
  for (char32_t c : {U' ', U'\t', char32_t{127}, char32_t{0x85}, char32_t{0xA0}, U'¿', char32_t{0x2009}}) {
    EXPECT_EQ(font_metrics::bold_advance(c), 0.2) << static_cast<std::uint32_t>(c);
  }
}

// Beyond Latin-1 a character measures as it is drawn: a letter of another alphabet as a Latin
// letter of its case, a wide character as two narrow ones, a mark or joiner as nothing; the widths
// of a line reach what a sans-serif face draws of it.
TEST(DiagramMeasure, TextInEveryScriptIsMeasuredForItsScript) {
  struct Row {
    std::string_view name;
    std::u32string text;
    double ems;
  };
  const Row rows[] = {
      {"Greek small", U"αβγ", 3 * 0.58},
      {"Greek capital", U"ΑΩ", 2 * 0.69},
      {"Cyrillic", U"Дд", 0.69 + 0.58},
      {"Latin Extended-A", U"Łł", 0.69 + 0.58},
      {"Hebrew", U"של", 2 * 0.58},
      {"Han", U"日本", 2},
      {"Hangul", U"한국", 2},
      {"kana and the ideographic space", U"カ\u3000", 2},
      {"fullwidth", U"Ａ", 1},
      {"emoji", U"😀🚀", 2},
      {"emoji shown as text, then as emoji", U"\u2714\uFE0F", 0.58},
      {"a combining accent", U"e\u0301", 0.564},
      {"a zero-width joiner between emoji", U"👩\u200D💻", 2},
      {"the last wide block's edge", U"\U0003FFFD\U0003FFFE", 1 + 0.58},
      {"just before the first wide block", U"\u10FF", 0.58},
  };
  for (const Row& row : rows) {
    double sum = 0;
    for (char32_t c : row.text) sum += font_metrics::bold_advance(c);
    EXPECT_NEAR(sum, row.ems, 1e-9) << row.name;
  }
  // The line of three scripts the box must hold, and a line of Han that once spilled out.
  const BuiltinFontMeasurer measurer;
  EXPECT_NEAR(measurer.measure_text("Ελληνικά · Русский · 한국어", false, 16).first, 16 * (7 * 0.58 + 0.69 + 6 * 0.58 + 0.69 + 3 + 4 * 0.2 + 2 * 0.2), 1e-9);
  EXPECT_GT(measurer.measure_text("Ελληνικά · Русский · 한국어", false, 16).first, 200);
  EXPECT_NEAR(measurer.measure_text("数据管道", false, 16).first, 64, 1e-9);
  EXPECT_TRUE(font_metrics::is_wide(U'日'));
  EXPECT_FALSE(font_metrics::is_wide(U'Ж'));
}

TEST(DiagramMeasure, WrappingIsGreedyAtWordsAndNeverBreaksOne) {
  const BuiltinFontMeasurer measurer;
  using Lines = std::vector<std::string>;
  EXPECT_EQ(measurer.wrap_text("one two three", false, 1, 16), (Lines{"one", "two", "three"}));
  EXPECT_EQ(measurer.wrap_text("  one   two\tthree ", false, 1e9, 16), (Lines{"one two three"}));
  EXPECT_EQ(measurer.wrap_text("  ", false, 100, 16), (Lines{""}));
  EXPECT_EQ(measurer.wrap_text("", false, 100, 16), (Lines{""}));
  EXPECT_EQ(measurer.wrap_text("a b\n\nc", false, 1e9, 16), (Lines{"a b", "", "c"}));
  // "ii ii" at 10: 4.8 + 2 + 4.8 = 11.6 fits 11.6, not 11.5.
  EXPECT_EQ(measurer.wrap_text("ii ii ii", false, 11.6, 10), (Lines{"ii ii", "ii"}));
  EXPECT_EQ(measurer.wrap_text("ii ii ii", false, 11.5, 10), (Lines{"ii", "ii", "ii"}));
  EXPECT_EQ(measurer.wrap_text("WWWWWW i", false, 20, 10), (Lines{"WWWWWW", "i"})) << "a first word too wide stays";
}

// A document's text is measured in the widest of the faces it may be drawn in: the table's, and the
// one drawn where that is missing (regular and bold); its strong stretches bold, its code spans
// in the monospace face; and wrapped greedily with those widths, either side of the width given.
TEST(DiagramMeasure, DocumentsAreMeasuredInTheFacesTheyAreDrawnIn) {
  struct Advance {
    char32_t c;
    double regular, bold;
  };
  const Advance advances[] = {
      {U' ', 0.318, 0.348}, {U'a', 0.613, 0.675}, {U'i', 0.278, 0.343}, {U'W', 1.089, 1.103},
      {U'M', 0.906, 0.995}, {U'é', 0.615, 0.678}, {U'日', 1, 1},        {U'Ж', 0.69, 0.759},
  };
  for (const Advance& a : advances) {
    EXPECT_NEAR(font_metrics::document_advance(a.c, false), a.regular, 1e-9) << static_cast<std::uint32_t>(a.c);
    EXPECT_NEAR(font_metrics::document_advance(a.c, true), a.bold, 1e-9) << static_cast<std::uint32_t>(a.c);
  }
  for (char32_t c = 33; c <= 255; ++c) {
    EXPECT_GE(font_metrics::document_advance(c, false), font_metrics::bold_advance(c)) << static_cast<std::uint32_t>(c);
    EXPECT_GE(font_metrics::document_advance(c, true), font_metrics::document_advance(c, false)) << static_cast<std::uint32_t>(c);
  }
  const BuiltinFontMeasurer m;
  const auto doc = [](std::u32string_view text, bool bold) {
    double sum = 0;
    for (char32_t c : text) sum += font_metrics::document_advance(c, bold);
    return sum;
  };
  using E = TextEmphasis;
  struct Row {
    std::string line;
    std::vector<E> emphasis;
    bool heading;
    double ems;
  };
  const Row rows[] = {
      {"ab cd", {}, false, doc(U"ab cd", false)},
      {"ab cd", {}, true, doc(U"ab cd", true)},
      {"ab cd", {E{3, 5, true, false}}, false, doc(U"ab ", false) + doc(U"cd", true)},
      {"ab cd", {E{3, 5, false, true}}, false, doc(U"ab cd", false)},
      {"ab cd", {E{0, 2, false, false, true}}, false, 2 * 0.602 + doc(U" cd", false)},
      {"ab cd", {E{3, 9, true, false}}, false, doc(U"ab ", false) + doc(U"cd", true)},
  };
  for (const Row& row : rows) {
    EXPECT_NEAR(m.document_width(row.line, row.emphasis, row.heading, 10), 10 * row.ems, 1e-9) << row.line;
  }
  using Lines = std::vector<std::string>;
  const double two = m.document_width("ii ii", {}, false, 10);
  EXPECT_EQ(m.wrap_document("ii ii ii", {}, false, two, 10), (Lines{"ii ii", "ii"}));
  EXPECT_EQ(m.wrap_document("ii ii ii", {}, false, two - 0.01, 10), (Lines{"ii", "ii", "ii"}));
  // The same words bold are wider: they wrap sooner, as a heading's or a strong stretch's.
  EXPECT_EQ(m.wrap_document("ii ii ii", {}, true, two, 10), (Lines{"ii", "ii", "ii"}));
  const std::vector<E> strong_second{E{3, 5, true, false}};
  EXPECT_EQ(m.wrap_document("ii ii", {}, false, two, 10), (Lines{"ii ii"}));
  EXPECT_EQ(m.wrap_document("ii ii", strong_second, false, two, 10), (Lines{"ii", "ii"}));
  EXPECT_EQ(m.wrap_document("  ", {}, false, 100, 10), (Lines{""}));
  EXPECT_EQ(m.wrap_document("WWWWWW i", {}, false, 20, 10), (Lines{"WWWWWW", "i"})) << "a first word too wide stays";
}

}  // namespace
}  // namespace orvex_diagrams_ir
