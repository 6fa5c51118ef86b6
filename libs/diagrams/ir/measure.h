// Label sizes without a font engine: a built-in table of advance widths (in ems) for one
// sans-serif face, and greedy wrapping at word boundaries with the same table.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvex_diagrams_ir {

namespace font_metrics {
// The advance of a character in ems: the table's for U+0021 to U+00FF; above it, a letter of
// another alphabet (Latin extended, Greek, Cyrillic, Armenian, Hebrew, Arabic, Indic and the
// like) as a Latin letter of its case, a wide character (East Asian wide and fullwidth, emoji)
// 1, a combining mark or invisible joiner 0; spaces and control characters 0.2. Bold text uses
// the same table.
double bold_advance(char32_t c);
// No character's advance is larger, in ems: a text of n bytes is at most n times this wide.
inline constexpr double kWidestAdvance = 1.1;
// Whether the character takes the width of two narrow ones: East Asian wide and fullwidth forms
// and emoji.
bool is_wide(char32_t c);
}  // namespace font_metrics

class FontMeasurer {
 public:
  virtual ~FontMeasurer() = default;
  // (width, height) in the drawing units of `font_size`; every line is 1.22 font sizes high.
  virtual std::pair<double, double> measure_text(std::string_view text, bool bold, double font_size) const = 0;
  // The lines of the text wrapped at word boundaries to `max_width`; never empty.
  virtual std::vector<std::string> wrap_text(std::string_view text, bool bold, double max_width,
                                             double font_size) const = 0;
};

class BuiltinFontMeasurer final : public FontMeasurer {
 public:
  std::pair<double, double> measure_text(std::string_view text, bool bold, double font_size) const override;
  std::vector<std::string> wrap_text(std::string_view text, bool bold, double max_width,
                                     double font_size) const override;
};

}  // namespace orvex_diagrams_ir
