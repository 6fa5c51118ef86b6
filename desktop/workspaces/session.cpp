#include "desktop/workspaces/session.h"

#include <array>
#include <cstddef>

namespace orvex_workspaces::bridge::session::detail {

namespace {

constexpr std::size_t kNamed = std::size(kNamedKeys);

std::size_t named_index(std::string_view key) {
  for (std::size_t i = 0; i < kNamed; ++i) {
    if (kNamedKeys[i] == key) return i;
  }
  return kNamed;
}

template <class T>
bool member(orvex_json::Value&& v, T& out, orvex_json::Failure& f) {
  return orvex_json::Codec<T>::decode(std::move(v), out, f);
}

}  // namespace

bool decode(orvex_json::Value&& v, PersistedWindow& out, orvex_json::Failure& f) {
  if (!v.is_object()) return orvex_json::fail_type(f, v, "struct PersistedWindow");
  std::array<bool, kNamed> seen{};
  out = PersistedWindow{};
  for (auto& [key, item] : v.as_object()) {
    const std::size_t index = named_index(key);
    if (index == kNamed) {
      // Kept as met, repeats included: the record gives back what it was given.
      out.extra.push_back(std::move(key), std::move(item));
      continue;
    }
    if (seen[index]) return f.at(item, orvex_json::Anchor::AfterKey, orvex_json::detail::duplicate_field_message(key));
    seen[index] = true;
    bool ok = false;
    switch (index) {
      case 0:
        ok = member(std::move(item), out.kind, f);
        break;
      case 1:
        ok = member(std::move(item), out.rect, f);
        break;
      case 2:
        ok = member(std::move(item), out.z, f);
        break;
      case 3:
        ok = member(std::move(item), out.url, f);
        break;
      case 4:
        ok = member(std::move(item), out.app_id, f);
        break;
      case 5:
        ok = member(std::move(item), out.agent, f);
        break;
      case 6:
        ok = member(std::move(item), out.role, f);
        break;
      case 7:
        ok = member(std::move(item), out.workspace_id, f);
        break;
      case 8:
        ok = member(std::move(item), out.gadget_normal, f);
        break;
      case 9:
        ok = member(std::move(item), out.sticky, f);
        break;
    }
    if (!ok) return false;
  }
  for (std::size_t required : {std::size_t{0}, std::size_t{1}}) {
    if (!seen[required])
      return f.at(v, orvex_json::Anchor::End, orvex_json::detail::missing_field_message(kNamedKeys[required]));
  }
  return true;
}

}  // namespace orvex_workspaces::bridge::session::detail
