#include "libs/diagrams/ir/measure.h"

#include <algorithm>
#include <array>

#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_ir {

namespace {

constexpr double kOther = 0.2;  // every character outside the table
constexpr double kLineHeight = 1.22;
constexpr char32_t kFirst = 33;
constexpr char32_t kLast = 255;

struct Row {
  double em;
  std::u32string_view characters;
};

constexpr Row kPrintable[] = {
    {0.232, U"'"},   {0.24, U"ijl"},  {0.242, U"|"},      {0.254, U"I"},  {0.255, U",.:;"}, {0.273, U"!"},
    {0.354, U"`f"},  {0.375, U"r"},   {0.377, U"t"},      {0.384, U"\""}, {0.391, U"1"},    {0.406, U"()[]{}"},
    {0.408, U"*"},   {0.426, U"_"},   {0.443, U"/\\"},    {0.455, U"J"},  {0.473, U"s"},    {0.496, U"z"},
    {0.506, U"-"},   {0.523, U"vy"},  {0.531, U"+<=>^~"}, {0.532, U"7"},  {0.533, U"ac"},   {0.535, U"k"},
    {0.545, U"2"},   {0.551, U"x"},   {0.564, U"e"},      {0.567, U"?"},  {0.574, U"35"},   {0.582, U"8"},
    {0.584, U"o"},   {0.588, U"L"},   {0.589, U"u"},      {0.599, U"6hn"}, {0.6, U"4"},     {0.602, U"F"},
    {0.606, U"bdgpq"}, {0.608, U"$S"}, {0.61, U"9"},      {0.623, U"Z"},  {0.636, U"B"},    {0.638, U"E"},
    {0.648, U"T"},   {0.656, U"PR"},  {0.666, U"0"},      {0.676, U"Y"},  {0.688, U"X"},    {0.692, U"K"},
    {0.712, U"U"},   {0.716, U"#"},   {0.728, U"AV"},     {0.736, U"HN"}, {0.741, U"C"},    {0.752, U"D"},
    {0.755, U"&"},   {0.765, U"G"},   {0.767, U"w"},      {0.786, U"%O"}, {0.787, U"Q"},    {0.853, U"@"},
    {0.906, U"M"},   {0.922, U"m"},   {1.089, U"W"},
};

// The Latin-1 letters with diacritics, by the letter whose advance they take; 0 for the six
// letters and two signs of their own.
using namespace std::string_view_literals;
constexpr std::u32string_view kLatin1Bases =
    U"AAAAAA\0CEEEEIIII\0NOOOOO\0OUUUUY\0\0aaaaaa\0ceeeeiiii\0nooooo\0ouuuuy\0y"sv;
constexpr std::pair<char32_t, double> kLatin1Own[] = {
    {U'Æ', 0.936}, {U'æ', 0.865}, {U'Ð', 0.752}, {U'ð', 0.592}, {U'Þ', 0.656},
    {U'þ', 0.606}, {U'ß', 0.612}, {U'×', 0.531}, {U'÷', 0.531},
};

constexpr std::array<double, kLast - kFirst + 1> make_table() {
  std::array<double, kLast - kFirst + 1> table{};
  for (double& em : table) em = kOther;
  for (const Row& row : kPrintable) {
    for (char32_t c : row.characters) table[c - kFirst] = row.em;
  }
  for (std::size_t i = 0; i < kLatin1Bases.size(); ++i) {
    const char32_t base = kLatin1Bases[i];
    if (base != 0) table[0xC0 + i - kFirst] = table[base - kFirst];
  }
  for (const auto& [c, em] : kLatin1Own) table[c - kFirst] = em;
  return table;
}

constexpr std::array<double, kLast - kFirst + 1> kTable = make_table();
static_assert(kLatin1Bases.size() == 0x100 - 0xC0, "one entry per Latin-1 letter from U+00C0");
static_assert(kTable['W' - kFirst] == 1.089 && kTable[U'Ç' - kFirst] == kTable['C' - kFirst]);

// The sum of the advances of the characters of `text`; a byte that starts no UTF-8 sequence is
// one character outside the table.
double ems(std::string_view text) {
  double sum = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (std::size_t at = 0; at < text.size();) {
    if (p[at] < 0x80) {
      sum += font_metrics::bold_advance(p[at]);
      ++at;
      continue;
    }
    const std::size_t n = orvex_json::utf8_sequence_length(p + at, end);
    if (n == 0) {
      sum += kOther;
      ++at;
      continue;
    }
    sum += font_metrics::bold_advance(orvex_json::decode_utf8_at(text, at).first);
    at += n;
  }
  return sum;
}

// The text's lines: split at every line feed, a trailing one giving a final empty line.
template <class Each>
void each_line(std::string_view text, Each&& each) {
  for (;;) {
    const std::size_t feed = text.find('\n');
    each(text.substr(0, feed));
    if (feed == std::string_view::npos) return;
    text.remove_prefix(feed + 1);
  }
}

}  // namespace

double font_metrics::bold_advance(char32_t c) { return c >= kFirst && c <= kLast ? kTable[c - kFirst] : kOther; }

std::pair<double, double> BuiltinFontMeasurer::measure_text(std::string_view text, bool, double font_size) const {
  double width = 0;
  std::size_t lines = 0;
  each_line(text, [&](std::string_view line) {
    width = std::max(width, font_size * ems(line));
    ++lines;
  });
  return {width, font_size * kLineHeight * static_cast<double>(lines)};
}

std::vector<std::string> BuiltinFontMeasurer::wrap_text(std::string_view text, bool, double max_width,
                                                        double font_size) const {
  std::vector<std::string> lines;
  each_line(text, [&](std::string_view paragraph) {
    const std::vector<std::string_view> words = orvex_text::words(paragraph);
    if (words.empty()) {
      lines.emplace_back();
      return;
    }
    std::string current;
    double running = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      const double width = font_size * ems(words[i]);
      running += i == 0 ? width : kOther * font_size + width;
      if (running <= max_width) {
        if (!current.empty()) current += ' ';
        current += words[i];
      } else if (!current.empty()) {
        lines.push_back(std::move(current));
        current = std::string(words[i]);
        running = width;
      } else {
        current = std::string(words[i]);
      }
    }
    if (!current.empty()) lines.push_back(std::move(current));
  });
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace orvex_diagrams_ir
