#include "libs/platform/json/write.h"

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

}  // namespace

void write_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  const char* run = s.data();
  const char* end = s.data() + s.size();
  for (const char* p = run; p < end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
    run = p + 1;
    if (e == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(buf, 6);
    } else {
      char buf[2] = {'\\', e};
      out.append(buf, 2);
    }
  }
  out.append(run, end);
  out += '"';
}

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
    case Kind::Number: out += v.number_text(); return;
    case Kind::String: write_string(out, v.as_string()); return;
    case Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, item);
      }
      out += '}';
      return;
    }
  }
}

void write_pretty(std::string& out, const Value& v) { write_pretty_at(out, v, 0); }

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

}  // namespace orvex_json
