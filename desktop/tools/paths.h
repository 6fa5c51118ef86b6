// Where the person's command-line tools live: one folder per person, holding each install as
// <id>/<version>/<arch>/ (or, in the older layout, <id>/<version>/), the last verified registry
// under "registry/" and the install state in "state.json".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orvex_tools::paths {

// `ORVEX_TOOLS_DIR` when set and not empty (a test instance points it elsewhere so that it never
// touches the person's tools), else $HOME/.orvex-desktop/tools, with "." for an unset HOME.
std::filesystem::path tools_dir();
// The same from the two values given (none for an unset variable).
std::filesystem::path tools_dir_from(std::optional<std::string_view> tools_dir_variable,
                                     std::optional<std::string_view> home);
// The folder of one install: tools folder / id / version / arch.
std::filesystem::path version_dir(const std::filesystem::path& tools_dir, std::string_view id,
                                  std::string_view version, std::string_view arch);

}  // namespace orvex_tools::paths
