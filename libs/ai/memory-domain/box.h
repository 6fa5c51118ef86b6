// A record held on the heap with value semantics: copying a box copies what it holds, and two
// boxes are equal when what they hold is. Its JSON form is that of the held record.
#pragma once

#include <memory>
#include <utility>

#include "libs/platform/json/codec.h"

namespace memory_domain {

template <class T>
class Box {
 public:
  Box() : held_(std::make_unique<T>()) {}
  explicit Box(T value) : held_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : held_(other.held_ ? std::make_unique<T>(*other.held_) : std::make_unique<T>()) {}
  Box(Box&& other) noexcept : held_(std::move(other.held_)) {}
  Box& operator=(const Box& other) {
    if (this != &other) held_ = other.held_ ? std::make_unique<T>(*other.held_) : std::make_unique<T>();
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    held_ = std::move(other.held_);
    return *this;
  }

  // A box moved from reads as a value-initialised T (and holds one again once changed through).
  T& operator*() { return *ensure(); }
  const T& operator*() const { return held_ ? *held_ : empty(); }
  T* operator->() { return ensure(); }
  const T* operator->() const { return &**this; }

  friend bool operator==(const Box& a, const Box& b) { return *a == *b; }

 private:
  T* ensure() {
    if (!held_) held_ = std::make_unique<T>();
    return held_.get();
  }
  static const T& empty() {
    static const T value{};
    return value;
  }
  std::unique_ptr<T> held_;
};

}  // namespace memory_domain

namespace orvex_json {

template <class T>
struct Codec<memory_domain::Box<T>> {
  static std::string_view expecting() { return Codec<T>::expecting(); }
  static bool decode(Value&& v, memory_domain::Box<T>& out, Failure& f) {
    return Codec<T>::decode(std::move(v), *out, f);
  }
  template <class Sink>
  static void encode(Sink& s, const memory_domain::Box<T>& b) {
    Codec<T>::encode(s, *b);
  }
};

}  // namespace orvex_json
