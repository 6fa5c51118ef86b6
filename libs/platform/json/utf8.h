// UTF-8 encoding and decoding of single characters, shared by the reader, the writer's helpers and
// the message quoting.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace orvex_json {

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The character whose encoding starts at s[at] and the length of that encoding, trusting the lead
// byte (for text already known to be UTF-8). A sequence cut short by the end of the text gives
// what its bytes hold; a byte that starts no sequence is taken as a character of its own.
inline std::pair<char32_t, std::size_t> decode_utf8_at(std::string_view s, std::size_t at) {
  const auto lead = static_cast<unsigned char>(s[at]);
  std::size_t len = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  if (at + len > s.size()) len = s.size() - at;
  char32_t c = len == 1 ? lead : len == 2 ? (lead & 0x1F) : len == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return {c, len};
}

// The length of the well-formed UTF-8 sequence that starts at p (a byte of 0x80 or more), or 0
// when the bytes there are not one (overlong forms, surrogates and values past U+10FFFF are not).
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // beyond U+10FFFF
    return 4;
  }
  return 0;
}

// The length of the invalid stretch at `p` that lossy decoding replaces by one U+FFFD: a lead byte
// with the continuation bytes that could still have completed it (the longest prefix of a
// well-formed sequence), or a lone byte.
inline std::size_t utf8_invalid_stretch(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t n = 1;
  if (p + 1 < end && p[1] >= lo && p[1] <= hi) {
    n = 2;
    while (n <= need && p + n < end && (p[n] & 0xC0) == 0x80) ++n;
  }
  return n;
}

// Whether the 64 bytes at p are all ASCII: the bytes OR-ed together and tested once for a high bit.
inline bool ascii_block64(const unsigned char* p) {
#if defined(__SSE2__)
  const auto load = [p](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at)); };
  const __m128i any = _mm_or_si128(_mm_or_si128(load(0), load(16)), _mm_or_si128(load(32), load(48)));
  return _mm_movemask_epi8(any) == 0;
#else
  std::uint64_t any = 0;
  for (int at = 0; at < 64; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, p + at, 8);
    any |= word;
  }
  return (any & 0x8080808080808080ull) == 0;
#endif
}

// The offset of the first byte of `s` that is not valid UTF-8, or its size when all of it is.
// Text is mostly ASCII: runs of it are passed over 64 bytes at a time, then eight at a time.
inline std::size_t utf8_valid_up_to(std::string_view s) {
  const auto* begin = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = begin + s.size();
  const auto* p = begin;
  while (p < end) {
    if (end - p >= 64 && ascii_block64(p)) {
      p += 64;
      continue;
    }
    std::uint64_t word = 0;
    if (end - p >= 8 && (std::memcpy(&word, p, 8), (word & 0x8080808080808080ull) == 0)) {
      p += 8;
      continue;
    }
    if (*p < 0x80) {
      ++p;
      continue;
    }
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) break;
    p += n;
  }
  return static_cast<std::size_t>(p - begin);
}

inline bool valid_utf8(std::string_view s) { return utf8_valid_up_to(s) == s.size(); }

// What is wrong with bytes that are not valid UTF-8, as a decoder says it: "invalid utf-8
// sequence of 1 bytes from index 5", or "incomplete utf-8 byte sequence from index 5" when the
// text ends inside a character. Empty for valid text.
inline std::string utf8_error_text(std::string_view s) {
  const std::size_t at = utf8_valid_up_to(s);
  if (at == s.size()) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + at;
  const auto* end = reinterpret_cast<const unsigned char*>(s.data()) + s.size();
  const std::size_t stretch = utf8_invalid_stretch(p, end);
  if (*p >= 0xC2 && *p <= 0xF4 && stretch == static_cast<std::size_t>(end - p)) {
    return "incomplete utf-8 byte sequence from index " + std::to_string(at);
  }
  return "invalid utf-8 sequence of " + std::to_string(stretch) + " bytes from index " + std::to_string(at);
}

// The bytes read as UTF-8, each invalid stretch replaced by one U+FFFD (the replacement that
// browsers and most decoders make).
inline std::string lossy_utf8(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      out.push_back(static_cast<char>(*p++));
      continue;
    }
    if (const std::size_t n = utf8_sequence_length(p, end); n > 0) {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
      continue;
    }
    out.append("\xEF\xBF\xBD");
    p += utf8_invalid_stretch(p, end);
  }
  return out;
}

// The number of characters (Unicode scalar values) of UTF-8 text: its bytes that start one.
inline std::size_t utf8_length(std::string_view s) {
  std::size_t n = 0;
  for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The byte length of the first `chars` characters of UTF-8 text (all of it when shorter).
inline std::size_t utf8_prefix_bytes(std::string_view s, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == chars) return i;
  }
  return s.size();
}

}  // namespace orvex_json
