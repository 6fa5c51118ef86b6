// What Markdown and code labels show: a Markdown text as its lines without their marks, each with
// its heading level; a code line's width in the monospace face's columns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/diagrams/ir/graph.h"

namespace orvex_diagrams_ir {

struct MarkdownLine {
  std::string text;
  std::uint8_t level = 0;  // 0 body text, 1 to 6 a heading
  std::vector<TextEmphasis> emphasis{};  // its strong ("**", "__") and emphasised ("*", "_") stretches
  friend bool operator==(const MarkdownLine&, const MarkdownLine&) = default;
};

// The lines of a Markdown text as they read: headings without their "#" marks, list items with
// a bullet, emphasis, code spans and links as their text alone (the emphasis kept aside, as the
// stretches of the text it marks); blank lines dropped.
std::vector<MarkdownLine> markdown_lines(std::string_view text);

// A Markdown text drawn as one plain label (an edge's, a container's title): its lines joined by
// line breaks, a heading's line bold; its emphasis counted in that text.
struct MarkdownLabel {
  std::string text;
  std::vector<TextEmphasis> emphasis{};
  friend bool operator==(const MarkdownLabel&, const MarkdownLabel&) = default;
};
MarkdownLabel markdown_label(std::string_view text);

// The stretches of `emphasis`, counted in `from`, counted instead in `to`: the same text with its
// line breaks and spaces set again (as wrapping does).
std::vector<TextEmphasis> emphasis_moved(std::string_view from, std::string_view to,
                                         const std::vector<TextEmphasis>& emphasis);

// How many monospace columns the line takes: one per character, two for the wide ones of East
// Asian scripts.
std::size_t code_columns(std::string_view line);

// Edge labels are drawn at 14 unless their style gives a size, and wrapped, as node labels are, at
// words to lines of this width.
inline constexpr double kEdgeLabelSize = 14;
inline constexpr double kEdgeLabelWrap = 240;

// A long edge label as it is drawn at `size`, its lines wrapped at words to `kEdgeLabelWrap`; none
// when every line fits as it stands.
std::optional<std::string> wrapped_edge_label(std::string_view label, double size = kEdgeLabelSize);

}  // namespace orvex_diagrams_ir
