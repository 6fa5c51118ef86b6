#include "libs/platform/json/write.h"

#include <cstdint>
#include <cstring>
#include <ostream>

namespace orvex_json {
namespace {

// 0: written as is; otherwise the short escape letter, or 'u' for the \u00XX form.
constexpr char kEscape[256] = {
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'b', 't', 'n', 'u', 'f', 'r', 'u', 'u',
    'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u', 'u',
    0,   0,   '"', 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   '\\',
};

void indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

void write_pretty_at(std::string& out, const Value& v, int level) {
  switch (v.kind()) {
    case Kind::Array: {
      const Array& a = v.as_array();
      if (a.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const Value& item : a) {
        if (!first) out += ',';
        first = false;
        indent(out, level + 1);
        write_pretty_at(out, item, level + 1);
      }
      indent(out, level);
      out += ']';
      return;
    }
    case Kind::Object: {
      const Object& o = v.as_object();
      if (o.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : o) {
        if (!first) out += ',';
        first = false;
        indent(out, level + 1);
        write_string(out, key);
        out += ": ";
        write_pretty_at(out, item, level + 1);
      }
      indent(out, level);
      out += '}';
      return;
    }
    default: write_value(out, v);
  }
}

// Outputs of the compact writer: a plain string, a string that refuses to grow past a bound, and
// a counter of bytes.
struct StringOut {
  std::string& s;
  static constexpr bool ok() { return true; }
  void put(char c) { s += c; }
  void put(const char* p, std::size_t n) { s.append(p, n); }
};

struct BoundedOut {
  std::string& s;
  std::size_t bound;
  bool over = false;
  bool ok() const { return !over; }
  void put(char c) { put(&c, 1); }
  void put(const char* p, std::size_t n) {
    if (over || s.size() + n > bound) {
      over = true;
      return;
    }
    s.append(p, n);
  }
};

struct CountOut {
  std::size_t n = 0;
  static constexpr bool ok() { return true; }
  void put(char) { ++n; }
  void put(const char*, std::size_t k) { n += k; }
};

// Whether any of the eight bytes at `p` is one `kEscape` escapes (a control byte, '"' or '\\').
bool word_needs_escape(const char* p) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  // A byte below 0x20 has its three high bits clear.
  return has_zero(word & 0xE0E0E0E0E0E0E0E0ULL) || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

template <class Out>
void emit_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    // Most texts escape nothing: eight bytes at a time while none needs it.
    while (end - p >= 8 && !word_needs_escape(p)) p += 8;
    if (p == end) break;
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.put(run, static_cast<std::size_t>(p - run));
    run = p + 1;
    if (e == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.put(buf, 6);
    } else {
      char buf[2] = {'\\', e};
      out.put(buf, 2);
    }
  }
  out.put(run, static_cast<std::size_t>(end - run));
  out.put('"');
}

template <class Out>
void emit_value(Out& out, const Value& v) {
  if (!out.ok()) return;
  switch (v.kind()) {
    case Kind::Null: out.put("null", 4); return;
    case Kind::Bool:
      if (v.as_bool()) {
        out.put("true", 4);
      } else {
        out.put("false", 5);
      }
      return;
    case Kind::Number: out.put(v.number_text().data(), v.number_text().size()); return;
    case Kind::String: emit_string(out, v.as_string()); return;
    case Kind::Array: {
      out.put('[');
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out.put(',');
        first = false;
        emit_value(out, item);
        if (!out.ok()) return;
      }
      out.put(']');
      return;
    }
    case Kind::Object: {
      out.put('{');
      bool first = true;
      for (const auto& [key, item] : v.as_object()) {
        if (!first) out.put(',');
        first = false;
        emit_string(out, key);
        out.put(':');
        emit_value(out, item);
        if (!out.ok()) return;
      }
      out.put('}');
      return;
    }
  }
}

}  // namespace

void write_string(std::string& out, std::string_view s) {
  StringOut o{out};
  emit_string(o, s);
}

void write_value(std::string& out, const Value& v) {
  StringOut o{out};
  emit_value(o, v);
}

bool write_value_within(std::string& out, const Value& v, std::size_t bound) {
  BoundedOut o{out, bound};
  emit_value(o, v);
  return !o.over;
}

std::size_t compact_size(const Value& v) {
  CountOut o;
  emit_value(o, v);
  return o.n;
}

std::size_t string_size(std::string_view s) {
  CountOut o;
  emit_string(o, s);
  return o.n;
}

void write_pretty(std::string& out, const Value& v) { write_pretty_at(out, v, 0); }

void PrintTo(const Value& value, std::ostream* os) { *os << to_string(value); }
void PrintTo(const Object& object, std::ostream* os) { *os << to_string(Value(object)); }

std::string to_string(const Value& v) {
  std::string out;
  write_value(out, v);
  return out;
}

std::string to_pretty_string(const Value& v) {
  std::string out;
  write_pretty(out, v);
  return out;
}

void escape_line_separators(std::string& text) {
  std::size_t at = text.find("\xE2\x80");
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t from = 0;
  for (; at != std::string::npos && at + 2 < text.size(); at = text.find("\xE2\x80", at + 1)) {
    const char last = text[at + 2];
    if (last != '\xA8' && last != '\xA9') continue;
    out.append(text, from, at - from);
    out.append(last == '\xA8' ? "\\u2028" : "\\u2029");
    from = at + 3;
    at += 2;
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

std::string to_script_text(const Value& v) {
  std::string text = to_string(v);
  escape_line_separators(text);
  return text;
}

}  // namespace orvex_json
