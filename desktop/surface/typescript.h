// TypeScript types written from the JSON descriptions of C++ records, so that a command's
// parameters are declared from the argument record its handler decodes and the two cannot drift.
//
//   orvex_surface::ts::object_of<orvex_wm_types::args::window::CaptureArgs>()
//     == "{ windowId: string; path?: string }"
//
// Members map as JSON carries them: text to `string`, numbers to `number`, `bool` to `boolean`,
// word sets to the union of their words, lists to `T[]`, text-keyed maps to `Record<string, T>`,
// fixed arrays and pairs to tuples, records (nested or flattened into their parent) to object
// types, and any JSON value to `unknown`. A key that may be absent (an optional member, or one with
// a default) is written with `?`.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_surface::ts {

template <class T>
std::string type_of();

// A type the general rules cannot write (one that decodes from more than one JSON form) gets a
// specialisation with `static std::string type()`, visible wherever `type_of` meets it.
template <class T>
struct Custom;

// One member of a record as TypeScript declares it.
struct Member {
  std::string key;
  bool optional = false;  // written "key?:"
  std::string type;
  friend bool operator==(const Member&, const Member&) = default;
};

// The members of a record in declaration order, flattened records' members in their place.
template <class T>
  requires orvex_json::Record<T>
std::vector<Member> members_of();

template <class T>
  requires orvex_json::Record<T>
std::string object_of();

namespace detail {

template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
struct is_text_map : std::false_type {};
template <class V, class C, class A>
struct is_text_map<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
struct is_array : std::false_type {};
template <class T, std::size_t N>
struct is_array<std::array<T, N>> : std::true_type {};

template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// An element type inside `[]` needs parentheses when it is a union.
inline std::string element(std::string type) {
  return type.find(" | ") == std::string::npos ? type : "(" + type + ")";
}

template <class Desc>
void append_members(std::vector<Member>& out, const Desc& desc) {
  orvex_json::detail::for_each_field(desc, [&](const auto& fd, std::size_t) {
    using F = std::remove_cvref_t<decltype(fd)>;
    using M = typename F::Member;
    if constexpr (orvex_json::is_flatten<F>::value) {
      append_members(out, orvex_json::record_of<M>());
    } else if constexpr (orvex_json::is_optional<M>::value) {
      out.push_back({std::string(fd.key), F::presence != orvex_json::Presence::Required, type_of<typename M::value_type>()});
    } else {
      out.push_back({std::string(fd.key), F::presence != orvex_json::Presence::Required, type_of<M>()});
    }
  });
}

template <class T>
concept HasCustom = requires { { Custom<T>::type() } -> std::convertible_to<std::string>; };

}  // namespace detail

// "{ a: T; b?: U }", or "{}" for none.
inline std::string object_text(const std::vector<Member>& members);

template <class T>
std::string type_of() {
  if constexpr (detail::HasCustom<T>) {
    return Custom<T>::type();
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_arithmetic_v<T>) {
    return "number";
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return "string";
  } else if constexpr (std::is_same_v<T, orvex_json::Value>) {
    return "unknown";
  } else if constexpr (std::is_same_v<T, orvex_json::Object>) {
    return "Record<string, unknown>";
  } else if constexpr (orvex_json::is_optional<T>::value) {
    return type_of<typename T::value_type>() + " | null";
  } else if constexpr (detail::is_vector<T>::value) {
    return detail::element(type_of<typename T::value_type>()) + "[]";
  } else if constexpr (detail::is_text_map<T>::value) {
    return "Record<string, " + type_of<typename T::mapped_type>() + ">";
  } else if constexpr (detail::is_array<T>::value) {
    std::string out = "[";
    for (std::size_t i = 0; i < std::tuple_size_v<T>; ++i) out += (i == 0 ? "" : ", ") + type_of<typename T::value_type>();
    return out + "]";
  } else if constexpr (detail::is_pair<T>::value) {
    return "[" + type_of<typename T::first_type>() + ", " + type_of<typename T::second_type>() + "]";
  } else if constexpr (orvex_json::WordSet<T>) {
    std::string out;
    for (const auto& [value, word] : orvex_json::words_of<T>().words) {
      if (!out.empty()) out += " | ";
      out += '"';
      out += word;
      out += '"';
    }
    return out;
  } else if constexpr (orvex_json::Record<T>) {
    return object_of<T>();
  } else {
    static_assert(sizeof(T) == 0, "no TypeScript type is known for this member type");
  }
}

template <class T>
  requires orvex_json::Record<T>
std::vector<Member> members_of() {
  std::vector<Member> members;
  detail::append_members(members, orvex_json::record_of<T>());
  return members;
}

template <class T>
  requires orvex_json::Record<T>
std::string object_of() {
  return object_text(members_of<T>());
}

inline std::string object_text(const std::vector<Member>& members) {
  if (members.empty()) return "{}";
  std::string out = "{ ";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += "; ";
    out += members[i].key;
    if (members[i].optional) out += '?';
    out += ": ";
    out += members[i].type;
  }
  return out + " }";
}

}  // namespace orvex_surface::ts
