// Records and word sets described once, decoded and written from that one description.
//
//   struct CodeRunArgs {
//     std::string source;
//     std::optional<std::uint64_t> timeout_ms;
//     bool full = false;
//     static auto json_record() {
//       using orvex_json::field;
//       return orvex_json::record<CodeRunArgs>("CodeRunArgs",
//           field("source", &CodeRunArgs::source),             // required (not an optional)
//           field("timeoutMs", &CodeRunArgs::timeout_ms),      // optional: absent or null
//           field("full", &CodeRunArgs::full, false));         // absent: the default
//     }
//   };
//
// Keys are listed in declaration order, which is the order of writing, of positional decoding
// from an array and of the missing-field check. A field's presence follows from how it is
// declared: a `std::optional` member is optional, a field given a default takes it when absent
// (and when an array is too short), every other field is required. Options:
//   .refuse_unknown()       on the record: unknown keys fail instead of being skipped
//   field(...).skip_if(p)   leave the member out of written JSON when p(value) holds
//   field(...).null_if_absent()  write an absent optional as null instead of leaving it out
//   field(...).also_read_as(k)   read the field from a second key too (a repeat of either fails)
//   field(...).default_with(f)   absent: the value f() makes on each read (a fresh identifier,
//                                the time of reading), not one value fixed with the description
//   flatten(&T::inner)      the keys of another record, read from and written into this object
//
// Word sets (fixed sets of words, "named choices") for enums:
//   enum class Mode { Auto, Manual };
//   inline auto json_words(std::type_identity<Mode>) {
//     return orvex_json::words<Mode>({{Mode::Auto, "auto"}, {Mode::Manual, "manual"}});
//   }
// A description may also be given for a type one does not own with a free function
// `json_record(std::type_identity<T>)` found by argument-dependent lookup.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/platform/json/codec.h"

namespace orvex_json {

// ---------------------------------------------------------------------------------------------
// Fields.

enum class Presence : std::uint8_t { Required, Optional, Default };

struct NoDefault {};
struct NeverSkip {
  template <class M>
  bool operator()(const M&) const {
    return false;
  }
};

// Use as a field's default to mean the member type's value-initialised value.
struct ValueInitialised {};
inline constexpr ValueInitialised defaulted{};

// A default made afresh by `make` each time a record is read without the field.
template <class F>
struct ComputedDefault {
  F make;
};
template <class D>
struct is_computed_default : std::false_type {};
template <class F>
struct is_computed_default<ComputedDefault<F>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T, class M, class D, class S>
struct FieldDesc {
  using Record = T;
  using Member = M;
  std::string_view key;
  M T::*member;
  D def;
  S skip;
  bool null_when_absent = false;
  std::string_view alias{};  // a second key the field is also read from

  static constexpr Presence presence = !std::is_same_v<D, NoDefault> ? Presence::Default
                                       : is_optional<M>::value       ? Presence::Optional
                                                                     : Presence::Required;

  // Leave the member out of written JSON when the predicate holds for its value.
  template <class P>
  FieldDesc<T, M, D, P> skip_if(P p) const {
    return {key, member, def, p, null_when_absent, alias};
  }

  // Also read the field from a second key; writing always uses the first.
  FieldDesc also_read_as(std::string_view second_key) const {
    FieldDesc copy = *this;
    copy.alias = second_key;
    return copy;
  }

  // Take the value `make()` answers, made again on every read, when the field is absent.
  template <class F>
  FieldDesc<T, M, ComputedDefault<F>, S> default_with(F make) const {
    static_assert(std::is_same_v<D, NoDefault>, "a field has one default");
    return {key, member, ComputedDefault<F>{std::move(make)}, skip, null_when_absent, alias};
  }

  // Write an absent optional as null instead of leaving the member out.
  FieldDesc null_if_absent() const {
    static_assert(is_optional<M>::value, "only an optional member can be absent");
    FieldDesc copy = *this;
    copy.null_when_absent = true;
    return copy;
  }

  void apply_default(T& rec) const {
    if constexpr (std::is_same_v<D, ValueInitialised>) {
      rec.*member = M{};
    } else if constexpr (is_computed_default<D>::value) {
      rec.*member = M(def.make());
    } else if constexpr (!std::is_same_v<D, NoDefault>) {
      rec.*member = M(def);
    }
  }
};

template <class T, class M>
FieldDesc<T, M, NoDefault, NeverSkip> field(std::string_view key, M T::*member) {
  return {key, member, {}, {}};
}

template <class T, class M, class D>
FieldDesc<T, M, std::decay_t<D>, NeverSkip> field(std::string_view key, M T::*member, D&& def) {
  return {key, member, std::forward<D>(def), {}};
}

// Common write-side predicates.
struct IsEmpty {
  template <class M>
  bool operator()(const M& m) const {
    return m.empty();
  }
};
struct IsFalse {
  bool operator()(bool b) const { return !b; }
};
inline constexpr IsEmpty if_empty{};
inline constexpr IsFalse if_false{};

template <class T, class M>
struct FlattenDesc {
  using Record = T;
  using Member = M;
  M T::*member;
};

template <class T, class M>
FlattenDesc<T, M> flatten(M T::*member) {
  return {member};
}

template <class F>
struct is_flatten : std::false_type {};
template <class T, class M>
struct is_flatten<FlattenDesc<T, M>> : std::true_type {};

// ---------------------------------------------------------------------------------------------
// Records.

template <class T, class... F>
struct RecordDesc {
  std::string_view name;
  std::tuple<F...> fields;
  bool refuses_unknown = false;

  RecordDesc refuse_unknown() const {
    RecordDesc copy = *this;
    copy.refuses_unknown = true;
    return copy;
  }
  static constexpr bool has_flatten = (is_flatten<F>::value || ...);
};

template <class T, class... F>
RecordDesc<T, F...> record(std::string_view name, F... fields) {
  static_assert((std::is_same_v<typename F::Record, T> && ...),
                "every field must be a member of the record it is declared for");
  return {name, std::tuple<F...>(std::move(fields)...)};
}

template <class T>
concept HasMemberRecord = requires { T::json_record(); };
template <class T>
concept HasFreeRecord = requires { json_record(std::type_identity<T>{}); };

// The description of a record, made once.
template <class T>
const auto& record_of() {
  if constexpr (HasMemberRecord<T>) {
    static const auto desc = T::json_record();
    return desc;
  } else {
    static const auto desc = json_record(std::type_identity<T>{});
    return desc;
  }
}

namespace detail {

// Calls fn(field, index) for each field of a description, in declaration order.
template <class Desc, class Fn>
void for_each_field(const Desc& d, Fn&& fn) {
  std::apply(
      [&](const auto&... fd) {
        std::size_t i = 0;
        (fn(fd, i++), ...);
      },
      d.fields);
}

// Every key a record reads, flattened records' keys included, in declaration order.
template <class Desc>
std::vector<std::string_view> all_keys(const Desc& d);

// A description that names a key twice is a bug in the description: it panics on first use.
void check_unique_keys(std::string_view record, const std::vector<std::string_view>& keys);

template <class T>
const std::vector<std::string_view>& keys_of() {
  static const std::vector<std::string_view> keys = [] {
    auto list = all_keys(record_of<T>());
    check_unique_keys(record_of<T>().name, list);
    return list;
  }();
  return keys;
}

template <class Desc>
std::vector<std::string_view> all_keys(const Desc& d) {
  std::vector<std::string_view> keys;
  for_each_field(d, [&](const auto& f, std::size_t) {
    using Fd = std::decay_t<decltype(f)>;
    if constexpr (is_flatten<Fd>::value) {
      const auto& inner = keys_of<typename Fd::Member>();
      keys.insert(keys.end(), inner.begin(), inner.end());
    } else {
      keys.push_back(f.key);
    }
  });
  return keys;
}

// Every key a record reads from: its own keys, their second keys and flattened records' keys.
template <class Desc>
std::vector<std::string_view> all_read_keys(const Desc& d);

template <class T>
const std::vector<std::string_view>& read_keys_of() {
  static const std::vector<std::string_view> keys = all_read_keys(record_of<T>());
  return keys;
}

template <class Desc>
std::vector<std::string_view> all_read_keys(const Desc& d) {
  std::vector<std::string_view> keys;
  for_each_field(d, [&](const auto& f, std::size_t) {
    using Fd = std::decay_t<decltype(f)>;
    if constexpr (is_flatten<Fd>::value) {
      const auto& inner = read_keys_of<typename Fd::Member>();
      keys.insert(keys.end(), inner.begin(), inner.end());
    } else {
      keys.push_back(f.key);
      if (!f.alias.empty()) keys.push_back(f.alias);
    }
  });
  return keys;
}

template <class T>
const std::string& struct_expecting() {
  static const std::string text = "struct " + std::string(record_of<T>().name);
  return text;
}

std::string unknown_field_message(std::string_view key, const std::vector<std::string_view>& keys);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);

// Calls fn(field) for the field at a runtime index of a tuple.
template <class Tuple, class Fn, std::size_t... I>
void visit_at(const Tuple& t, std::size_t index, Fn&& fn, std::index_sequence<I...>) {
  (void)((index == I ? (fn(std::get<I>(t)), true) : false) || ...);
}

template <class T>
bool decode_object(Value& whole, T& out, Failure& f);
template <class T>
bool decode_array(Value& whole, T& out, Failure& f);

template <class T, class Sink>
void encode_members(Sink& s, const T& rec);

}  // namespace detail

template <class T>
concept Record = HasMemberRecord<T> || HasFreeRecord<T>;

template <Record T>
struct Codec<T> {
  static std::string_view expecting() { return detail::struct_expecting<T>(); }
  static bool decode(Value&& v, T& out, Failure& f) {
    (void)detail::keys_of<T>();
    if (v.is_object()) return detail::decode_object(v, out, f);
    // A record that flattens another is read from objects only.
    if constexpr (!std::decay_t<decltype(record_of<T>())>::has_flatten) {
      if (v.is_array()) return detail::decode_array(v, out, f);
    }
    return fail_type(f, v, expecting());
  }
  template <class Sink>
  static void encode(Sink& s, const T& rec) {
    s.begin_object();
    detail::encode_members(s, rec);
    s.end_object();
  }
};

// Writes a record's members into an object the caller has opened, without braces of its own.
template <Record T, class Sink>
void encode_members(Sink& s, const T& rec) {
  detail::encode_members(s, rec);
}

namespace detail {

template <class T>
bool decode_object(Value& whole, T& out, Failure& f) {
  const auto& desc = record_of<T>();
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(desc.fields)>>;
  // Own keys by field index; flattened fields have no key of their own.
  static const std::array<std::string_view, n> own_keys = std::apply(
      [](const auto&... fd) {
        return std::array<std::string_view, n>{[&] {
          if constexpr (is_flatten<std::decay_t<decltype(fd)>>::value) {
            return std::string_view();
          } else {
            return fd.key;
          }
        }()...};
      },
      desc.fields);
  static const std::array<std::string_view, n> alias_keys = std::apply(
      [](const auto&... fd) {
        return std::array<std::string_view, n>{[&] {
          if constexpr (is_flatten<std::decay_t<decltype(fd)>>::value) {
            return std::string_view();
          } else {
            return fd.alias;
          }
        }()...};
      },
      desc.fields);
  std::array<bool, n> seen{};
  constexpr bool flattens = std::decay_t<decltype(desc)>::has_flatten;
  // Members for the flattened records, gathered while the own keys are read.
  Object rest;

  for (auto& [key, item] : whole.as_object()) {
    std::size_t index = n;
    for (std::size_t i = 0; i < n; ++i) {
      if ((!own_keys[i].empty() && own_keys[i] == key) || (!alias_keys[i].empty() && alias_keys[i] == key)) {
        index = i;
        break;
      }
    }
    if (index == n) {
      if constexpr (flattens) {
        const auto& keys = read_keys_of<T>();
        bool known = false;
        for (std::string_view k : keys) known = known || k == key;
        if (known) {
          rest.push_back(std::move(key), std::move(item));
          continue;
        }
      }
      if (desc.refuses_unknown)
        return f.at(item, Anchor::AfterKey, unknown_field_message(key, keys_of<T>()));
      continue;
    }
    if (seen[index]) return f.at(item, Anchor::AfterKey, duplicate_field_message(own_keys[index]));
    seen[index] = true;
    bool ok = true;
    visit_at(
        desc.fields, index,
        [&](const auto& fd) {
          using Fd = std::decay_t<decltype(fd)>;
          if constexpr (!is_flatten<Fd>::value) {
            ok = Codec<typename Fd::Member>::decode(std::move(item), out.*(fd.member), f);
          }
        },
        std::make_index_sequence<n>{});
    if (!ok) return false;
  }

  bool ok = true;
  for_each_field(desc, [&](const auto& fd, std::size_t at) {
    using Fd = std::decay_t<decltype(fd)>;
    if (!ok) return;
    if constexpr (is_flatten<Fd>::value) {
      Value inner(std::move(rest));
      inner.set_source_mark(whole.source_mark());
      rest = Object();
      ok = decode_object(inner, out.*(fd.member), f);
    } else if (!seen[at]) {
      if constexpr (Fd::presence == Presence::Required) {
        ok = f.at(whole, Anchor::End, missing_field_message(fd.key));
      } else {
        fd.apply_default(out);
      }
    }
  });
  return ok;
}

template <class T>
bool decode_array(Value& whole, T& out, Failure& f) {
  const auto& desc = record_of<T>();
  constexpr std::size_t n = std::tuple_size_v<std::decay_t<decltype(desc.fields)>>;
  Array& items = whole.as_array();
  bool ok = true;
  for_each_field(desc, [&](const auto& fd, std::size_t at) {
    using Fd = std::decay_t<decltype(fd)>;
    if (!ok) return;
    if (at < items.size()) {
      ok = Codec<typename Fd::Member>::decode(std::move(items[at]), out.*(fd.member), f);
    } else if constexpr (Fd::presence == Presence::Default) {
      fd.apply_default(out);
    } else {
      static const std::string expected = "struct " + std::string(desc.name) + " with " + std::to_string(n) +
                                          (n == 1 ? " element" : " elements");
      ok = fail_length(f, whole, at, expected);
    }
  });
  if (ok && items.size() > n) return fail_extra_elements(f, items, n);
  return ok;
}

template <class T, class Sink>
void encode_members(Sink& s, const T& rec) {
  for_each_field(record_of<T>(), [&](const auto& fd, std::size_t) {
    using Fd = std::decay_t<decltype(fd)>;
    if constexpr (is_flatten<Fd>::value) {
      encode_members(s, rec.*(fd.member));
    } else {
      const auto& m = rec.*(fd.member);
      if constexpr (is_optional<typename Fd::Member>::value) {
        if (!m && !fd.null_when_absent) return;
      }
      if (fd.skip(m)) return;
      s.key(fd.key);
      Codec<typename Fd::Member>::encode(s, m);
    }
  });
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Word sets.

template <class E>
struct WordsDesc {
  std::vector<std::pair<E, std::string_view>> words;
  // Whether {"word": null}, the one-member object form of a word, is read too.
  bool accepts_single_key_object = true;

  // Only the bare word is read.
  WordsDesc bare_only() const {
    WordsDesc copy = *this;
    copy.accepts_single_key_object = false;
    return copy;
  }
};

template <class E>
WordsDesc<E> words(std::initializer_list<std::pair<E, std::string_view>> list) {
  return {std::vector<std::pair<E, std::string_view>>(list)};
}

template <class E>
concept WordSet = std::is_enum_v<E> && requires { json_words(std::type_identity<E>{}); };

template <WordSet E>
const WordsDesc<E>& words_of() {
  static const WordsDesc<E> desc = json_words(std::type_identity<E>{});
  return desc;
}

// The word of a value of a word set.
template <WordSet E>
std::string_view word_of(E e) {
  for (const auto& [value, word] : words_of<E>().words) {
    if (value == e) return word;
  }
  return {};
}

// The value a word names, if any.
template <WordSet E>
std::optional<E> from_word(std::string_view w) {
  for (const auto& [value, word] : words_of<E>().words) {
    if (word == w) return value;
  }
  return std::nullopt;
}

namespace detail {
std::string unknown_variant_message(std::string_view word, const std::vector<std::string_view>& all);
}

template <WordSet E>
struct Codec<E> {
  static std::string_view expecting() {
    return words_of<E>().accepts_single_key_object ? "string or map" : "a string";
  }
  static bool decode(Value&& v, E& out, Failure& f) {
    const auto& desc = words_of<E>();
    const Value* word = &v;
    if (v.is_object() && desc.accepts_single_key_object) {
      const Object& o = v.as_object();
      if (o.size() != 1) return fail_value(f, v, "map with a single key");
      if (!o.begin()->second.is_null()) return fail_type(f, o.begin()->second, "unit variant");
      std::string_view w = o.begin()->first;
      return match(w, v, out, f);
    }
    if (!word->is_string()) return fail_type(f, v, expecting());
    return match(word->as_string(), v, out, f);
  }
  template <class Sink>
  static void encode(Sink& s, E e) {
    s.string(word_of(e));
  }

 private:
  static bool match(std::string_view w, const Value& v, E& out, Failure& f) {
    if (auto e = from_word<E>(w)) {
      out = *e;
      return true;
    }
    static const std::vector<std::string_view> all = [] {
      std::vector<std::string_view> list;
      for (const auto& p : words_of<E>().words) list.push_back(p.second);
      return list;
    }();
    return f.at(v, Anchor::End, detail::unknown_variant_message(w, all));
  }
};

}  // namespace orvex_json
