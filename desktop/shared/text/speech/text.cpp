#include "desktop/shared/text/speech/text.h"

#include <array>
#include <optional>

#include "desktop/shared/text/speech/markup.h"
#include "libs/platform/json/utf8.h"
#include "libs/platform/text/sorted_table.h"
#include "libs/platform/text/white_space.h"

namespace orvex_desktop_text::speech::text {
namespace {

// Calls `line` with each line of the text (a line feed ends a line, a carriage return before it is
// removed); a last line without a line feed counts, an empty text has none.
template <class Line>
void each_line(std::string_view text, Line line) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view l = text.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    start = feed == std::string_view::npos ? text.size() : feed + 1;
    if (feed != std::string_view::npos && l.ends_with('\r')) l.remove_suffix(1);
    line(l);
  }
}

bool is_fence(std::string_view line) { return orvex_text::trim_start(line).starts_with("```"); }

struct Folded {
  char32_t from;
  std::string_view to;
};

constexpr auto kPunctuation = std::to_array<Folded>({
    {0x00A0, " "}, {0x02BC, "'"}, {0x2007, " "}, {0x2009, " "}, {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"},
    {0x2013, "-"}, {0x2014, "-"}, {0x2015, "-"}, {0x2018, "'"}, {0x2019, "'"}, {0x201B, "'"}, {0x201C, "\""},
    {0x201D, "\""}, {0x201E, "\""}, {0x2026, "..."}, {0x202F, " "}, {0x2212, "-"}, {0xFF02, "\""}, {0xFF07, "'"},
});
static_assert(orvex_text::strictly_sorted(kPunctuation, &Folded::from));

constexpr auto kSymbols = std::to_array<Folded>({
    {0x00A3, " pound "}, {0x00A5, " yen "}, {0x00B0, " degrees "}, {0x00B1, " plus or minus "}, {0x00B7, " "},
    {0x00D7, " times "}, {0x00F7, " divided by "}, {0x2022, " "}, {0x20AC, " euro "}, {0x2190, " from "},
    {0x2192, " to "}, {0x2248, " about "}, {0x2260, " is not "}, {0x2264, " or fewer "}, {0x2265, " or more "},
    {0x25B8, " "}, {0x27A1, " to "},
});
static_assert(orvex_text::strictly_sorted(kSymbols, &Folded::from));

template <std::size_t N>
const Folded* find_char(const std::array<Folded, N>& table, char32_t c) {
  const auto it = std::ranges::lower_bound(table, c, {}, &Folded::from);
  return it != table.end() && it->from == c ? &*it : nullptr;
}

// Decorative symbols, arrows, joiners, variation selectors and emoji: read as nothing.
bool is_silent_symbol(char32_t c) {
  return c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0x2190 && c <= 0x21FF) || (c >= 0x2300 && c <= 0x23FF) ||
         (c >= 0x2500 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x1F000 && c <= 0x1FAFF);
}

// Each character through `table`, else `otherwise` (which answers the replacement or none).
template <std::size_t N, class Otherwise>
std::string mapped(std::string_view text, const std::array<Folded, N>& table, Otherwise otherwise) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out += text[i++];
      continue;
    }
    auto [c, len] = orvex_json::decode_utf8_at(text, i);
    if (const Folded* f = find_char(table, c)) {
      out += f->to;
    } else if (std::optional<std::string_view> other = otherwise(c)) {
      out += *other;
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

// The Markdown line pass: quote and heading marks and one bullet off every line.
std::string strip_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  each_line(text, [&](std::string_view line) {
    line = orvex_text::trim(line);
    while (!line.empty() && (line.front() == '>' || line.front() == '#')) line.remove_prefix(1);
    line = orvex_text::trim_start(line);
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') line.remove_prefix(2);
    out += line;
    out += '\n';
  });
  return out;
}

// Links reduced to their text, unless the whole link is one phoneme markup.
std::string strip_links(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '[') {
      out += text[i++];
      continue;
    }
    const std::size_t k = text.find(']', i + 1);
    if (k == std::string_view::npos) break;  // no later bracket is closed either: the rest stays
    const bool target = k + 1 < text.size() && text[k + 1] == '(';
    const std::size_t m = target ? text.find(')', k + 2) : std::string_view::npos;
    if (target && m == std::string_view::npos) break;  // nor has a later link a closing parenthesis
    if (m == std::string_view::npos) {
      out += text[i++];
      continue;
    }
    const std::string_view group = text.substr(i, m + 1 - i);
    const std::vector<markup::MarkupPiece> cut = markup::pieces(group);
    if (cut.size() == 1 && cut[0].kind == markup::MarkupPiece::Kind::markup) {
      out += group;
    } else {
      out += text.substr(i + 1, k - i - 1);
    }
    i = m + 1;
  }
  if (i < text.size()) out += text.substr(i);
  return out;
}

}  // namespace

std::pair<std::string, std::size_t> drop_code_blocks(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  std::size_t blocks = 0;
  bool inside = false;
  each_line(text, [&](std::string_view line) {
    if (inside) {
      if (is_fence(line)) inside = false;
      return;
    }
    if (is_fence(line)) {
      ++blocks;
      inside = true;
      return;
    }
    out += line;
    out += '\n';
  });
  return {std::move(out), blocks};
}

std::string fold_punctuation(std::string_view text) {
  return mapped(text, kPunctuation, [](char32_t) { return std::optional<std::string_view>(); });
}

std::string strip_markdown(std::string_view text) {
  std::string linked = strip_links(strip_lines(text));
  std::erase_if(linked, [](char c) { return c == '*' || c == '`' || c == '~'; });
  return linked;
}

std::string map_symbols(std::string_view text) {
  return mapped(text, kSymbols, [](char32_t c) {
    return is_silent_symbol(c) ? std::optional<std::string_view>(" ") : std::nullopt;
  });
}

}  // namespace orvex_desktop_text::speech::text
