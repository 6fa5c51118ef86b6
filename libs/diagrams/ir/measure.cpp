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
static_assert(std::ranges::max(kTable) <= font_metrics::kWidestAdvance, "no character is wider than the widest advance");

// The advances in ems of U+0020 to U+00FF in the face drawn where the table's is missing (DejaVu
// Sans, the default sans-serif face of Debian and most Linux systems), regular and bold; the
// control characters U+007F to U+009F as its box for a missing glyph.
constexpr std::array<double, 224> kFallbackRegular = {{
    0.318, 0.401, 0.46, 0.838, 0.636, 0.95, 0.78, 0.275, 0.39, 0.39, 0.5, 0.838, 0.318, 0.361,
    0.318, 0.337, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.636, 0.337, 0.337,
    0.838, 0.838, 0.838, 0.531, 1, 0.684, 0.686, 0.698, 0.77, 0.632, 0.575, 0.775, 0.752, 0.295,
    0.295, 0.656, 0.557, 0.863, 0.748, 0.787, 0.603, 0.787, 0.695, 0.635, 0.611, 0.732, 0.684, 0.989,
    0.685, 0.611, 0.685, 0.39, 0.337, 0.39, 0.838, 0.5, 0.5, 0.613, 0.635, 0.55, 0.635, 0.615,
    0.352, 0.635, 0.634, 0.278, 0.278, 0.579, 0.278, 0.974, 0.634, 0.612, 0.635, 0.635, 0.411, 0.521,
    0.392, 0.634, 0.592, 0.818, 0.592, 0.592, 0.525, 0.636, 0.337, 0.636, 0.838, 0.6, 0.6, 0.6,
    0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6,
    0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6,
    0.6, 0.6, 0.318, 0.401, 0.636, 0.636, 0.636, 0.636, 0.337, 0.5, 0.5, 1, 0.471, 0.612,
    0.838, 0.361, 1, 0.5, 0.5, 0.838, 0.401, 0.401, 0.5, 0.636, 0.636, 0.318, 0.5, 0.401,
    0.471, 0.612, 0.969, 0.969, 0.969, 0.531, 0.684, 0.684, 0.684, 0.684, 0.684, 0.684, 0.974, 0.698,
    0.632, 0.632, 0.632, 0.632, 0.295, 0.295, 0.295, 0.295, 0.775, 0.748, 0.787, 0.787, 0.787, 0.787,
    0.787, 0.838, 0.787, 0.732, 0.732, 0.732, 0.732, 0.611, 0.605, 0.63, 0.613, 0.613, 0.613, 0.613,
    0.613, 0.613, 0.982, 0.55, 0.615, 0.615, 0.615, 0.615, 0.278, 0.278, 0.278, 0.278, 0.612, 0.634,
    0.612, 0.612, 0.612, 0.612, 0.612, 0.838, 0.612, 0.634, 0.634, 0.634, 0.634, 0.592, 0.635, 0.592,
}};
constexpr std::array<double, 224> kFallbackBold = {{
    0.348, 0.456, 0.521, 0.838, 0.696, 1.002, 0.872, 0.306, 0.457, 0.457, 0.523, 0.838, 0.38, 0.415,
    0.38, 0.365, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.696, 0.4, 0.4,
    0.838, 0.838, 0.838, 0.58, 1, 0.774, 0.762, 0.734, 0.83, 0.683, 0.683, 0.821, 0.837, 0.372,
    0.372, 0.775, 0.637, 0.995, 0.837, 0.85, 0.733, 0.85, 0.77, 0.72, 0.682, 0.812, 0.774, 1.103,
    0.771, 0.724, 0.725, 0.457, 0.365, 0.457, 0.838, 0.5, 0.5, 0.675, 0.716, 0.593, 0.716, 0.678,
    0.435, 0.716, 0.712, 0.343, 0.343, 0.665, 0.343, 1.042, 0.712, 0.687, 0.716, 0.716, 0.493, 0.595,
    0.478, 0.712, 0.652, 0.924, 0.645, 0.652, 0.582, 0.712, 0.365, 0.712, 0.838, 0.6, 0.6, 0.6,
    0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6,
    0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6,
    0.6, 0.6, 0.348, 0.456, 0.696, 0.696, 0.636, 0.696, 0.365, 0.5, 0.5, 1, 0.564, 0.646,
    0.838, 0.415, 1, 0.5, 0.5, 0.838, 0.438, 0.438, 0.5, 0.736, 0.636, 0.38, 0.5, 0.438,
    0.564, 0.646, 1.035, 1.035, 1.035, 0.58, 0.774, 0.774, 0.774, 0.774, 0.774, 0.774, 1.085, 0.734,
    0.683, 0.683, 0.683, 0.683, 0.372, 0.372, 0.372, 0.372, 0.838, 0.837, 0.85, 0.85, 0.85, 0.85,
    0.85, 0.838, 0.85, 0.812, 0.812, 0.812, 0.812, 0.724, 0.738, 0.719, 0.675, 0.675, 0.675, 0.675,
    0.675, 0.675, 1.048, 0.593, 0.678, 0.678, 0.678, 0.678, 0.343, 0.343, 0.343, 0.343, 0.687, 0.712,
    0.687, 0.687, 0.687, 0.687, 0.687, 0.838, 0.687, 0.712, 0.712, 0.712, 0.712, 0.652, 0.716, 0.652,
}};
constexpr char32_t kFallbackFirst = 32;

// What `ems_of` passes for a byte that starts no UTF-8 sequence: one character outside the table.
constexpr char32_t kNoCharacter = 0x110000;

// The sum of the advances `advance` gives the characters of `text`.

template <class Advance>
double ems_of(std::string_view text, Advance&& advance) {
  double sum = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  for (std::size_t at = 0; at < text.size();) {
    if (p[at] < 0x80) {
      sum += advance(char32_t{p[at]});
      ++at;
      continue;
    }
    const std::size_t n = orvex_json::utf8_sequence_length(p + at, end);
    if (n == 0) {
      sum += advance(kNoCharacter);
      ++at;
      continue;
    }
    sum += advance(orvex_json::decode_utf8_at(text, at).first);
    at += n;
  }
  return sum;
}

// The sum of the table's advances of the characters of `text`.
double ems(std::string_view text) {
  return ems_of(text, [](char32_t c) { return c == kNoCharacter ? kOther : font_metrics::bold_advance(c); });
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

bool font_metrics::is_wide(char32_t c) {
  // East Asian Width W and F, the emoji among them.
  static constexpr std::pair<char32_t, char32_t> kWide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},
      {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},
      {0x2693, 0x2693},   {0x26A1, 0x26A1},   {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},
      {0x26CE, 0x26CE},   {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
      {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},
      {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},
      {0x27B0, 0x27B0},   {0x27BF, 0x27BF},   {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},
      {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},
      {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004},
      {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F},
      {0x1F680, 0x1F6FF}, {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
  };
  if (c < 0x1100) return false;
  const auto* it = std::upper_bound(std::begin(kWide), std::end(kWide), c,
                                    [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
  return it != std::begin(kWide) && c <= std::prev(it)->second;
}

namespace {

// Letters beyond Latin-1, measured as the Latin ones: the mean advance of the table's capitals,
// and of its small letters leaving out the narrow i, j, l, f, r and t (other alphabets have few
// letters as narrow).
constexpr double kCapital = 0.69;
constexpr double kSmall = 0.58;

bool is_capital(char32_t c) {
  if (c >= 0x100 && c <= 0x17F) return c % 2 == 0;  // Latin Extended-A pairs capital, small
  return (c >= 0x391 && c <= 0x3AB) || (c >= 0x400 && c <= 0x42F) || (c >= 0x531 && c <= 0x556) ||
         (c >= 0x10A0 && c <= 0x10CF);
}

bool is_mark_or_joiner(char32_t c) {
  return (c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5C7) ||
         (c >= 0x610 && c <= 0x61A) || (c >= 0x64B && c <= 0x65F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
         (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) ||
         c == 0xFEFF || (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0000 && c <= 0xE01EF);
}

bool is_space_or_control(char32_t c) {
  return (c >= 0x80 && c < 0xA0) || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || (c >= 0xD800 && c <= 0xDFFF);
}

}  // namespace

double font_metrics::bold_advance(char32_t c) {
  if (c >= kFirst && c <= kLast) return kTable[c - kFirst];
  if (c <= kLast || is_space_or_control(c)) return c == 0x3000 ? 1 : kOther;
  if (is_mark_or_joiner(c)) return 0;
  if (is_wide(c)) return 1;
  return is_capital(c) ? kCapital : kSmall;
}

double font_metrics::document_advance(char32_t c, bool bold) {
  const double table = bold_advance(c);
  if (c >= kFallbackFirst && c <= kLast) {
    const double fallback = (bold ? kFallbackBold : kFallbackRegular)[c - kFallbackFirst];
    return std::max(table, fallback);
  }
  // A letter of another alphabet is drawn a tenth wider in bold; a wide character, a mark and a
  // control character keep their width.
  return bold && table > kOther && table < 1 ? table * 1.1 : table;
}

double font_metrics::code_advance(char32_t c) {
  if (is_wide(c)) return 1;
  return bold_advance(c) == 0 ? 0 : 0.602;
}

namespace {

// A document's ems of `text`, bold or regular.
double document_ems(std::string_view text, bool bold) {
  return ems_of(text, [bold](char32_t c) { return font_metrics::document_advance(c == kNoCharacter ? 0xFFFD : c, bold); });
}

}  // namespace

std::pair<double, double> BuiltinFontMeasurer::measure_text(std::string_view text, bool bold, double font_size) const {
  double width = 0;
  std::size_t lines = 0;
  each_line(text, [&](std::string_view line) {
    width = std::max(width, font_size * (bold ? document_ems(line, true) : ems(line)));
    ++lines;
  });
  return {width, font_size * kLineHeight * static_cast<double>(lines)};
}

std::vector<std::string> BuiltinFontMeasurer::wrap_text(std::string_view text, bool bold, double max_width,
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
    const double space = font_size * (bold ? font_metrics::document_advance(U' ', true) : kOther);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const double width = font_size * (bold ? document_ems(words[i], true) : ems(words[i]));
      running += i == 0 ? width : space + width;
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

double BuiltinFontMeasurer::document_width(std::string_view line, std::span<const TextEmphasis> emphasis, bool bold,
                                           double font_size) const {
  // Stretch by stretch: the text before each, then the stretch in its own face.
  double sum = 0;
  std::size_t at = 0;
  for (const TextEmphasis& e : emphasis) {
    const std::size_t begin = std::clamp(e.begin, at, line.size()), end = std::clamp(e.end, begin, line.size());
    sum += document_ems(line.substr(at, begin - at), bold);
    const std::string_view stretch = line.substr(begin, end - begin);
    sum += e.code ? ems_of(stretch, [](char32_t c) { return font_metrics::code_advance(c == kNoCharacter ? 0xFFFD : c); })
                  : document_ems(stretch, bold || e.bold);
    at = end;
  }
  sum += document_ems(line.substr(at), bold);
  return font_size * sum;
}

std::vector<std::string> BuiltinFontMeasurer::wrap_document(std::string_view line, std::span<const TextEmphasis> emphasis,
                                                            bool bold, double max_width, double font_size) const {
  std::vector<std::string> lines;
  std::string current;
  double running = 0;
  const double space = font_size * font_metrics::document_advance(U' ', bold);
  for (const std::string_view word : orvex_text::words(line)) {
    // The word's stretches, counted in the word.
    const auto offset = static_cast<std::size_t>(word.data() - line.data());
    std::vector<TextEmphasis> own;
    for (const TextEmphasis& e : emphasis) {
      const std::size_t begin = std::max(e.begin, offset), end = std::min(e.end, offset + word.size());
      if (begin < end) own.push_back({begin - offset, end - offset, e.bold, e.italic, e.code});
    }
    const double width = document_width(word, own, bold, font_size);
    const double with = current.empty() ? width : running + space + width;
    if (with <= max_width || current.empty()) {
      if (!current.empty()) current += ' ';
      current += word;
      running = with;
    } else {
      lines.push_back(std::move(current));
      current = std::string(word);
      running = width;
    }
  }
  if (!current.empty() || lines.empty()) lines.push_back(std::move(current));
  return lines;
}

}  // namespace orvex_diagrams_ir
