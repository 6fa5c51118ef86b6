#include "desktop/agents/sound.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace orvex_agents::sound {
namespace {

// The Soundex digit of a lower-case ASCII letter; '0' for the vowels and y, 'h' for h and w
// (which give nothing and keep the previous digit).
char digit(char c) {
  switch (c) {
    case 'b': case 'f': case 'p': case 'v': return '1';
    case 'c': case 'g': case 'j': case 'k': case 'q': case 's': case 'x': case 'z': return '2';
    case 'd': case 't': return '3';
    case 'l': return '4';
    case 'm': case 'n': return '5';
    case 'r': return '6';
    case 'h': case 'w': return 'h';
    default: return '0';
  }
}

// The characters of the text as code points; a byte that does not start a well-formed UTF-8
// sequence stands for itself.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length =
        lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    bool whole = length != 0 && i + length <= text.size();
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; whole && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) whole = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (!whole) {
      out.push_back(0xDC00 | lead);  // a lone byte, kept apart from every real character
      ++i;
      continue;
    }
    out.push_back(c);
    i += length;
  }
  return out;
}

}  // namespace

std::string soundex(std::string_view text) {
  std::string code;
  char previous = 0;
  for (char raw : text) {
    const bool upper = raw >= 'A' && raw <= 'Z';
    if (!upper && !(raw >= 'a' && raw <= 'z')) continue;
    const char c = upper ? static_cast<char>(raw - 'A' + 'a') : raw;
    const char d = digit(c);
    if (code.empty()) {
      code.push_back(static_cast<char>(c - 'a' + 'A'));
      previous = d == 'h' ? '0' : d;
      continue;
    }
    if (d == 'h') continue;
    if (d == '0') {
      previous = '0';
      continue;
    }
    if (d != previous) {
      code.push_back(d);
      if (code.size() == 4) break;
    }
    previous = d;
  }
  if (code.empty()) return code;
  code.resize(4, '0');
  return code;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
  const std::vector<char32_t> left = code_points(a);
  const std::vector<char32_t> right = code_points(b);
  // One row of the table: row[j] is the distance between the prefix of `left` read so far and the
  // first j characters of `right`.
  std::vector<std::size_t> row(right.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= left.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= right.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (left[i - 1] == right[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[right.size()];
}

}  // namespace orvex_agents::sound
