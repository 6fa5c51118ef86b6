// Tagged variants: a std::variant whose JSON form is one object in which a tag key names the
// alternative. The tag is read wherever it stands in the object and written first; the
// alternative's own record fields follow, described as usual with json_record (an alternative
// may also be an empty struct, which has no fields).
//
//   struct TextPart { std::string text; static auto json_record(); };
//   struct ImagePart { std::string url; static auto json_record(); };
//   using ContentPart = std::variant<TextPart, ImagePart>;
//   inline auto json_tagged(std::type_identity<ContentPart>) {
//     return orvex_json::tagged<ContentPart>("ContentPart", "type",
//         orvex_json::alternative<TextPart>("text"), orvex_json::alternative<ImagePart>("image"));
//   }
//
// The description is found by argument-dependent lookup (declare it in the namespace of the
// alternatives), so Codec<ContentPart> exists wherever it is visible and a variant member of a
// record is just a field. Alternatives are listed in the variant's order, each once.
//
// Reading: the object minus its tag is decoded as the named alternative's record, so the tag never
// reaches the record (one that refuses unknown keys does not see it). Messages:
//   not an object       invalid type: <found>, expected internally tagged enum ContentPart
//   no tag              missing field `type`
//   the tag twice       duplicate field `type`
//   tag not a string    invalid type: <found>, expected variant identifier
//   unknown tag         unknown variant `x`, expected `text` or `image` (one_of's wording)
// The tag is checked where it stands, before the keys after it: the first failure in reading
// order is the one reported.
//   .tag_expecting(text)   the expected-text of a tag that is not a string, for variants whose
//                          stored form reads the tag as a plain word ("a string")
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/record.h"

namespace orvex_json {

template <class T>
struct AlternativeDesc {
  using Type = T;
  std::string_view tag;
};

// One alternative of a tagged variant and the tag that names it.
template <class T>
AlternativeDesc<T> alternative(std::string_view tag) {
  static_assert(Record<T> || std::is_empty_v<T>,
                "an alternative is a record (json_record) or an empty struct");
  return {tag};
}

template <class V, class... A>
struct TaggedDesc {
  std::string_view name;
  std::string_view tag_key;
  std::array<std::string_view, sizeof...(A)> tags;
  std::string_view tag_expects = "variant identifier";

  TaggedDesc tag_expecting(std::string_view text) const {
    TaggedDesc copy = *this;
    copy.tag_expects = text;
    return copy;
  }
};

template <class V, class... A>
TaggedDesc<V, A...> tagged(std::string_view name, std::string_view tag_key, A... alternatives) {
  static_assert(std::is_same_v<V, std::variant<typename A::Type...>>,
                "list every alternative of the variant once, in the variant's order");
  return {name, tag_key, {alternatives.tag...}};
}

template <class V>
concept TaggedVariant = requires { json_tagged(std::type_identity<V>{}); };

// The description of a tagged variant, made once.
template <TaggedVariant V>
const auto& tagged_of() {
  static const auto desc = json_tagged(std::type_identity<V>{});
  return desc;
}

// The tag that names the alternative a value holds.
template <TaggedVariant V>
std::string_view tag_of(const V& v) {
  return tagged_of<V>().tags[v.index()];
}

namespace detail {

template <class V, std::size_t I>
bool decode_alternative(Value&& rest, V& out, Failure& f) {
  using A = std::variant_alternative_t<I, V>;
  // Made apart and moved in: a variant of nested structs with member initialisers may not be
  // default-constructible where it was declared, even though each struct is.
  A alt{};
  if constexpr (Record<A>) {
    if (!Codec<A>::decode(std::move(rest), alt, f)) return false;
  }  // an empty alternative has no fields; other keys are skipped
  out.template emplace<I>(std::move(alt));
  return true;
}

template <class V, std::size_t... I>
constexpr auto alternative_decoders(std::index_sequence<I...>) {
  using Fn = bool (*)(Value&&, V&, Failure&);
  return std::array<Fn, sizeof...(I)>{&decode_alternative<V, I>...};
}

// Finds the tag among the object's members and takes it out. Answers the alternative's index, or
// the number of alternatives after a failure.
std::size_t take_tag(Value& whole, std::string_view tag_key, const std::string_view* tags, std::size_t count,
                     std::string_view tag_expects, Failure& f);

}  // namespace detail

template <TaggedVariant V>
struct Codec<V> {
  static std::string_view expecting() {
    static const std::string text = "internally tagged enum " + std::string(tagged_of<V>().name);
    return text;
  }
  static bool decode(Value&& v, V& out, Failure& f) {
    if (!v.is_object()) return fail_type(f, v, expecting());
    const auto& desc = tagged_of<V>();
    constexpr std::size_t n = std::variant_size_v<V>;
    const std::size_t index = detail::take_tag(v, desc.tag_key, desc.tags.data(), n, desc.tag_expects, f);
    if (index == n) return false;
    static constexpr auto decoders = detail::alternative_decoders<V>(std::make_index_sequence<n>{});
    return decoders[index](std::move(v), out, f);
  }
  template <class Sink>
  static void encode(Sink& s, const V& v) {
    const auto& desc = tagged_of<V>();
    s.begin_object();
    s.key(desc.tag_key);
    s.string(desc.tags[v.index()]);
    std::visit(
        [&](const auto& alt) {
          if constexpr (Record<std::decay_t<decltype(alt)>>) encode_members(s, alt);
        },
        v);
    s.end_object();
  }
};

}  // namespace orvex_json
