#include "libs/platform/json/codec.h"

#include <charconv>
#include <stdexcept>

#include "libs/platform/json/quote.h"
#include "libs/platform/json/read.h"
#include "libs/platform/json/record.h"

namespace orvex_json {

std::string describe_found(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: {
      NumberClass c = classify_number(v.number_text());
      switch (c.kind) {
        case NumberClass::Unsigned: return "integer `" + std::to_string(c.u) + "`";
        case NumberClass::Signed: return "integer `" + std::to_string(c.i) + "`";
        case NumberClass::Float: return "floating point `" + display_double(c.f) + "`";
      }
      return {};
    }
    case Kind::String: return "string " + orvex_json::quoted(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return {};
}

bool fail_type(Failure& f, const Value& v, std::string_view expecting) {
  // The reader notices a container of the wrong kind at its opening bracket, a scalar after it.
  Anchor a = v.is_array() || v.is_object() ? Anchor::Start : Anchor::End;
  return f.at(v, a, "invalid type: " + describe_found(v) + ", expected " + std::string(expecting));
}

bool fail_value(Failure& f, const Value& v, std::string_view expecting) {
  return f.at(v, Anchor::End, "invalid value: " + describe_found(v) + ", expected " + std::string(expecting));
}

bool fail_length(Failure& f, const Value& v, std::size_t n, std::string_view expecting) {
  return f.at(v, Anchor::BeforeEnd,
              "invalid length " + std::to_string(n) + ", expected " + std::string(expecting));
}

bool fail_extra_elements(Failure& f, const Array& items, std::size_t taken) {
  f.at(items[taken], Anchor::On,
       "invalid length " + std::to_string(items.size()) + ", expected fewer elements in array");
  // A reader reading text into the type stops at the element it has no place for.
  f.text_message = "trailing characters";
  return false;
}

std::string one_of(const std::vector<std::string_view>& names) {
  auto tick = [](std::string& out, std::string_view name) {
    out += '`';
    out.append(name);
    out += '`';
  };
  std::string out;
  if (names.size() <= 2) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += " or ";
      tick(out, names[i]);
    }
    return out;
  }
  out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

void TextSink::integer(std::int64_t i) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out_.append(buf, r.ptr);
}

void TextSink::unsigned_integer(std::uint64_t u) {
  sep();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  out_.append(buf, r.ptr);
}

void SizeSink::integer(std::int64_t i) {
  sep();
  char buf[24];
  n_ += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, i).ptr - buf);
}

void SizeSink::unsigned_integer(std::uint64_t u) {
  sep();
  char buf[24];
  n_ += static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, u).ptr - buf);
}

void SizeSink::floating(double d) {
  sep();
  std::string text;
  write_double(text, d);
  n_ += text.size();
}

Value& ValueSink::add(Value v) {
  if (open_.empty()) {
    root_ = std::move(v);
    return root_;
  }
  Value& top = *open_.back();
  if (top.is_array()) return top.as_array().emplace_back(std::move(v));
  return top.as_object().push_back(std::move(key_), std::move(v));
}

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The offset just after the value that starts at `start` in text the reader accepted.
std::size_t value_end(std::string_view text, std::size_t start) {
  std::size_t i = start;
  int depth = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      ++i;
    } else if (c == '[' || c == '{') {
      ++depth;
      ++i;
    } else if (c == ']' || c == '}') {
      --depth;
      ++i;
    } else if (depth > 0) {
      ++i;
      continue;
    } else {
      while (i < text.size() && !is_ws(text[i]) && text[i] != ',' && text[i] != ']' &&
             text[i] != '}')
        ++i;
    }
    if (depth == 0) return i;
  }
  return text.size();
}

}  // namespace

std::optional<Position> failure_position(std::string_view text, const Failure& f) {
  if (f.mark == 0 || f.mark - 1 > text.size()) return std::nullopt;
  std::size_t start = f.mark - 1;
  std::size_t offset = start;
  switch (f.anchor) {
    case Anchor::Start: break;
    case Anchor::On: offset = start + 1; break;
    case Anchor::End: offset = value_end(text, start); break;
    case Anchor::BeforeEnd: offset = value_end(text, start) - 1; break;
    case Anchor::AfterKey:
      while (offset > 0 && is_ws(text[offset - 1])) --offset;
      if (offset > 0 && text[offset - 1] == ':') --offset;
      while (offset > 0 && is_ws(text[offset - 1])) --offset;
      break;
  }
  return position_of(text, offset);
}

Error text_failure(std::string_view text, Failure&& f) {
  std::string message = f.text_message.empty() ? std::move(f.message) : std::string(f.text_message);
  return Error{std::move(message), failure_position(text, f)};
}

std::expected<Value, Error> read_keeping_duplicates(std::string_view text) {
  ReadOptions options;
  options.duplicates = DuplicateKeys::Keep;
  return read(text, options);
}

namespace detail {

void check_unique_keys(std::string_view record, const std::vector<std::string_view>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) {
      if (keys[i] == keys[j])
        throw std::logic_error("record " + std::string(record) + " declares the key `" + std::string(keys[i]) +
                               "` twice");
    }
  }
}

std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& keys) {
  if (keys.empty()) return "unknown field `" + std::string(key) + "`, there are no fields";
  return "unknown field `" + std::string(key) + "`, expected " + one_of(keys);
}

std::string missing_field_message(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}

std::string duplicate_field_message(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

std::string unknown_variant_message(std::string_view word, const std::vector<std::string_view>& all) {
  if (all.empty()) return "unknown variant `" + std::string(word) + "`, there are no variants";
  return "unknown variant `" + std::string(word) + "`, expected " + one_of(all);
}

}  // namespace detail
}  // namespace orvex_json
