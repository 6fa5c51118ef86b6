#include "libs/platform/url/host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>

namespace orvex_url::detail {
namespace {

constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex_digit(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_forbidden_host_char(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_forbidden_host_char(c) || u <= 0x1F || c == '%' || u == 0x7F;
}

bool has_forbidden_domain_char(std::string_view s) {
  for (char c : s) {
    if (is_forbidden_domain_char(c)) return true;
  }
  return false;
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_ascii_hex_digit(s[i + 1]) &&
        is_ascii_hex_digit(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// ---- domains ---------------------------------------------------------------------------------

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// UTS #46 ToASCII of one label that is not plain ASCII, or is an A-label (which gets decoded and
// checked): non-transitional processing, no STD3 rules. libidn2 adds IDNA2008's label rules on
// top (no symbols or ASCII punctuation beside non-ASCII letters, no hyphen at either end or in
// third and fourth place, contextual rules, at most 63 bytes once encoded), so it refuses some
// rare names that UTS #46 alone lets through.
std::optional<std::string> label_to_ascii(std::string_view label) {
  std::string z(label);
  for (char& c : z) c = ascii_lower(c);
  char* out = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(z.c_str()),
                                reinterpret_cast<std::uint8_t**>(&out), IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::nullopt;
  std::string result(out);
  idn2_free(out);
  return result;
}

// The standard's "domain to ASCII" with beStrict false. Labels that are ASCII and not A-labels
// map to their lower-case form and need no library call; the others go through UTS #46 one
// label at a time, which keeps libidn2's limit on the length of a whole name (DNS's, which the
// standard does not apply) out of the way.
std::expected<std::string, std::string_view> domain_to_ascii(std::string_view domain) {
  // A forbidden ASCII character survives the mapping, so the result would hold it too; refusing
  // it first names the actual fault instead of an IDNA one.
  if (has_forbidden_domain_char(domain)) return std::unexpected(kInvalidDomainChar);
  std::string out;
  out.reserve(domain.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = domain.find('.', start);
    const std::string_view label =
        domain.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (is_ascii(label) && !starts_with_ace_prefix(label)) {
      for (char c : label) out += ascii_lower(c);
    } else {
      std::optional<std::string> ascii = label_to_ascii(label);
      if (!ascii) return std::unexpected(kInvalidIdn);
      out += *ascii;
    }
    if (dot == std::string_view::npos) break;
    out += '.';
    start = dot + 1;
  }
  if (out.empty()) return std::unexpected(kInvalidIdn);
  // Mapping can produce forbidden characters (full-width forms map to their ASCII ones).
  if (has_forbidden_domain_char(out)) return std::unexpected(kInvalidDomainChar);
  return out;
}

// ---- IPv4 ------------------------------------------------------------------------------------

// Large enough that any value at or above it fails every range check below.
constexpr std::uint64_t kIpv4NumberCap = std::uint64_t{1} << 40;

// The standard's IPv4 number parser: decimal, octal with a leading "0", hex with "0x". Values
// beyond the cap are held at the cap. Nothing when the part is not a number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : s) {
    unsigned digit;
    if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(hex_value(c));
    } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = value * radix + digit;
    if (value > kIpv4NumberCap) value = kIpv4NumberCap;
  }
  return value;
}

// Whether the last label is a number, which makes the host an IPv4 address (or a failure).
bool ends_in_a_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') domain.remove_suffix(1);
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string_view> parse_ipv4(std::string_view input) {
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    if (count == numbers.size()) return std::unexpected(kInvalidIpv4);
    const auto n = parse_ipv4_number(
        input.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (!n) return std::unexpected(kInvalidIpv4);
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::unexpected(kInvalidIpv4);
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::unexpected(kInvalidIpv4);
  std::uint64_t address = last;
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6 = std::array<std::uint16_t, 8>;

// The standard's IPv6 parser, over the text between the brackets.
std::expected<Ipv6, std::string_view> parse_ipv6(std::string_view input) {
  const auto fail = std::unexpected(kInvalidIpv6);
  Ipv6 address{};
  std::size_t group = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // The character at i, or NUL past the end (a NUL inside the text fails every test below too).
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&](std::size_t i) { return i >= input.size(); };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail;
    p += 2;
    compress = ++group;
  }
  while (!at_end(p)) {
    if (group == 8) return fail;
    if (at(p) == ':') {
      if (compress) return fail;
      ++p;
      compress = ++group;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end(p) && is_ascii_hex_digit(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail;
      p -= length;
      if (group > 6) return fail;
      int numbers_seen = 0;
      while (!at_end(p)) {
        std::optional<unsigned> octet;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail;
          }
        }
        if (at_end(p) || !is_ascii_digit(at(p))) return fail;
        while (!at_end(p) && is_ascii_digit(at(p))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!octet) {
            octet = number;
          } else if (*octet == 0) {
            return fail;
          } else {
            *octet = *octet * 10 + number;
          }
          if (*octet > 255) return fail;
          ++p;
        }
        address[group] = static_cast<std::uint16_t>(address[group] * 0x100 + *octet);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++group;
      }
      if (numbers_seen != 4) return fail;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (at_end(p)) return fail;
    } else if (!at_end(p)) {
      return fail;
    }
    address[group++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    std::size_t swaps = group - *compress;
    group = 7;
    while (group != 0 && swaps > 0) {
      std::swap(address[group], address[*compress + swaps - 1]);
      --group;
      --swaps;
    }
  } else if (group != 8) {
    return fail;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero groups is written as "::".
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      out += i == 0 ? "::" : ":";
      i += best - 1;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- opaque hosts ----------------------------------------------------------------------------

std::expected<std::string, std::string_view> parse_opaque_host(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : input) {
    if (is_forbidden_host_char(c)) return std::unexpected(kInvalidDomainChar);
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      out += s[i++];
      continue;
    }
    std::size_t needed;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;  // nothing past U+10FFFF
    } else {
      out += kReplacementChar;
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t seen = 0;
    while (seen < needed && j < s.size()) {
      const auto b = static_cast<unsigned char>(s[j]);
      if (b < lower || b > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    // A sequence cut short becomes one replacement character; the byte that cut it is read anew.
    if (seen == needed) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacementChar;
    }
    i = j;
  }
  return out;
}

std::expected<std::string, std::string_view> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::unexpected(kInvalidIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialize_ipv6(*address);
  }
  if (opaque) return parse_opaque_host(input);

  const std::string domain = to_valid_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) {
    auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(address.error());
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace orvex_url::detail
