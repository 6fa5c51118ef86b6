// Paths taken apart into their components the way the store reasons about them: repeated and
// trailing separators and "." inside a path carry no meaning, ".." is kept as written (it is
// refused later, never resolved), a leading "/" is a component of its own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvexcode_storage::path_parts {

inline constexpr std::string_view kRootMarker = "/";

using Parts = std::vector<std::string>;

// The components of `path`: "/" first when it is absolute, "." only as the first component of a
// relative path, every other empty or "." component dropped.
Parts split(std::string_view path);
inline Parts split(const std::filesystem::path& path) { return split(std::string_view(path.native())); }

// Whether a component is an ordinary name (not "/", "." or "..").
bool is_name(std::string_view part);

// The components of `path` after the whole components of `root`, or none when `path` does not
// begin with them.
std::optional<Parts> strip_prefix(const Parts& path, const Parts& root);

// The last component when it is a name.
std::optional<std::string> file_name(const Parts& path);
// Everything before the last component; none for an empty path and for "/" alone.
std::optional<Parts> parent(const Parts& path);

// `name` with its extension set to `extension`: the text after the last dot, when there is a dot
// that is not the name's first character, is replaced; otherwise "." and `extension` are
// appended ("doc.txt" and "doc" give "doc.json", ".hidden" gives ".hidden.json").
std::string with_extension(std::string_view name, std::string_view extension);

// `path` with the extension of its last component set as `with_extension` does; a path whose
// last component is not a name is answered unchanged.
std::filesystem::path with_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace orvexcode_storage::path_parts
