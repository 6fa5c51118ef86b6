#include "libs/diagrams/ir/labels.h"

#include <algorithm>

#include "libs/diagrams/ir/measure.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/white_space.h"

namespace orvex_diagrams_ir {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// One line's inline marks taken off: "**" and "__", "*x*" and "_x_" around words, code spans'
// backquotes, "[text](target)" as its text. The stretches the marks make strong or emphasised go
// to `emphasis`, counted from `base` (where the text will start in its line).
std::string inline_text(std::string_view line, std::vector<TextEmphasis>* emphasis = nullptr, std::size_t base = 0) {
  std::string out;
  out.reserve(line.size());
  bool bold = false, italic = false, code = false;
  std::size_t from = 0;  // where the current stretch began in `out`
  const auto toggle = [&](bool& flag) {
    if ((bold || italic || code) && out.size() > from && emphasis) {
      emphasis->push_back({base + from, base + out.size(), bold, italic, code});
    }
    flag = !flag;
    from = out.size();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if ((c == '*' || c == '_') && i + 1 < line.size() && line[i + 1] == c) {
      ++i;
      toggle(bold);
      continue;
    }
    if (c == '`') {
      toggle(code);
      continue;
    }
    if (code) {  // a code span's characters are its own, marks and all
      out += c;
      continue;
    }
    if (c == '*' || c == '_') {
      // Emphasis opens before a word and closes after one; "snake_case" and "a * b" stay.
      const bool before_word = i + 1 < line.size() && !blank(line[i + 1]);
      const bool after_word = i > 0 && !blank(line[i - 1]);
      const bool opens = before_word && (i == 0 || blank(line[i - 1]) || line[i - 1] == '(');
      const bool closes = after_word && (i + 1 == line.size() || blank(line[i + 1]) ||
                                         std::string_view(".,;:!?)").find(line[i + 1]) != std::string_view::npos);
      if (opens || closes) {
        toggle(italic);
        continue;
      }
    }
    if (c == '[') {
      const std::size_t close = line.find("](", i + 1);
      const std::size_t end = close == std::string_view::npos ? close : line.find(')', close + 2);
      if (end != std::string_view::npos) {
        out += inline_text(line.substr(i + 1, close - i - 1));
        i = end;
        continue;
      }
    }
    out += c;
  }
  // An unclosed mark runs to the end of the line.
  if (bold || italic || code) toggle(bold);
  return out;
}

}  // namespace

std::vector<MarkdownLine> markdown_lines(std::string_view text) {
  std::vector<MarkdownLine> out;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = orvex_text::trim(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty()) continue;
    MarkdownLine made;
    std::size_t hashes = 0;
    while (hashes < line.size() && line[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && (hashes == line.size() || blank(line[hashes]))) {
      made.level = static_cast<std::uint8_t>(hashes);
      line = orvex_text::trim(line.substr(hashes));
      while (line.ends_with('#')) line.remove_suffix(1);  // a closing run of marks
      line = orvex_text::trim(line);
    } else if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && blank(line[1])) {
      made.text = "\u2022 ";
      line = orvex_text::trim(line.substr(2));
    } else if (line.starts_with('>')) {
      line = orvex_text::trim(line.substr(1));
    }
    made.text += inline_text(line, &made.emphasis, made.text.size());
    out.push_back(std::move(made));
  }
  return out;
}

std::size_t code_columns(std::string_view line) {
  std::size_t columns = 0;
  for (std::size_t at = 0; at < line.size();) {
    const auto [c, n] = orvex_json::decode_utf8_at(line, at);
    at += std::max<std::size_t>(n, 1);
    columns += font_metrics::is_wide(c) ? 2 : 1;
  }
  return columns;
}

MarkdownLabel markdown_label(std::string_view text) {
  MarkdownLabel out;
  for (const MarkdownLine& line : markdown_lines(text)) {
    if (!out.text.empty()) out.text += '\n';
    const std::size_t at = out.text.size();
    out.text += line.text;
    if (line.level > 0) {
      // A heading is bold throughout; its italic stretches stay italic.
      std::size_t from = at;
      for (const TextEmphasis& e : line.emphasis) {
        if (e.begin + at > from) out.emphasis.push_back({from, e.begin + at, true, false});
        out.emphasis.push_back({e.begin + at, e.end + at, true, e.italic, e.code});
        from = e.end + at;
      }
      if (out.text.size() > from) out.emphasis.push_back({from, out.text.size(), true, false});
    } else {
      for (const TextEmphasis& e : line.emphasis) out.emphasis.push_back({e.begin + at, e.end + at, e.bold, e.italic, e.code});
    }
  }
  return out;
}

std::vector<TextEmphasis> emphasis_moved(std::string_view from, std::string_view to,
                                         const std::vector<TextEmphasis>& emphasis) {
  // Where each byte of `from` that is not a space or a line break stands in `to`; a stretch's
  // ends go to those of its first and last such byte.
  const auto spacing = [](char c) { return c == ' ' || c == '\n' || c == '\t'; };
  std::vector<std::size_t> place(from.size() + 1, to.size());
  for (std::size_t i = 0, j = 0; i < from.size(); ++i) {
    if (spacing(from[i])) continue;
    while (j < to.size() && spacing(to[j])) ++j;
    place[i] = j;
    if (j < to.size()) ++j;
  }
  std::vector<TextEmphasis> out;
  for (const TextEmphasis& e : emphasis) {
    std::size_t first = e.begin, last = e.end;
    while (first < last && spacing(from[first])) ++first;
    while (last > first && spacing(from[last - 1])) --last;
    if (first == last) continue;
    // A stretch the new text breaks over lines is one stretch a line.
    for (std::size_t begin = place[first], end = place[last - 1] + 1; begin < end;) {
      const std::size_t nl = std::min(to.find('\n', begin), end);
      if (nl > begin) out.push_back({begin, nl, e.bold, e.italic, e.code});
      begin = nl + 1;
    }
  }
  return out;
}

std::optional<std::string> wrapped_edge_label(std::string_view label, double size) {
  // No character is wider than the widest advance: a label this short fits without measuring it.
  if (static_cast<double>(label.size()) * font_metrics::kWidestAdvance * size <= kEdgeLabelWrap) return std::nullopt;
  const BuiltinFontMeasurer measurer;
  if (measurer.measure_text(label, false, size).first <= kEdgeLabelWrap) return std::nullopt;
  std::string out;
  for (const std::string& line : measurer.wrap_text(label, false, kEdgeLabelWrap, size)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace orvex_diagrams_ir
