// The system's in-memory JSON value.
//
// Objects keep their members in insertion order and numbers keep the exact text they were read
// or made with, so reading a document and writing it back gives the same text. A value read from
// text also remembers where it started in that text, which is how typed decoding reports the
// line and column of a failure.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvex_json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

class Value;
using Array = std::vector<Value>;

// An object: members in insertion order. Lookups scan linearly, which is the fast choice for the
// small objects commands and records use; the reader merges duplicate keys as it goes.
class Object {
 public:
  using Member = std::pair<std::string, Value>;
  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;

  Object() = default;
  Object(std::initializer_list<Member> members);

  std::size_t size() const noexcept;
  bool empty() const noexcept;
  iterator begin() noexcept;
  iterator end() noexcept;
  const_iterator begin() const noexcept;
  const_iterator end() const noexcept;

  // The member's value, or nullptr.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  bool contains(std::string_view key) const noexcept;

  // Replaces the value of an existing key in place (its position is kept) or appends the member.
  Value& set(std::string key, Value value);
  // Appends without looking for an existing key: for builders that know their keys are unique.
  Value& push_back(std::string key, Value value);
  // Removes the member; returns whether it was there.
  bool erase(std::string_view key);
  // Removes the member by moving the last member into its place (the others keep their order);
  // returns whether it was there.
  bool swap_erase(std::string_view key);
  void reserve(std::size_t n);

  std::vector<Member>& members() noexcept { return members_; }
  const std::vector<Member>& members() const noexcept { return members_; }

  friend bool operator==(const Object& a, const Object& b);

 private:
  std::vector<Member> members_;
};

class Value {
 public:
  Value() noexcept : kind_(Kind::Null) {}
  Value(std::nullptr_t) noexcept : kind_(Kind::Null) {}
  Value(bool b) noexcept : kind_(Kind::Bool) { bool_ = b; }
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) : kind_(Kind::Number) {
    if constexpr (std::is_signed_v<I>) {
      init_integer(static_cast<std::int64_t>(i));
    } else {
      init_unsigned(static_cast<std::uint64_t>(i));
    }
  }
  // A NaN or an infinite double becomes null.
  Value(double d);
  Value(std::string s) noexcept : kind_(Kind::String) { new (&str_) std::string(std::move(s)); }
  Value(std::string_view s) : kind_(Kind::String) { new (&str_) std::string(s); }
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(Array a) noexcept : kind_(Kind::Array) { new (&arr_) Array(std::move(a)); }
  Value(Object o) noexcept : kind_(Kind::Object) { new (&obj_) Object(std::move(o)); }

  // A number given by its JSON text. Returns nothing when the text is not a JSON number.
  static std::optional<Value> number(std::string_view text);
  // The same without the check: for the reader and writers that already produced valid text.
  static Value number_unchecked(std::string text) noexcept;

  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value() { destroy(); }

  Kind kind() const noexcept { return kind_; }
  bool is_null() const noexcept { return kind_ == Kind::Null; }
  bool is_bool() const noexcept { return kind_ == Kind::Bool; }
  bool is_number() const noexcept { return kind_ == Kind::Number; }
  bool is_string() const noexcept { return kind_ == Kind::String; }
  bool is_array() const noexcept { return kind_ == Kind::Array; }
  bool is_object() const noexcept { return kind_ == Kind::Object; }

  // Accessors; the kind must match (checked in debug builds).
  bool as_bool() const noexcept;
  const std::string& as_string() const noexcept;
  std::string& as_string() noexcept;
  const std::string& number_text() const noexcept;
  const Array& as_array() const noexcept;
  Array& as_array() noexcept;
  const Object& as_object() const noexcept;
  Object& as_object() noexcept;

  // Pointers that are null when the kind differs.
  const std::string* if_string() const noexcept { return is_string() ? &str_ : nullptr; }
  const Array* if_array() const noexcept { return is_array() ? &arr_ : nullptr; }
  const Object* if_object() const noexcept { return is_object() ? &obj_ : nullptr; }
  Object* if_object() noexcept { return is_object() ? &obj_ : nullptr; }

  // Numeric views of a number: an integer text within range, or any number as the nearest double.
  std::optional<std::int64_t> to_i64() const noexcept;
  std::optional<std::uint64_t> to_u64() const noexcept;
  std::optional<double> to_f64() const noexcept;

  // Member lookup on an object; nullptr for other kinds or a missing key.
  const Value* find(std::string_view key) const noexcept;
  // The member's text when it is a string; nullptr otherwise.
  const std::string* string_at(std::string_view key) const noexcept {
    const Value* member = find(key);
    return member != nullptr ? member->if_string() : nullptr;
  }

  // Where the value started in the text it was read from: the byte offset plus one, 0 when the
  // value was not read from text.
  std::uint32_t source_mark() const noexcept { return mark_; }
  void set_source_mark(std::uint32_t mark) noexcept { mark_ = mark; }

  friend bool operator==(const Value& a, const Value& b);

 private:
  void init_integer(std::int64_t i);
  void init_unsigned(std::uint64_t u);
  void destroy() noexcept;
  void move_from(Value&& other) noexcept;
  void copy_from(const Value& other);

  Kind kind_;
  std::uint32_t mark_ = 0;
  union {
    bool bool_;
    std::string str_;  // a string, or a number's text
    Array arr_;
    Object obj_;
  };
};

// Object's members need the complete Value.
inline std::size_t Object::size() const noexcept { return members_.size(); }
inline bool Object::empty() const noexcept { return members_.empty(); }
inline Object::iterator Object::begin() noexcept { return members_.begin(); }
inline Object::iterator Object::end() noexcept { return members_.end(); }
inline Object::const_iterator Object::begin() const noexcept { return members_.begin(); }
inline Object::const_iterator Object::end() const noexcept { return members_.end(); }
inline bool Object::contains(std::string_view key) const noexcept { return find(key) != nullptr; }
inline void Object::reserve(std::size_t n) { members_.reserve(n); }

// Writes the value's compact text: what a failed test comparison shows of it, rather than its bytes.
void PrintTo(const Value& value, std::ostream* os);
void PrintTo(const Object& object, std::ostream* os);

}  // namespace orvex_json
