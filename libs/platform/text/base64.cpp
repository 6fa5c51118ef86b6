#include "libs/platform/text/base64.h"

#include <array>

#include <fmt/format.h>

namespace orvex_text {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> decode_table(std::string_view alphabet) {
  std::array<std::int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStandardTable = decode_table(kStandard);
constexpr auto kUrlTable = decode_table(kUrl);

}  // namespace

std::string Base64Error::to_string() const {
  switch (kind) {
    case Kind::invalid_length: return fmt::format("invalid length {}", offset);
    case Kind::invalid_byte: return fmt::format("invalid byte {:#04x} at offset {}", byte, offset);
    case Kind::invalid_padding: return fmt::format("invalid padding at offset {}", offset);
    case Kind::invalid_last_symbol: return fmt::format("invalid last symbol {:#04x} at offset {}", byte, offset);
  }
  return "invalid base64";
}

void base64_encode_append(std::string& out, std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  const std::string_view letters = alphabet == Base64Alphabet::standard ? kStandard : kUrl;
  const std::size_t rest = bytes.size() % 3;
  const std::size_t tail = rest == 0 ? 0 : padding == Base64Padding::required ? 4 : rest + 1;
  const std::size_t grown = bytes.size() / 3 * 4 + tail;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  // Written in place: a character at a time through `+=` is several times slower on pages of
  // megabytes.
  const std::size_t start = out.size();
  out.resize(start + grown);
  char* next = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    next[0] = letters[group >> 18 & 63];
    next[1] = letters[group >> 12 & 63];
    next[2] = letters[group >> 6 & 63];
    next[3] = letters[group & 63];
    next += 4;
  }
  if (rest == 0) return;
  const std::uint32_t group = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
  *next++ = letters[group >> 18 & 63];
  *next++ = letters[group >> 12 & 63];
  if (rest == 2) *next++ = letters[group >> 6 & 63];
  if (padding == Base64Padding::required) {
    for (std::size_t k = rest; k < 3; ++k) *next++ = '=';
  }
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  std::string out;
  base64_encode_append(out, bytes, alphabet, padding);
  return out;
}

std::expected<std::string, Base64Error> base64_decode(std::string_view text, Base64Alphabet alphabet,
                                                      Base64Padding padding) {
  std::string out;
  if (auto decoded = base64_decode_into(out, text, alphabet, padding); !decoded)
    return std::unexpected(std::move(decoded.error()));
  return out;
}

std::expected<void, Base64Error> base64_decode_into(std::string& out, std::string_view text, Base64Alphabet alphabet,
                                                    Base64Padding padding) {
  using Kind = Base64Error::Kind;
  const auto& table = alphabet == Base64Alphabet::standard ? kStandardTable : kUrlTable;
  std::size_t data_size = text.size();
  if (padding == Base64Padding::required) {
    if (text.size() % 4 != 0) return std::unexpected(Base64Error{Kind::invalid_length, text.size()});
    // At most two "=" end the last group; any other "=" is found below as a misplaced one.
    for (int k = 0; k < 2 && data_size > 0 && text[data_size - 1] == '='; ++k) --data_size;
  }
  const std::string_view data = text.substr(0, data_size);
  if (data.size() % 4 == 1) return std::unexpected(Base64Error{Kind::invalid_length, text.size()});

  out.resize(data.size() / 4 * 3 + 2);
  char* to = out.data();
  // Whole groups of four symbols, three bytes each, until the last group or a symbol outside the
  // alphabet; the rest, and the group that holds such a symbol, one symbol at a time below.
  std::size_t i = 0;
  const auto symbol = [&](std::size_t at) { return table[static_cast<unsigned char>(data[at])]; };
  for (const std::size_t whole = data.size() - data.size() % 4; i < whole; i += 4) {
    const std::int8_t a = symbol(i), b = symbol(i + 1), c = symbol(i + 2), d = symbol(i + 3);
    if ((a | b | c | d) < 0) break;
    const auto group = static_cast<std::uint32_t>(a) << 18 | static_cast<std::uint32_t>(b) << 12 |
                       static_cast<std::uint32_t>(c) << 6 | static_cast<std::uint32_t>(d);
    to[0] = static_cast<char>(group >> 16 & 0xff);
    to[1] = static_cast<char>(group >> 8 & 0xff);
    to[2] = static_cast<char>(group & 0xff);
    to += 3;
  }
  std::uint32_t bits = 0;
  int held = 0;
  for (; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    const std::int8_t value = table[c];
    if (value == kNotInAlphabet) {
      const Kind kind = c == '=' ? Kind::invalid_padding : Kind::invalid_byte;
      return std::unexpected(Base64Error{kind, i, c});
    }
    bits = bits << 6 | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      *to++ = static_cast<char>(bits >> held & 0xff);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  // A short last group leaves 4 or 2 bits over; a canonical text has them zero.
  if (held > 0 && (bits & ((1u << held) - 1)) != 0) {
    const std::size_t last = data.size() - 1;
    return std::unexpected(Base64Error{Kind::invalid_last_symbol, last, static_cast<unsigned char>(data[last])});
  }
  return {};
}

}  // namespace orvex_text
