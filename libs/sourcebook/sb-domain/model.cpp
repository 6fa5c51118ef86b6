#include "libs/sourcebook/sb-domain/model.h"

#include <array>
#include <utility>

namespace sb_domain::model {
namespace {

constexpr std::array<std::pair<Kind::Value, std::string_view>, 3> kKinds{{
    {Kind::Web, "web"},
    {Kind::Youtube, "youtube"},
    {Kind::Pdf, "pdf"},
}};

}  // namespace

std::optional<Kind> Kind::parse(std::string_view text) {
  for (const auto& [value, word] : kKinds) {
    if (word == text) return Kind(value);
  }
  return std::nullopt;
}

std::string_view Kind::text() const noexcept {
  for (const auto& [value, word] : kKinds) {
    if (value == value_) return word;
  }
  return "web";
}

std::optional<std::string> Source::meta_str(std::string_view key) const {
  const orvex_json::Value* value = meta.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->as_string();
}

}  // namespace sb_domain::model

namespace orvex_json {

bool Codec<sb_domain::model::Kind>::decode(Value&& v, sb_domain::model::Kind& out, Failure& f) {
  if (!v.is_string()) return fail_type(f, v, expecting());
  if (auto kind = sb_domain::model::Kind::parse(v.as_string())) {
    out = *kind;
    return true;
  }
  static const std::vector<std::string_view> all{"web", "youtube", "pdf"};
  return f.at(v, Anchor::End, detail::unknown_variant_message(v.as_string(), all));
}

}  // namespace orvex_json
