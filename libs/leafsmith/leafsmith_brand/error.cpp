#include "libs/leafsmith/leafsmith_brand/error.h"

#include <type_traits>

namespace leafsmith_brand {
namespace {

std::string joined(std::string_view lead, const std::vector<Issue>& issues) {
  std::string out(lead);
  for (std::size_t i = 0; i < issues.size(); ++i) {
    if (i > 0) out += "; ";
    out += issues[i].path;
    out += ": ";
    out += issues[i].message;
  }
  return out;
}

}  // namespace

std::string BrandError::display() const {
  return std::visit(
      [](const auto& error) -> std::string {
        using T = std::decay_t<decltype(error)>;
        if constexpr (std::is_same_v<T, Invalid>) return joined("brand document is invalid: ", error.issues);
        if constexpr (std::is_same_v<T, MalformedJson>) return "malformed JSON: " + error.text;
        if constexpr (std::is_same_v<T, MissingAsset>) return "asset " + error.text + " is referenced but was not found";
        if constexpr (std::is_same_v<T, UnknownBlock>) return "unknown block " + error.text;
        if constexpr (std::is_same_v<T, InvalidBlock>) return joined("block is invalid: ", error.issues);
        if constexpr (std::is_same_v<T, InvalidSlots>) return joined("slot values are invalid: ", error.issues);
        if constexpr (std::is_same_v<T, SvgRejected>) return "svg rejected: " + error.text;
        if constexpr (std::is_same_v<T, FontRejected>) return "font rejected: " + error.text;
      },
      kind);
}

}  // namespace leafsmith_brand
