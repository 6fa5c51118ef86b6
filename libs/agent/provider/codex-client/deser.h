// Lenient reading of the Responses records: text fields that also take a JSON number, and records
// that keep every key they do not name in a catch-all object.
//
// A record opts into the catch-all by having a member `orvex_json::Object extra` beside its
// `json_record()` description (which does not list `extra`). Decoding such a record reads each of
// its text fields (`std::string`, `std::optional<std::string>`) as text-or-number and moves every
// other key, in the order read, into `extra`; a key given twice fails, named or not. Such a
// record is read from objects only, and each of its fields must have a value for when it is
// absent (an optional or a default).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"
#include "libs/platform/json/value.h"

namespace orvex_codex_client::deser {

// The failure of a text-or-number field given a null, a boolean, an array or an object.
inline constexpr std::string_view kStringOrNumMessage = "data did not match any variant of untagged enum StringOrNum";

// A string as it is; a number as decimal text: integers exactly, other numbers as the shortest
// decimal text that reads back as the same double, without exponent ("1.5", 3.0 gives "3").
bool string_or_number(orvex_json::Value&& v, std::string& out, orvex_json::Failure& f);
// Null: absent; otherwise as `string_or_number` (so booleans, arrays and objects still fail).
bool optional_string_or_number(orvex_json::Value&& v, std::optional<std::string>& out, orvex_json::Failure& f);

template <class T>
concept CatchAll = orvex_json::Record<T> && requires(T& t) {
  { t.extra } -> std::same_as<orvex_json::Object&>;
};

namespace detail {

enum class FieldKind : unsigned char { Text, OptionalText, Other };

struct NamedKey {
  std::string_view key;
  FieldKind kind;
};

// Moves every member of `whole` (an object) whose key is not named into `extra` and reads the
// value of each named text field as text-or-number, leaving the named members in `whole`. Stops at
// the first failure (a text-or-number value that is not one, or a key given twice), which it
// leaves in `f`; `whole` then holds the named members before it. True when there was none.
bool split_members(orvex_json::Value& whole, std::span<const NamedKey> keys, orvex_json::Object& extra,
                   orvex_json::Failure& f);

template <class T>
const std::vector<NamedKey>& named_keys() {
  static const std::vector<NamedKey> keys = [] {
    std::vector<NamedKey> list;
    orvex_json::detail::for_each_field(orvex_json::record_of<T>(), [&](const auto& fd, std::size_t) {
      using Fd = std::decay_t<decltype(fd)>;
      static_assert(!orvex_json::is_flatten<Fd>::value, "a record with a catch-all flattens nothing");
      static_assert(Fd::presence != orvex_json::Presence::Required,
                    "every field of a record with a catch-all has a value for when it is absent");
      using M = typename Fd::Member;
      const FieldKind kind = std::is_same_v<M, std::string>                  ? FieldKind::Text
                             : std::is_same_v<M, std::optional<std::string>> ? FieldKind::OptionalText
                                                                             : FieldKind::Other;
      list.push_back({fd.key, kind});
    });
    return list;
  }();
  return keys;
}

}  // namespace detail
}  // namespace orvex_codex_client::deser

namespace orvex_json {

template <class T>
  requires orvex_codex_client::deser::CatchAll<T>
struct Codec<T> {
  static std::string_view expecting() { return detail::struct_expecting<T>(); }
  static bool decode(Value&& v, T& out, Failure& f) {
    if (!v.is_object()) return fail_type(f, v, expecting());
    Failure split;
    const bool whole = orvex_codex_client::deser::detail::split_members(
        v, orvex_codex_client::deser::detail::named_keys<T>(), out.extra, split);
    // The named members before a failure of the split are decoded first, so the failure reported
    // is the first in reading order.
    if (!detail::decode_object(v, out, f)) return false;
    if (!whole) {
      f = std::move(split);
      return false;
    }
    return true;
  }
};

}  // namespace orvex_json
