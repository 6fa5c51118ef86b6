#include "libs/platform/json/value.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <iterator>

#include "libs/platform/json/number.h"

namespace orvex_json {

Object::Object(std::initializer_list<Member> members) {
  members_.reserve(members.size());
  for (const Member& m : members) set(m.first, m.second);
}

const Value* Object::find(std::string_view key) const noexcept {
  for (const Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value* Object::find(std::string_view key) noexcept {
  for (Member& m : members_) {
    if (m.first == key) return &m.second;
  }
  return nullptr;
}

Value& Object::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  return push_back(std::move(key), std::move(value));
}

Value& Object::push_back(std::string key, Value value) {
  return members_.emplace_back(std::move(key), std::move(value)).second;
}

bool Object::erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      members_.erase(it);
      return true;
    }
  }
  return false;
}

bool Object::swap_erase(std::string_view key) {
  for (auto it = members_.begin(); it != members_.end(); ++it) {
    if (it->first == key) {
      if (std::next(it) != members_.end()) *it = std::move(members_.back());
      members_.pop_back();
      return true;
    }
  }
  return false;
}

bool operator==(const Object& a, const Object& b) { return a.members_ == b.members_; }

Value::Value(double d) {
  if (!std::isfinite(d)) {
    kind_ = Kind::Null;
    return;
  }
  kind_ = Kind::Number;
  new (&str_) std::string();
  write_double(str_, d);
}

void Value::init_integer(std::int64_t i) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  new (&str_) std::string(buf, r.ptr);
}

void Value::init_unsigned(std::uint64_t u) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, u);
  new (&str_) std::string(buf, r.ptr);
}

std::optional<Value> Value::number(std::string_view text) {
  if (!is_number_text(text)) return std::nullopt;
  return number_unchecked(std::string(text));
}

Value Value::number_unchecked(std::string text) noexcept {
  Value v;
  v.kind_ = Kind::Number;
  new (&v.str_) std::string(std::move(text));
  return v;
}

Value::Value(const Value& other) : kind_(Kind::Null) { copy_from(other); }
Value::Value(Value&& other) noexcept : kind_(Kind::Null) { move_from(std::move(other)); }

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    Value copy(other);
    destroy();
    move_from(std::move(copy));
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    if (kind_ != Kind::Array && kind_ != Kind::Object) {
      // Nothing can live inside a scalar: take the other value over directly.
      destroy();
      move_from(std::move(other));
      return *this;
    }
    // The other value may live inside this one (assigning a member to its parent).
    Value tmp(std::move(other));
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

void Value::destroy() noexcept {
  switch (kind_) {
    case Kind::String:
    case Kind::Number: str_.~basic_string(); break;
    case Kind::Array: arr_.~Array(); break;
    case Kind::Object: obj_.~Object(); break;
    default: break;
  }
  kind_ = Kind::Null;
}

void Value::move_from(Value&& other) noexcept {
  kind_ = other.kind_;
  mark_ = other.mark_;
  switch (kind_) {
    case Kind::Bool: bool_ = other.bool_; break;
    case Kind::String:
    case Kind::Number: new (&str_) std::string(std::move(other.str_)); break;
    case Kind::Array: new (&arr_) Array(std::move(other.arr_)); break;
    case Kind::Object: new (&obj_) Object(std::move(other.obj_)); break;
    default: break;
  }
  other.destroy();
}

void Value::copy_from(const Value& other) {
  switch (other.kind_) {
    case Kind::Bool: bool_ = other.bool_; break;
    case Kind::String:
    case Kind::Number: new (&str_) std::string(other.str_); break;
    case Kind::Array: new (&arr_) Array(other.arr_); break;
    case Kind::Object: new (&obj_) Object(other.obj_); break;
    default: break;
  }
  kind_ = other.kind_;
  mark_ = other.mark_;
}

bool Value::as_bool() const noexcept {
  assert(kind_ == Kind::Bool);
  return bool_;
}
const std::string& Value::as_string() const noexcept {
  assert(kind_ == Kind::String);
  return str_;
}
std::string& Value::as_string() noexcept {
  assert(kind_ == Kind::String);
  return str_;
}
const std::string& Value::number_text() const noexcept {
  assert(kind_ == Kind::Number);
  return str_;
}
const Array& Value::as_array() const noexcept {
  assert(kind_ == Kind::Array);
  return arr_;
}
Array& Value::as_array() noexcept {
  assert(kind_ == Kind::Array);
  return arr_;
}
const Object& Value::as_object() const noexcept {
  assert(kind_ == Kind::Object);
  return obj_;
}
Object& Value::as_object() noexcept {
  assert(kind_ == Kind::Object);
  return obj_;
}

std::optional<std::int64_t> Value::to_i64() const noexcept {
  if (kind_ != Kind::Number) return std::nullopt;
  NumberClass c = classify_number(str_);
  if (c.kind == NumberClass::Unsigned && c.u <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(c.u);
  if (c.kind == NumberClass::Signed) return c.i;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::to_u64() const noexcept {
  if (kind_ != Kind::Number) return std::nullopt;
  NumberClass c = classify_number(str_);
  if (c.kind == NumberClass::Unsigned) return c.u;
  return std::nullopt;
}

std::optional<double> Value::to_f64() const noexcept {
  if (kind_ != Kind::Number) return std::nullopt;
  return number_to_double(str_);
}

const Value* Value::find(std::string_view key) const noexcept {
  return kind_ == Kind::Object ? obj_.find(key) : nullptr;
}

bool operator==(const Value& a, const Value& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null: return true;
    case Kind::Bool: return a.bool_ == b.bool_;
    case Kind::String:
    case Kind::Number: return a.str_ == b.str_;
    case Kind::Array: return a.arr_ == b.arr_;
    case Kind::Object: return a.obj_ == b.obj_;
  }
  return false;
}

}  // namespace orvex_json
