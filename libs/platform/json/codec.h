// Typed JSON: how a C++ type is decoded from a value and written out.
//
// Every decodable type has a `Codec<T>` with
//   static std::string_view expecting();                  what messages say was expected
//   static bool decode(Value&& v, T& out, Failure& f);    consumes v; on failure fills f
//   template <class Sink> static void encode(Sink&, const T&);
// Codecs exist here for booleans, integers, floats, strings, values, optionals, lists, maps and
// pairs/tuples; records and word sets get theirs from their descriptions (record.h).
//
// Failure messages are the decoder's texts that reach callers verbatim:
//   invalid type: string "x", expected u64
//   invalid value: integer `300`, expected u8
//   invalid length 1, expected struct Point with 2 elements
// Decoding from text stops where a reader reading straight into the type would: an array with
// more elements than its type takes fails with "trailing characters" at the first extra element
// there, and with "invalid length 3, expected fewer elements in array" when a value is decoded.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/platform/json/error.h"
#include "libs/platform/json/number.h"
#include "libs/platform/json/value.h"
#include "libs/platform/json/write.h"

namespace orvex_json {

// Where in the source text a failure points, relative to the value it concerns.
enum class Anchor : std::uint8_t {
  Start,      // before the value
  End,        // after the value
  BeforeEnd,  // before the value's closing bracket
  AfterKey,   // after the key of the member that holds the value
  On,         // on the value's first byte, counted as read (where a reader stops at a byte it did not expect)
};

struct Failure {
  std::string message;
  std::uint32_t mark = 0;  // the value's source mark; 0 when it has none
  Anchor anchor = Anchor::End;
  // The message when decoding text, where it differs from `message`; empty when it does not.
  std::string_view text_message{};

  bool at(const Value& v, Anchor a, std::string msg) {
    message = std::move(msg);
    mark = v.source_mark();
    anchor = a;
    text_message = {};
    return false;
  }
};

// What a value "was", as messages name it: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_found(const Value& v);

// "invalid type: <found>, expected <expecting>", pointing where the decoder would stop.
bool fail_type(Failure& f, const Value& v, std::string_view expecting);
// "invalid value: <found>, expected <expecting>".
bool fail_value(Failure& f, const Value& v, std::string_view expecting);
// "invalid length <n>, expected <expecting>".
bool fail_length(Failure& f, const Value& v, std::size_t n, std::string_view expecting);
// An array with elements beyond the `taken` its type reads: "invalid length <n>, expected fewer
// elements in array" from a value, "trailing characters" at the first extra element from text.
bool fail_extra_elements(Failure& f, const Array& items, std::size_t taken);

// Backquoted names as the unknown-field and unknown-variant messages list them: "`a`",
// "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(const std::vector<std::string_view>& names);

template <class T, class = void>
struct Codec;

template <class T>
concept Decodable = requires(Value&& v, T& out, Failure& f) {
  { Codec<T>::decode(std::move(v), out, f) } -> std::same_as<bool>;
};

// ---------------------------------------------------------------------------------------------
// Sinks: one encoder writes both to text and to an in-memory value, so both give the same
// members in the same order.

class TextSink {
 public:
  explicit TextSink(std::string& out) : out_(out) {}
  void null() { sep(), out_ += "null"; }
  void boolean(bool b) { sep(), out_ += b ? "true" : "false"; }
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void floating(double d) { sep(), write_double(out_, d); }
  void string(std::string_view s) { sep(), write_string(out_, s); }
  void value(const Value& v) { sep(), write_value(out_, v); }
  void begin_object() { sep(), out_ += '{', comma_ = false; }
  void key(std::string_view k) {
    sep(), write_string(out_, k), out_ += ':';
    comma_ = false;
  }
  void end_object() { out_ += '}', comma_ = true; }
  void begin_array() { sep(), out_ += '[', comma_ = false; }
  void end_array() { out_ += ']', comma_ = true; }

 private:
  void sep() {
    if (comma_) out_ += ',';
    comma_ = true;
  }
  std::string& out_;
  bool comma_ = false;
};

// Counts the bytes a `TextSink` would write, writing none.
class SizeSink {
 public:
  void null() { sep(), n_ += 4; }
  void boolean(bool b) { sep(), n_ += b ? 4 : 5; }
  void integer(std::int64_t i);
  void unsigned_integer(std::uint64_t u);
  void floating(double d);
  void string(std::string_view s) { sep(), n_ += string_size(s); }
  void value(const Value& v) { sep(), n_ += compact_size(v); }
  void begin_object() { sep(), ++n_, comma_ = false; }
  void key(std::string_view k) {
    sep(), n_ += string_size(k) + 1;
    comma_ = false;
  }
  void end_object() { ++n_, comma_ = true; }
  void begin_array() { sep(), ++n_, comma_ = false; }
  void end_array() { ++n_, comma_ = true; }

  std::size_t size() const noexcept { return n_; }

 private:
  void sep() {
    if (comma_) ++n_;
    comma_ = true;
  }
  std::size_t n_ = 0;
  bool comma_ = false;
};

class ValueSink {
 public:
  void null() { add(Value()); }
  void boolean(bool b) { add(Value(b)); }
  void integer(std::int64_t i) { add(Value(i)); }
  void unsigned_integer(std::uint64_t u) { add(Value(u)); }
  void floating(double d) { add(Value(d)); }
  void string(std::string_view s) { add(Value(s)); }
  void value(const Value& v) { add(v); }
  void begin_object() { open_.push_back(&add(Value(Object()))); }
  void key(std::string_view k) { key_.assign(k); }
  void end_object() { open_.pop_back(); }
  void begin_array() { open_.push_back(&add(Value(Array()))); }
  void end_array() { open_.pop_back(); }

  Value take() { return std::move(root_); }

 private:
  Value& add(Value v);
  Value root_;
  std::vector<Value*> open_;
  std::string key_;
};

// ---------------------------------------------------------------------------------------------
// Scalars.

template <>
struct Codec<bool> {
  static std::string_view expecting() { return "a boolean"; }
  static bool decode(Value&& v, bool& out, Failure& f) {
    if (!v.is_bool()) return fail_type(f, v, expecting());
    out = v.as_bool();
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, bool b) {
    s.boolean(b);
  }
};

template <class I>
constexpr std::string_view integer_name() {
  constexpr bool s = std::is_signed_v<I>;
  switch (sizeof(I)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                 !std::is_same_v<I, char>>> {
  static std::string_view expecting() { return integer_name<I>(); }
  static bool decode(Value&& v, I& out, Failure& f) {
    if (!v.is_number()) return fail_type(f, v, expecting());
    NumberClass c = classify_number(v.number_text());
    switch (c.kind) {
      case NumberClass::Unsigned:
        if (c.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
          return fail_value(f, v, expecting());
        out = static_cast<I>(c.u);
        return true;
      case NumberClass::Signed:
        if constexpr (std::is_unsigned_v<I>) {
          return fail_value(f, v, expecting());
        } else {
          if (c.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
            return fail_value(f, v, expecting());
          out = static_cast<I>(c.i);
          return true;
        }
      case NumberClass::Float: return fail_type(f, v, expecting());
    }
    return false;
  }
  template <class Sink>
  static void encode(Sink& s, I i) {
    if constexpr (std::is_signed_v<I>) {
      s.integer(i);
    } else {
      s.unsigned_integer(i);
    }
  }
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static std::string_view expecting() { return sizeof(F) == 4 ? "f32" : "f64"; }
  static bool decode(Value&& v, F& out, Failure& f) {
    if (!v.is_number()) return fail_type(f, v, expecting());
    out = static_cast<F>(number_to_double(v.number_text()));
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, F d) {
    if constexpr (sizeof(F) == 4) {
      // A float is written with the fewest digits that read back as that float ("1.05"), not
      // with the digits of the double it widens to ("1.0499999523162842").
      if (std::isfinite(d)) {
        char digits[32];
        const auto end = std::to_chars(digits, digits + sizeof digits, d).ptr;
        s.floating(number_to_double(std::string_view(digits, static_cast<std::size_t>(end - digits))));
        return;
      }
    }
    s.floating(static_cast<double>(d));
  }
};

template <>
struct Codec<std::string> {
  static std::string_view expecting() { return "a string"; }
  static bool decode(Value&& v, std::string& out, Failure& f) {
    if (!v.is_string()) return fail_type(f, v, expecting());
    out = std::move(v.as_string());
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const std::string& str) {
    s.string(str);
  }
};

// Any JSON value, taken as it is (null included).
template <>
struct Codec<Value> {
  static std::string_view expecting() { return "any valid JSON value"; }
  static bool decode(Value&& v, Value& out, Failure&) {
    out = std::move(v);
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const Value& v) {
    s.value(v);
  }
};

// A plain object taken as it is.
template <>
struct Codec<Object> {
  static std::string_view expecting() { return "a map"; }
  static bool decode(Value&& v, Object& out, Failure& f) {
    if (!v.is_object()) return fail_type(f, v, expecting());
    out = std::move(v.as_object());
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const Object& o) {
    s.begin_object();
    for (const auto& [k, item] : o) {
      s.key(k);
      s.value(item);
    }
    s.end_object();
  }
};

// ---------------------------------------------------------------------------------------------
// Containers.

// Absent or null reads as nothing; writers leave an empty optional out of records.
template <class T>
struct Codec<std::optional<T>> {
  static std::string_view expecting() { return Codec<T>::expecting(); }
  static bool decode(Value&& v, std::optional<T>& out, Failure& f) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    out.emplace();
    return Codec<T>::decode(std::move(v), *out, f);
  }
  template <class Sink>
  static void encode(Sink& s, const std::optional<T>& o) {
    if (o) {
      Codec<T>::encode(s, *o);
    } else {
      s.null();
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static std::string_view expecting() { return "a sequence"; }
  static bool decode(Value&& v, std::vector<T>& out, Failure& f) {
    if (!v.is_array()) return fail_type(f, v, expecting());
    Array& items = v.as_array();
    out.clear();
    out.reserve(items.size());
    for (Value& item : items) {
      out.emplace_back();
      if (!Codec<T>::decode(std::move(item), out.back(), f)) return false;
    }
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const std::vector<T>& list) {
    s.begin_array();
    for (const T& item : list) Codec<T>::encode(s, item);
    s.end_array();
  }
};

// A string-keyed map, written in ascending byte order of its keys.
template <class T>
struct Codec<std::map<std::string, T>> {
  static std::string_view expecting() { return "a map"; }
  static bool decode(Value&& v, std::map<std::string, T>& out, Failure& f) {
    if (!v.is_object()) return fail_type(f, v, expecting());
    out.clear();
    for (auto& [k, item] : v.as_object()) {
      T decoded{};
      if (!Codec<T>::decode(std::move(item), decoded, f)) return false;
      out.insert_or_assign(std::move(k), std::move(decoded));
    }
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const std::map<std::string, T>& m) {
    s.begin_object();
    for (const auto& [k, item] : m) {
      s.key(k);
      Codec<T>::encode(s, item);
    }
    s.end_object();
  }
};

// Positional arrays of fixed length: pairs and tuples.
template <class... Ts>
struct Codec<std::tuple<Ts...>> {
  static std::string_view expecting() {
    static const std::string text = "a tuple of size " + std::to_string(sizeof...(Ts));
    return text;
  }
  static bool decode(Value&& v, std::tuple<Ts...>& out, Failure& f) {
    if (!v.is_array()) return fail_type(f, v, expecting());
    Array& items = v.as_array();
    bool ok = decode_each(v, items, out, f, std::index_sequence_for<Ts...>{});
    if (ok && items.size() > sizeof...(Ts)) return fail_extra_elements(f, items, sizeof...(Ts));
    return ok;
  }
  template <class Sink>
  static void encode(Sink& s, const std::tuple<Ts...>& t) {
    s.begin_array();
    std::apply([&](const auto&... e) { (Codec<std::decay_t<decltype(e)>>::encode(s, e), ...); }, t);
    s.end_array();
  }

 private:
  template <std::size_t... I>
  static bool decode_each(const Value& whole, Array& items, std::tuple<Ts...>& out, Failure& f,
                          std::index_sequence<I...>) {
    bool ok = true;
    (void)((ok = ok && element<I>(whole, items, std::get<I>(out), f)), ...);
    return ok;
  }
  template <std::size_t I, class E>
  static bool element(const Value& whole, Array& items, E& out, Failure& f) {
    if (I >= items.size()) return fail_length(f, whole, I, expecting());
    return Codec<E>::decode(std::move(items[I]), out, f);
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static std::string_view expecting() { return Codec<std::tuple<A, B>>::expecting(); }
  static bool decode(Value&& v, std::pair<A, B>& out, Failure& f) {
    std::tuple<A, B> t;
    if (!Codec<std::tuple<A, B>>::decode(std::move(v), t, f)) return false;
    out = {std::move(std::get<0>(t)), std::move(std::get<1>(t))};
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const std::pair<A, B>& p) {
    s.begin_array();
    Codec<A>::encode(s, p.first);
    Codec<B>::encode(s, p.second);
    s.end_array();
  }
};

// ---------------------------------------------------------------------------------------------
// Entry points.

// Decodes a value into T. Failures have no position: only text has lines and columns.
template <class T>
std::expected<T, Error> from_value(Value v) {
  T out{};
  Failure f;
  if (!Codec<T>::decode(std::move(v), out, f)) return std::unexpected(Error{std::move(f.message), {}});
  return out;
}

// Where a failure found in a value read from `text` lies, as the reader would report it.
std::optional<Position> failure_position(std::string_view text, const Failure& f);

// Reads the text and decodes it into T; every failure ends with its line and column. A key given
// twice in a record fails with "duplicate field", an element beyond what a record or tuple takes
// with "trailing characters".
Error text_failure(std::string_view text, Failure&& f);
std::expected<Value, Error> read_keeping_duplicates(std::string_view text);

template <class T>
std::expected<T, Error> from_text(std::string_view text) {
  auto v = read_keeping_duplicates(text);
  if (!v) return std::unexpected(std::move(v.error()));
  T out{};
  Failure f;
  if (!Codec<T>::decode(std::move(*v), out, f)) return std::unexpected(text_failure(text, std::move(f)));
  return out;
}

// Appends the compact JSON text of any encodable value.
template <class T>
void write(std::string& out, const T& v) {
  TextSink sink(out);
  Codec<T>::encode(sink, v);
}

template <class T>
std::string to_json(const T& v) {
  std::string out;
  write(out, v);
  return out;
}

// The length of `to_json(v)`, without making the text.
template <class T>
std::size_t json_size(const T& v) {
  SizeSink sink;
  Codec<T>::encode(sink, v);
  return sink.size();
}

template <class T>
Value to_value(const T& v) {
  ValueSink sink;
  Codec<T>::encode(sink, v);
  return sink.take();
}

}  // namespace orvex_json
