#include "libs/ai/memory-retrieval/pyfmt.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <system_error>

#include "libs/ai/memory-domain/text.h"
#include "libs/platform/json/utf8.h"

namespace memory_retrieval::pyfmt {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void push_u_escape(std::string& out, std::uint32_t unit) {
  const char escape[6] = {'\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, sizeof escape);
}

// A line break followed by `n` blanks: an indented item's start.
constexpr std::size_t kPadBlanks = 256;
constexpr std::array<char, kPadBlanks + 1> kPad = [] {
  std::array<char, kPadBlanks + 1> pad{};
  pad.fill(' ');
  pad[0] = '\n';
  return pad;
}();

void push_line_break(std::string& out, std::size_t n) {
  if (n <= kPadBlanks) {
    out.append(kPad.data(), n + 1);
    return;
  }
  out.append(kPad.data(), kPad.size());
  out.append(n - kPadBlanks, ' ');
}

// The bytes a JSON string keeps as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c <= 0x7E; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

// An integer text within 64 bits: its value's digits (a JSON integer has no leading zeros, so
// the text is those digits, "-0" aside).
bool push_integer(std::string& out, const std::string& text) {
  if (text.find_first_of(".eE") != std::string::npos) return false;
  const bool negative = text.starts_with('-');
  // Up to 18 digits always fit.
  if (text.size() - (negative ? 1 : 0) <= 18) {
    out += text == "-0" ? std::string_view("0") : std::string_view(text);
    return true;
  }
  const char* first = text.data();
  const char* last = first + text.size();
  bool fits = false;
  if (text.starts_with('-')) {
    std::int64_t i = 0;
    const auto [end, ec] = std::from_chars(first, last, i);
    fits = ec == std::errc() && end == last;
    if (fits && i == 0) {
      out += '0';
      return true;
    }
  } else {
    std::uint64_t u = 0;
    const auto [end, ec] = std::from_chars(first, last, u);
    fits = ec == std::errc() && end == last;
  }
  if (fits) out += text;
  return fits;
}

// Python's repr of a float appended to `out`: the shortest digits that read back to `x`, in fixed
// notation for decimal exponents from -4 to 15 and in scientific notation (two exponent digits at
// least) outside them.
void push_float_repr(std::string& out, double x) {
  if (std::isnan(x)) {
    out += "nan";
    return;
  }
  if (std::isinf(x)) {
    out += x > 0 ? "inf" : "-inf";
    return;
  }
  if (x == 0) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // The shortest round-trip digits and the decimal exponent, from the scientific form.
  char sci[64];
  const auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
  const char* at = sci;
  const char* const end = res.ptr;
  if (*at == '-') {
    out += '-';
    ++at;
  }
  char digits[32];
  int n = 0;
  for (; at < end && *at != 'e'; ++at) {
    if (*at != '.') digits[n++] = *at;
  }
  int exponent = 0;
  std::from_chars(at + 1 + (at[1] == '+'), end, exponent);
  const std::string_view all(digits, static_cast<std::size_t>(n));
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      if (n <= exponent + 1) {
        out += all;
        out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
        out += ".0";
      } else {
        out += all.substr(0, static_cast<std::size_t>(exponent + 1));
        out += '.';
        out += all.substr(static_cast<std::size_t>(exponent + 1));
      }
    } else {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += all;
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += all.substr(1);
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  const int magnitude = exponent < 0 ? -exponent : exponent;
  if (magnitude < 10) out += '0';
  char magnitude_text[8];
  const auto written = std::to_chars(magnitude_text, magnitude_text + sizeof magnitude_text, magnitude);
  out.append(magnitude_text, written.ptr);
}

void push_number(std::string& out, const orvex_json::Value& number) {
  const std::string& text = number.number_text();
  if (push_integer(out, text)) return;
  push_float_repr(out, number.to_f64().value_or(0.0));
}

}  // namespace

std::string float_repr(double x) {
  std::string out;
  push_float_repr(out, x);
  return out;
}

double round_to(std::uint16_t decimals, double x) {
  if (!std::isfinite(x)) return x;
  std::string buf(330 + static_cast<std::size_t>(decimals), '\0');
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, decimals);
  if (res.ec != std::errc()) return x;
  double back = 0;
  const auto read = std::from_chars(buf.data(), res.ptr, back);
  if (read.ec != std::errc() || read.ptr != res.ptr) return x;
  return back;
}

std::string number_text(const orvex_json::Value& number) {
  std::string out;
  push_number(out, number);
  return out;
}

void push_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t at = 0;
  while (at < text.size()) {
    // A run of characters that stay as they are goes in at once.
    std::size_t plain = at;
    while (plain < text.size() && kPlain[static_cast<unsigned char>(text[plain])]) ++plain;
    if (plain > at) {
      out.append(text.data() + at, plain - at);
      at = plain;
      continue;
    }
    const unsigned char b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) {
      ++at;
      switch (b) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
      }
      if (b >= 0x20 && b <= 0x7E) {
        out += static_cast<char>(b);
      } else {
        push_u_escape(out, b);
      }
      continue;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    if (orvex_json::utf8_sequence_length(p + at, p + text.size()) == 0) {
      push_u_escape(out, 0xFFFD);  // a byte that is not UTF-8 reads as the replacement character
      ++at;
      continue;
    }
    const auto [c, len] = orvex_json::decode_utf8_at(text, at);
    at += len;
    if (c > 0xFFFF) {
      const std::uint32_t v = static_cast<std::uint32_t>(c) - 0x10000;
      push_u_escape(out, 0xD800 + (v >> 10));
      push_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      push_u_escape(out, static_cast<std::uint32_t>(c));
    }
  }
  out += '"';
}

void write_json(std::string& out, const orvex_json::Value& value, bool indent, std::size_t width, std::size_t depth) {
  using K = orvex_json::Kind;
  auto open_item = [&](bool first) {
    if (!first) out += indent ? std::string_view(",") : std::string_view(", ");
    if (indent) push_line_break(out, width * (depth + 1));
  };
  auto close = [&](char bracket) {
    if (indent) push_line_break(out, width * depth);
    out += bracket;
  };
  switch (value.kind()) {
    case K::Null: out += "null"; return;
    case K::Bool: out += value.as_bool() ? "true" : "false"; return;
    case K::Number: push_number(out, value); return;
    case K::String: push_json_string(out, value.as_string()); return;
    case K::Array: {
      const auto& items = value.as_array();
      if (items.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : items) {
        open_item(first);
        first = false;
        write_json(out, item, indent, width, depth + 1);
      }
      close(']');
      return;
    }
    case K::Object: {
      const auto& members = value.as_object().members();
      if (members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : members) {
        open_item(first);
        first = false;
        push_json_string(out, key);
        out += ": ";
        write_json(out, item, indent, width, depth + 1);
      }
      close('}');
      return;
    }
  }
}

std::string json_dumps(const orvex_json::Value& value, bool indent, std::size_t width) {
  std::string out;
  write_json(out, value, indent, width, 0);
  return out;
}

std::string py_str(const orvex_json::Value& value) {
  if (value.is_string()) return value.as_string();
  std::string out;
  write_repr(out, value);
  return out;
}

void write_repr(std::string& out, const orvex_json::Value& value) {
  using K = orvex_json::Kind;
  switch (value.kind()) {
    case K::Null: out += "None"; return;
    case K::Bool: out += value.as_bool() ? "True" : "False"; return;
    case K::Number: push_number(out, value); return;
    case K::String: memory_domain::text::push_python_repr(out, value.as_string()); return;
    case K::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : value.as_array()) {
        if (!first) out += ", ";
        first = false;
        write_repr(out, item);
      }
      out += ']';
      return;
    }
    case K::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.as_object().members()) {
        if (!first) out += ", ";
        first = false;
        memory_domain::text::push_python_repr(out, key);
        out += ": ";
        write_repr(out, item);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace memory_retrieval::pyfmt
