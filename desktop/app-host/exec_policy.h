// What a package may ask of the programs it runs: which variables it may put into their
// environment, and which binary a program name stands for.
//
// The host chooses the binary. A bare program name is looked up only in the system's own program
// folders (each one used only while root owns it and nobody else may write it) or in the host's
// install of a tool the package declares, never through a search path; and the variables that
// change which program or library runs are refused by name, whatever their letter case.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/wm-types/error.h"

namespace orvex_app_host::exec_policy {

using orvex_wm_types::error::ApiError;

// The folders a bare program name is looked up in, in this order.
inline constexpr std::array<std::string_view, 4> kTrustedFolders = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
// The child's PATH: the same folders.
inline constexpr std::string_view kChildPath = "/usr/bin:/bin:/usr/sbin:/sbin";

// The codes of the refusals.
inline constexpr std::string_view kEnvLookup = "exec_env_lookup";
inline constexpr std::string_view kEnvNotAllowed = "exec_env_not_allowed";
inline constexpr std::string_view kProgramPath = "exec_program_path";
inline constexpr std::string_view kProgramNotFound = "exec_program_not_found";

// Whether the package may set these variables: the names are tested in byte order and the first
// refused one fails the call, with "exec_env_lookup" for a name that (in upper case) changes which
// program or library runs, else with "exec_env_not_allowed" for a name outside the allowlist
// (LANG, LANGUAGE, NO_COLOR, FORCE_COLOR, CLICOLOR, COLUMNS, LINES, LC_* and ORVEX_APP_<NAME>,
// as written). Values are not looked at.
std::expected<void, ApiError> check_env(const std::map<std::string, std::string>& variables);

// Whether programs may be taken from this folder: a directory (links followed) that root owns and
// that neither its group nor others may write.
bool is_trusted_folder(const std::filesystem::path& folder);

// The binary a bare name stands for: the first trusted folder that holds, under that name, a
// regular file (links followed) with an execute bit set. "exec_program_path" for a name that is
// empty, "." or "..", or holds "/" or a NUL; "exec_program_not_found" when no trusted folder has it.
std::expected<std::filesystem::path, ApiError> resolve_program(std::string_view name);

// The declared tool's program of that name inside the host's installs (`tools_dir`) as the believed
// registry says: none when the package declares no tools, the name holds "/" or a NUL, or no
// declared tool provides it; the tools registry's error when the tool cannot run ("tool_missing",
// "tool_revoked", a bad version range).
std::expected<std::optional<std::filesystem::path>, ApiError> resolve_declared(
    const std::filesystem::path& tools_dir, const std::map<std::string, std::string>& tools, std::string_view name);

}  // namespace orvex_app_host::exec_policy
