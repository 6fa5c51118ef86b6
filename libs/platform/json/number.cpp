#include "libs/platform/json/number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace orvex_json {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Shortest round-trip digits of a finite, non-zero |d| and its decimal point position: the
// value is 0.DIGITS times ten to the power `point`.
struct Digits {
  char buf[32];
  int len = 0;
  int point = 0;
};

Digits shortest_digits(double d) {
  char sci[40];
  auto r = std::to_chars(sci, sci + sizeof sci, std::fabs(d), std::chars_format::scientific);
  Digits out;
  const char* p = sci;
  for (; p < r.ptr && *p != 'e'; ++p) {
    if (*p != '.') out.buf[out.len++] = *p;
  }
  int exp = 0;
  if (p < r.ptr) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), r.ptr, exp);
  // Trim trailing zeros the scientific form may carry.
  while (out.len > 1 && out.buf[out.len - 1] == '0') --out.len;
  out.point = exp + 1;
  return out;
}

}  // namespace

bool is_number_text(std::string_view s) noexcept {
  std::size_t i = 0, n = s.size();
  if (i < n && s[i] == '-') ++i;
  if (i >= n) return false;
  if (s[i] == '0') {
    ++i;
  } else if (is_digit(s[i])) {
    while (i < n && is_digit(s[i])) ++i;
  } else {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (i >= n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= n || !is_digit(s[i])) return false;
    while (i < n && is_digit(s[i])) ++i;
  }
  return i == n;
}

NumberClass classify_number(std::string_view s) noexcept {
  bool negative = !s.empty() && s[0] == '-';
  std::string_view digits = negative ? s.substr(1) : s;
  bool integral = digits.find_first_of(".eE") == std::string_view::npos;
  if (integral) {
    std::uint64_t u = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
    if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) {
      if (!negative) return {NumberClass::Unsigned, u, 0, 0};
      if (u != 0 && u <= static_cast<std::uint64_t>(INT64_MAX) + 1)
        return {NumberClass::Signed, 0, static_cast<std::int64_t>(0 - u), 0};
    }
  }
  return {NumberClass::Float, 0, 0, number_to_double(s)};
}

double number_to_double(std::string_view s) noexcept {
  double d = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports both overflow and underflow; tell them apart by the exponent's sign.
    std::size_t e = s.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < s.size() && s[e + 1] == '-';
    bool negative = !s.empty() && s[0] == '-';
    d = tiny ? 0.0 : HUGE_VAL;
    if (negative) d = -d;
  }
  return d;
}

void write_double(std::string& out, double d) {
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  if (std::signbit(d)) out += '-';
  if (d == 0) {
    out += "0.0";
    return;
  }
  Digits g = shortest_digits(d);
  int k = g.point;
  if (k >= 0 && k <= 16) {
    if (g.len <= k) {
      out.append(g.buf, g.len);
      out.append(k - g.len, '0');
      out += ".0";
    } else {
      out.append(g.buf, k == 0 ? 0 : k);
      if (k == 0) out += '0';
      out += '.';
      out.append(g.buf + k, g.len - k);
    }
  } else if (k < 0 && k > -5) {
    out += "0.";
    out.append(-k, '0');
    out.append(g.buf, g.len);
  } else {
    out += g.buf[0];
    if (g.len > 1) {
      out += '.';
      out.append(g.buf + 1, g.len - 1);
    }
    out += 'e';
    char exp[8];
    auto r = std::to_chars(exp, exp + sizeof exp, k - 1);
    out.append(exp, r.ptr);
  }
}

std::string display_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(d)) out += '-';
  if (d == 0) return out + "0.0";
  Digits g = shortest_digits(d);
  int k = g.point;
  if (k <= 0) {
    out += "0.";
    out.append(-k, '0');
    out.append(g.buf, g.len);
  } else if (g.len <= k) {
    out.append(g.buf, g.len);
    out.append(k - g.len, '0');
    out += ".0";
  } else {
    out.append(g.buf, k);
    out += '.';
    out.append(g.buf + k, g.len - k);
  }
  return out;
}

std::string plain_double(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Fixed notation without a precision gives the shortest digits that read back exactly.
  char buf[400];
  const auto [end, error] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, error == std::errc() ? end : buf);
}

}  // namespace orvex_json
