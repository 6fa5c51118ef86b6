// Where the program keeps its per-user files, as the environment says.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvex_fs {

// An environment variable's value when it is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name);

// The per-user folder: $HOME/.orvex-desktop, with "." in place of a HOME that is unset, empty or
// not valid UTF-8.
std::filesystem::path per_user_folder();

// The folder the variable `name` names when it is set and not empty, else $HOME/.orvex-desktop;
// none without HOME. An empty HOME still counts, giving the relative ".orvex-desktop", which the
// stores that ask refuse as not absolute.
std::optional<std::filesystem::path> named_or_home_folder(const char* name);

}  // namespace orvex_fs
