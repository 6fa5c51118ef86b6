#include "libs/agent/provider/codex-client/deser.h"

#include <string>
#include <utility>

#include "libs/platform/json/number.h"

namespace orvex_codex_client::deser {

namespace {

// A number's text as a text-or-number field shows it.
std::string number_as_text(std::string_view number) {
  const orvex_json::NumberClass c = orvex_json::classify_number(number);
  switch (c.kind) {
    case orvex_json::NumberClass::Unsigned: return std::to_string(c.u);
    case orvex_json::NumberClass::Signed: return std::to_string(c.i);
    case orvex_json::NumberClass::Float: break;
  }
  // The shortest round-trip digits written out in full; a whole value loses its ".0".
  std::string text = orvex_json::display_double(orvex_json::number_to_double(number));
  if (text.ends_with(".0")) text.resize(text.size() - 2);
  return text;
}

}  // namespace

bool string_or_number(orvex_json::Value&& v, std::string& out, orvex_json::Failure& f) {
  if (v.is_string()) {
    out = std::move(v.as_string());
    return true;
  }
  if (v.is_number()) {
    out = number_as_text(v.number_text());
    return true;
  }
  return f.at(v, orvex_json::Anchor::End, std::string(kStringOrNumMessage));
}

bool optional_string_or_number(orvex_json::Value&& v, std::optional<std::string>& out, orvex_json::Failure& f) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return string_or_number(std::move(v), *out, f);
}

namespace detail {

bool split_members(orvex_json::Value& whole, std::span<const NamedKey> keys, orvex_json::Object& extra,
                   orvex_json::Failure& f) {
  auto& members = whole.as_object().members();
  std::size_t kept = 0;
  bool ok = true;
  for (std::size_t i = 0; i < members.size(); ++i) {
    auto& [key, item] = members[i];
    const NamedKey* hit = nullptr;
    for (const NamedKey& k : keys) {
      if (k.key == key) {
        hit = &k;
        break;
      }
    }
    if (hit == nullptr) {
      if (extra.contains(key)) {
        ok = f.at(item, orvex_json::Anchor::AfterKey, orvex_json::detail::duplicate_field_message(key));
        break;
      }
      if (extra.empty()) extra.reserve(members.size() - i);
      extra.push_back(std::move(key), std::move(item));
      continue;
    }
    // A number becomes its text here; a string stays; null is left to the field (absent for an
    // optional text, a failure for a required one).
    if (hit->kind != FieldKind::Other && !item.is_string()) {
      if (item.is_number()) {
        item = orvex_json::Value(number_as_text(item.number_text()));
      } else if (!(item.is_null() && hit->kind == FieldKind::OptionalText)) {
        // A key given twice is reported as such, as the record would before reading the value.
        bool again = false;
        for (std::size_t j = 0; j < kept && !again; ++j) again = members[j].first == key;
        ok = again ? f.at(item, orvex_json::Anchor::AfterKey, orvex_json::detail::duplicate_field_message(key))
                   : f.at(item, orvex_json::Anchor::End, std::string(kStringOrNumMessage));
        break;
      }
    }
    if (kept != i) members[kept] = std::move(members[i]);
    ++kept;
  }
  members.erase(members.begin() + static_cast<std::ptrdiff_t>(kept), members.end());
  return ok;
}

}  // namespace detail
}  // namespace orvex_codex_client::deser
