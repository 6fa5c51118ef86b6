// Label sizes without a font engine: a built-in table of advance widths (in ems) for one
// sans-serif face, and greedy wrapping at word boundaries with the same table. Bold text and
// Markdown documents, whose margins are narrow, are measured in the widest of the faces they may
// be drawn in: the table's, or the one a machine without it draws (DejaVu Sans, regular and bold).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/diagrams/ir/graph.h"

namespace orvex_diagrams_ir {

namespace font_metrics {
// The advance of a character in ems: the table's for U+0021 to U+00FF; above it, a letter of
// another alphabet (Latin extended, Greek, Cyrillic, Armenian, Hebrew, Arabic, Indic and the
// like) as a Latin letter of its case, a wide character (East Asian wide and fullwidth, emoji)
// 1, a combining mark or invisible joiner 0; spaces and control characters 0.2.
double bold_advance(char32_t c);
// The advance in ems of the character in a document's text, regular or bold: of the faces it may
// be drawn in, the widest one's. Up to U+00FF the table's or the fallback face's, whichever is
// wider (a space 0.318 em, 0.348 in bold); above it as `bold_advance`, a bold letter a tenth wider.
double document_advance(char32_t c, bool bold);
// A code span's advance: the monospace face's, 0.602 em (a wide character 1).
double code_advance(char32_t c);
// No character's advance is larger, in ems: a text of n bytes is at most n times this wide.
inline constexpr double kWidestAdvance = 1.1;
// Whether the character takes the width of two narrow ones: East Asian wide and fullwidth forms
// and emoji.
bool is_wide(char32_t c);
}  // namespace font_metrics

class FontMeasurer {
 public:
  virtual ~FontMeasurer() = default;
  // (width, height) in the drawing units of `font_size`; every line is 1.22 font sizes high. Bold
  // text is measured as a document's (`font_metrics::document_advance`).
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

  // A line of a Markdown document as it is drawn: in bold throughout when `bold` (a heading),
  // else its strong stretches bold and its code spans in the monospace face (`emphasis`, counted
  // in `line`); the width in the drawing units of `font_size`.
  double document_width(std::string_view line, std::span<const TextEmphasis> emphasis, bool bold,
                        double font_size) const;
  // The line wrapped greedily at its words to `max_width`, each word measured as
  // `document_width` draws it (a space in the face's own width); a word wider than that stands on
  // a line of its own, never broken. Never empty.
  std::vector<std::string> wrap_document(std::string_view line, std::span<const TextEmphasis> emphasis, bool bold,
                                         double max_width, double font_size) const;
};

}  // namespace orvex_diagrams_ir
