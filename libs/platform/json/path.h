// The JSON form of a file-system path: its text. Kept out of codec.h, which everything includes:
// <filesystem> brings std::quoted into the overload set of every call of our own `quoted`.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "libs/platform/json/codec.h"
#include "libs/platform/json/utf8.h"

namespace orvex_json {

// A path as text for people and JSON: its bytes, with any that are not UTF-8 replaced.
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Reading takes any string; a path that is not valid UTF-8 is written with its invalid bytes
// replaced (a record that must not lose them checks before writing).
template <>
struct Codec<std::filesystem::path> {
  static std::string_view expecting() { return "path string"; }
  static bool decode(Value&& v, std::filesystem::path& out, Failure& f) {
    if (!v.is_string()) return fail_type(f, v, expecting());
    out = std::filesystem::path(std::move(v.as_string()));
    return true;
  }
  template <class Sink>
  static void encode(Sink& s, const std::filesystem::path& p) {
    s.string(lossy_utf8(p.native()));
  }
};

}  // namespace orvex_json
