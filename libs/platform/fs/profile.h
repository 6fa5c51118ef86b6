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

}  // namespace orvex_fs
